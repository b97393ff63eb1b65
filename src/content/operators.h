// The operator tables of the interpreter: the full one and the reduced one of the
// content-only pass. Each runs one operator (its operands on the stack) and returns false
// when the stream ends there.
#pragma once

#include <cstdint>

namespace varnel {

struct PDFDOC;
struct FILTER;

bool run_content_operator(PDFDOC& doc, int32_t id, FILTER* d);
bool run_reduced_operator(PDFDOC& doc, int32_t id, FILTER* d);

} // namespace varnel

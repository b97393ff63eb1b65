// Object streams: reading the objects of a decoded object stream and storing each one that is
// still waiting into its cross-reference entry.
#pragma once

#include <cstdint>

namespace varnel {

struct PDFDOC;
struct FILTER;

// Reads one object of an object stream onto the operand stack (nothing at the end of the
// data). R makes a reference, obj leaves its two numbers, endobj is ignored; any other keyword
// is a SYNTAXERROR, an R or obj without two integers below it a TYPECHECK.
void parse_stream_object(PDFDOC& doc, FILTER* stream);

// Expands object stream number into the cross-reference entries of its members that are
// still waiting for it (nothing happens while that stream is being expanded already). TYPECHECK,
// UNDEFINED and RANGECHECK for a malformed stream dictionary or header; the decoders' codes.
void load_object_stream(PDFDOC& doc, int32_t number);

} // namespace varnel

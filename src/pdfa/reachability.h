// The reachability walk shared by the checker and the writers' plain order.
#pragma once

#include "core/values.h"

namespace varnel {

struct PDFDOC;
struct XREFENTRY;

// Follows the reference in its container: while the object it names holds another reference,
// that reference replaces it (SYNTAXERROR beyond the chain cap). Returns the entry of the last
// object (the loader's null entry for an object that cannot be found).
XREFENTRY* collapse_reference(PDFVALUE& ref);
// The same, except that a loop or a chain over the cap leaves ref null and returns null.
XREFENTRY* collapse_reference_bounded(PDFVALUE& ref);

// True for the value types that a reference is replaced by (null, boolean, numbers, keyword,
// name): such objects are copied into their containers and not written on their own.
bool is_inlined_type(uint8_t type);

} // namespace varnel

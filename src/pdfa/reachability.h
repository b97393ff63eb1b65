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
// The same for the marking walk, except that a loop or a chain beyond the cap makes the
// reference null in its container (the loader's null entry is returned).
XREFENTRY* collapse_reference_or_null(PDFVALUE& ref);

// True for the value types that a reference is replaced by (null, boolean, numbers, keyword,
// name): such objects are copied into their containers and not written on their own.
bool is_inlined_type(uint8_t type);

} // namespace varnel

// The reachability walk shared by the checker and the writers' plain order.
#pragma once

#include "core/values.h"

namespace varnel {

struct PDFDOC;
struct XREFENTRY;

// Follows the reference in its container: while the object it names holds another reference,
// that reference replaces it. A loop, or a chain longer than the chain cap, makes it null in
// its container. Returns the entry of the last object (the loader's null entry for an object
// that cannot be found, and for a reference made null).
XREFENTRY* collapse_reference(PDFVALUE& ref);

// True for the value types that a reference is replaced by (null, boolean, numbers, keyword,
// name): such objects are copied into their containers and not written on their own.
bool is_inlined_type(uint8_t type);

} // namespace varnel

// Number-tree lookup: the ParentTree entry of a page, form or annotation.
#pragma once

#include <cstdint>

#include "core/values.h"

namespace varnel {

// The value the number tree (references followed) holds under the key, a copy that may be a
// reference; null when not found. A /Kids node goes into the first kid whose /Limits [L H]
// (two integers) hold the key and returns what that kid gives; a kid that is no dictionary or
// has no such /Limits ends the lookup with null. A leaf's /Nums is read pair by pair; a key
// that is not an integer ends it with null. Trees deeper than the number-tree limit (loops
// among them) give null.
Value lookup_number_tree(const PDFVALUE& node, int64_t key);

} // namespace varnel

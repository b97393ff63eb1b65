// VALUEMAP operations: the document's caches from a value (an Encoding or ToUnicode value, a
// font dictionary, a name) to the CMap made from it. The map owns its keys and CMaps; from 16
// entries on it is searched through a hash index (fonts/value_index.h).
#pragma once

#include "fonts/font_state.h"

namespace varnel {

// The CMap stored under a key equal to the value (values_equal), or null. From 16 entries on
// the index answers (the first of equal keys); below that the entries are searched from the
// newest.
CMAP* valuemap_find(VALUEMAP& map, const PDFVALUE& key);
// Appends {copy of key, cmap}, which the map then owns; nothing for a null CMap. The index takes
// the entry at the next search.
void valuemap_add(VALUEMAP& map, const PDFVALUE& key, CMAP* cmap);
// Frees the index, every CMap and releases the keys; count 0.
void valuemap_clear(VALUEMAP& map);

} // namespace varnel

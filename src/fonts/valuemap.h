// VALUEMAP operations: the document's caches from a value (an Encoding or ToUnicode value, a
// font dictionary, a name) to the CMap made from it. The map owns its keys and CMaps; a hash
// index over the entries is built once the map holds 16 entries.
#pragma once

#include "fonts/font_state.h"

namespace varnel {

// The CMap stored under a key equal to the value (values_equal), or null. Builds the index
// first when the map has more than 15 entries and none yet; without an index the entries are
// searched from the newest.
CMAP* valuemap_find(VALUEMAP& map, const PDFVALUE& key);
// The hash of a key, agreeing with values_equal: names by identity, references by object
// number, a direct dictionary by its body; every other key hashes to 0.
uint32_t key_hash(const PDFVALUE& v);
// Appends {copy of key, cmap}, which the map then owns; nothing for a null CMap. An index is
// kept up to date (rebuilt when it has no more room than the new count).
void valuemap_add(VALUEMAP& map, const PDFVALUE& key, CMAP* cmap);
// No index below 16 entries; otherwise one of the largest power of two not above 3 x count
// slots with every entry inserted (an insertion stops at an equal key).
void valuemap_reindex(VALUEMAP& map);
// Frees the index, every CMap and releases the keys; count 0.
void valuemap_clear(VALUEMAP& map);

} // namespace varnel

// VALUEINDEX: an open-addressing hash index over a table of value-keyed entries (the CMap caches,
// the font usage records). Each slot holds an entry number + 1, or 0 when free; a key is probed
// linearly from key_hash. The index holds the table's entries below `indexed` and is brought up
// to the table before each search, so appending entries costs nothing until one is looked up.
#pragma once

#include <cstdint>

#include "core/dynarray.h"
#include "core/value_access.h"

namespace varnel {

struct VALUEINDEX {
  DYNARRAY<int32_t> slots;
  int32_t mask = 0;    // slot count - 1
  int32_t indexed = 0; // entries [0, indexed) are in the index
};

// The hash of a key, agreeing with values_equal: names by identity, references by object
// number, a direct dictionary by its body; every other key hashes to 0.
uint32_t key_hash(const PDFVALUE& v);

// Sizes the index for `count` entries: at least 64 slots and four per entry, so it stays at most
// half full until the next rebuild. All slots free, nothing indexed.
void value_index_resize(VALUEINDEX& index, int32_t count);
void value_index_free(VALUEINDEX& index);

// Brings the index up to entries [0, count). key_of(i) is entry i's key, or null for an entry
// that the index leaves out (its owner searches for such keys itself). An entry whose key equals
// one indexed before is left out too: the first of equal keys answers. The index is rebuilt
// when it would pass half full or the table has shrunk.
template <class KeyOf> void value_index_update(VALUEINDEX& index, int32_t count, KeyOf key_of) {
  if (index.indexed == count) return;
  if (index.indexed > count || !index.slots.ptr || int64_t{count} * 2 > int64_t{index.mask} + 1)
    value_index_resize(index, count);
  const uint32_t mask = uint32_t(index.mask);
  for (int32_t i = index.indexed; i < count; ++i) {
    const PDFVALUE* key = key_of(i);
    if (!key) continue;
    for (uint32_t s = key_hash(*key) & mask;; s = (s + 1) & mask) {
      int32_t& slot = index.slots.ptr[s];
      if (slot == 0) {
        slot = i + 1;
        break;
      }
      const PDFVALUE* other = key_of(slot - 1);
      if (values_equal(*other, *key)) break;
    }
  }
  index.indexed = count;
}

// The number of the indexed entry whose key equals `key`, or -1.
template <class KeyOf>
int32_t value_index_find(const VALUEINDEX& index, const PDFVALUE& key, KeyOf key_of) {
  if (!index.slots.ptr) return -1;
  const uint32_t mask = uint32_t(index.mask);
  for (uint32_t s = key_hash(key) & mask;; s = (s + 1) & mask) {
    const int32_t slot = index.slots.ptr[s];
    if (slot == 0) return -1;
    if (values_equal(*key_of(slot - 1), key)) return slot - 1;
  }
}

} // namespace varnel

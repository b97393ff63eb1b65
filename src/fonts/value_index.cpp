/*
 * Hashes value keys and sizes or frees the slot table that the header's templates probe; a resize
 * keeps no entries, so value_index_update has to insert them again from entry 0.
 */
#include "fonts/value_index.h"

#include <algorithm>

namespace varnel {

uint32_t key_hash(const PDFVALUE& v) {
  uint32_t h = 0;
  switch (v.type) {
  case PDF_NAME:
  case PDF_KEYWORD:
    h = v.u.name ? uint32_t(v.u.name->id) : 0;
    break;
  case PDF_REF:
    h = uint32_t(v.u.ref.num);
    break;
  case PDF_DICT:
    h = uint32_t(reinterpret_cast<uintptr_t>(v.u.dict));
    break;
  default:
    break;
  }
  return h * 13u;
}

void value_index_resize(VALUEINDEX& index, int32_t count) {
  int64_t size = 64;
  // Doubling from 64 keeps the size a power of two, which `& mask` relies on: count 20 gives 128
  // slots and mask 127.
  while (size < int64_t{count} * 4)
    size *= 2;
  dynarray_free(index.slots);
  dynarray_grow_int(index.slots, size - 1);
  std::fill(index.slots.ptr, index.slots.ptr + size, 0);
  index.mask = int32_t(size - 1);
  index.indexed = 0;
}

void value_index_free(VALUEINDEX& index) {
  dynarray_free(index.slots);
  index.mask = 0;
  index.indexed = 0;
}

} // namespace varnel

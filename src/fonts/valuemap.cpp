#include "fonts/valuemap.h"

#include "core/value_access.h"
#include "fonts/cmap.h"

namespace varnel {

namespace {

constexpr int32_t kIndexFrom = 16;

} // namespace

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

namespace {

// Puts entry i into the index: the first free slot from the key's hash, or nothing when an
// equal key is met first.
void index_insert(VALUEMAP& map, int32_t i) {
  const uint32_t mask = uint32_t(map.index_mask);
  const PDFVALUE& key = map.entries.ptr[i].key;
  for (uint32_t s = key_hash(key) & mask, n = 0; n <= mask; s = (s + 1) & mask, ++n) {
    int32_t& slot = map.index.ptr[s];
    if (slot < 0) {
      slot = i;
      return;
    }
    if (values_equal(map.entries.ptr[slot].key, key)) return;
  }
}

} // namespace

void valuemap_reindex(VALUEMAP& map) {
  dynarray_free(map.index);
  map.index_mask = 0;
  if (map.count < kIndexFrom) return;
  int64_t size = 1;
  while (size * 2 <= int64_t{3} * map.count)
    size *= 2;
  dynarray_grow_int(map.index, size - 1);
  for (int64_t s = 0; s < size; ++s)
    map.index.ptr[s] = -1;
  map.index_mask = int32_t(size - 1);
  for (int32_t i = 0; i < map.count; ++i)
    index_insert(map, i);
}

CMAP* valuemap_find(VALUEMAP& map, const PDFVALUE& key) {
  if (map.count >= kIndexFrom && !map.index.ptr) valuemap_reindex(map);
  if (map.index.ptr) {
    const uint32_t mask = uint32_t(map.index_mask);
    for (uint32_t s = key_hash(key) & mask, n = 0; n <= mask; s = (s + 1) & mask, ++n) {
      const int32_t i = map.index.ptr[s];
      if (i < 0) return nullptr;
      if (values_equal(map.entries.ptr[i].key, key)) return map.entries.ptr[i].cmap;
    }
    return nullptr;
  }
  for (int32_t i = map.count - 1; i >= 0; --i)
    if (static_cast<uint32_t>(i) < map.entries.cap && values_equal(map.entries.ptr[i].key, key))
      return map.entries.ptr[i].cmap;
  return nullptr;
}

void valuemap_add(VALUEMAP& map, const PDFVALUE& key, CMAP* cmap) {
  if (!cmap) return;
  VALUEMAPENTRY* e;
  try {
    e = dynarray_grow_rec32(map.entries, map.count);
  } catch (...) {
    free_cmap(cmap);
    throw;
  }
  copy_value(e->key, key);
  e->cmap = cmap;
  const int32_t i = map.count++;
  if (!map.index.ptr) return;
  if (int64_t{map.index_mask} + 1 <= map.count)
    valuemap_reindex(map);
  else
    index_insert(map, i);
}

void valuemap_clear(VALUEMAP& map) {
  dynarray_destroy(map.entries, [](VALUEMAPENTRY& e) {
    release_value(e.key);
    free_cmap(e.cmap);
    e.cmap = nullptr;
  });
  map.count = 0;
  dynarray_free(map.index);
  map.index_mask = 0;
}

} // namespace varnel

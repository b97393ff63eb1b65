/*
 * Keeps CMaps under value keys in a table that grows at its end, and leaves searching to the hash
 * index once there are 16 entries. Adding does not touch the index; the next indexed search takes
 * in what was appended.
 */
#include "fonts/valuemap.h"

#include <algorithm>

#include "core/value_access.h"
#include "fonts/cmap.h"

namespace varnel {

namespace {

// Maps of fewer entries are searched from the newest; an index would not be faster.
constexpr int32_t kIndexFrom = 16;

} // namespace

CMAP* valuemap_find(VALUEMAP& map, const PDFVALUE& key) {
  if (map.count >= kIndexFrom) {
    const int32_t n = int32_t(std::min<int64_t>(map.count, map.entries.cap));
    auto key_of = [&map](int32_t i) { return &map.entries.ptr[i].key; };
    value_index_update(map.index, n, key_of);
    const int32_t i = value_index_find(map.index, key, key_of);
    return i < 0 ? nullptr : map.entries.ptr[i].cmap;
  }
  // Newest first, so of two equal keys the later one answers here.
  for (int32_t i = map.count - 1; i >= 0; --i)
    if (static_cast<uint32_t>(i) < map.entries.cap && values_equal(map.entries.ptr[i].key, key))
      return map.entries.ptr[i].cmap;
  return nullptr;
}

void valuemap_add(VALUEMAP& map, const PDFVALUE& key, CMAP* cmap) {
  if (!cmap) return;
  VALUEMAPENTRY* e;
  // The CMap passes to the map even when the table cannot grow, so it is freed before the
  // exception goes on.
  try {
    e = dynarray_grow_rec32(map.entries, map.count);
  } catch (...) {
    free_cmap(cmap);
    throw;
  }
  copy_value(e->key, key);
  e->cmap = cmap;
  ++map.count;
}

void valuemap_clear(VALUEMAP& map) {
  dynarray_destroy(map.entries, [](VALUEMAPENTRY& e) {
    release_value(e.key);
    free_cmap(e.cmap);
    e.cmap = nullptr;
  });
  map.count = 0;
  value_index_free(map.index);
}

} // namespace varnel

/*
 * Maps 16-bit codes to integers through one growing array, so that above code 255 only the blocks
 * of 256 codes that are written cost storage. A reset lays out the direct slots and the page
 * index, a store adds pages on demand, and lookups and counts go through the same index. Pages are
 * named by slot number, not by pointer, so the index stays valid when the array moves.
 */
#include "core/codemap.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace varnel {

namespace {
constexpr int32_t kPageIndexBase = 256;
constexpr int32_t kFirstPage = 512;
} // namespace

void codemap_reset(CODEMAP& map, int32_t default_value) {
  map.default_value = default_value;
  // Pages of an earlier filling are forgotten, not freed: their slots are handed out again from
  // 512.
  map.next_page = kFirstPage;
  dynarray_grow_int(map.slots, kFirstPage - 1);
  for (int32_t i = 0; i < kPageIndexBase; ++i)
    map.slots.ptr[i] = default_value;
  for (int32_t i = kPageIndexBase; i < kFirstPage; ++i)
    map.slots.ptr[i] = 0;
}

int32_t codemap_get(const CODEMAP* map, int32_t code) {
  if (!map || !map->slots.ptr) return code;
  if (code < 0 || code > 0xFFFF) return map->default_value;
  const uint32_t cap = map->slots.cap;
  if (code < kPageIndexBase)
    return static_cast<uint32_t>(code) < cap ? map->slots.ptr[code] : map->default_value;
  // Code 0x1234 finds its page in slot 256 + 0x12 = 274; with page 512 its value is in slot 512 +
  // 0x34 = 564.
  uint32_t index_slot = static_cast<uint32_t>(kPageIndexBase + (code >> 8));
  if (index_slot >= cap) return map->default_value;
  int32_t page = map->slots.ptr[index_slot];
  if (page <= 0) return map->default_value;
  uint32_t slot = static_cast<uint32_t>(page) + static_cast<uint32_t>(code & 0xFF);
  return slot < cap ? map->slots.ptr[slot] : map->default_value;
}

int32_t codemap_count_if(const CODEMAP* map, int32_t first, int32_t last, bool (*pred)(int32_t)) {
  first = std::max(first, 0);
  last = std::min(last, 0xFFFF);
  int32_t n = 0;
  if (!map || !map->slots.ptr || map->slots.cap < uint32_t(kFirstPage)) {
    for (int32_t code = first; code <= last; ++code)
      n += pred(codemap_get(map, code)) ? 1 : 0;
    return n;
  }
  // Asked once for all missing pages, so pred must depend on the value alone.
  const bool default_counts = pred(map->default_value);
  const uint32_t cap = map->slots.cap;
  const int32_t* slots = map->slots.ptr;
  for (int32_t code = first; code <= last;) {
    // One step per page: 0x1F0 to 0x305 runs as 0x1F0..0x1FF, 0x200..0x2FF and 0x300..0x305.
    const int32_t end = std::min(last, code | 0xFF);
    const int32_t page = code < kPageIndexBase ? 0 : slots[kPageIndexBase + (code >> 8)];
    if (code >= kPageIndexBase && page <= 0) {
      if (default_counts) n += end - code + 1; // a page never made: every code reads the default
    } else if (code < kPageIndexBase || uint32_t(page) + 255 < cap) {
      const int32_t base = code < kPageIndexBase ? 0 : page;
      for (int32_t c = code; c <= end; ++c)
        n += pred(slots[base + (c & 0xFF)]) ? 1 : 0;
    } else {
      for (int32_t c = code; c <= end; ++c)
        n += pred(codemap_get(map, c)) ? 1 : 0;
    }
    code = end + 1;
  }
  return n;
}

void codemap_set(CODEMAP& map, int32_t code, int32_t value) {
  if (code < 0 || code > 0xFFFF) return;
  if (map.next_page < kFirstPage) codemap_reset(map, map.default_value);
  if (code < kPageIndexBase) {
    map.slots.ptr[code] = value;
    return;
  }
  int32_t index_slot = kPageIndexBase + (code >> 8);
  int32_t page = map.slots.ptr[index_slot];
  if (page <= 0) {
    page = map.next_page;
    dynarray_grow_int(map.slots, static_cast<int64_t>(page) + 255);
    for (int32_t i = 0; i < 256; ++i)
      map.slots.ptr[page + i] = map.default_value;
    // Linked only after the page is grown and filled: if growing throws, the index still says no
    // page and next_page is unchanged.
    map.slots.ptr[index_slot] = page;
    map.next_page += 256;
  }
  map.slots.ptr[page + (code & 0xFF)] = value;
}

void codemap_trim(CODEMAP& map) {
  if (!map.slots.ptr || map.next_page < kFirstPage || map.slots.cap <= uint32_t(map.next_page))
    return;
  const size_t bytes = size_t(map.next_page) * sizeof(int32_t);
  void* fresh = std::malloc(bytes);
  if (!fresh) return; // the larger storage stays
  std::memcpy(fresh, map.slots.ptr, bytes);
  std::free(map.slots.ptr);
  map.slots.ptr = static_cast<int32_t*>(fresh);
  // No spare slots remain, so the next new page grows the array again.
  map.slots.cap = uint32_t(map.next_page);
}

void codemap_free(CODEMAP& map) {
  dynarray_free(map.slots);
  // Makes the next codemap_set reset the map first, with the default_value kept here.
  map.next_page = 0;
}

} // namespace varnel

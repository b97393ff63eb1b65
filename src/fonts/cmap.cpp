/*
 * Holds the character map record: the codespace ranges, and for a code one 32-bit value that is a
 * CID or stands for Unicode text. cmap_set_unicode packs short text into the value itself and puts
 * other text in a byte pool shared by the record's codes; cmap_unicode_units undoes both forms.
 * cmap_add_range also keeps the shortest and longest code length, which the cutting of strings
 * into codes relies on. Records from cmap_new go back through free_cmap.
 */
#include "fonts/cmap.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/errors.h"

namespace varnel {

void cmap_init(CMAP* cmap) {
  codemap_reset(cmap->codes, -1);
  cmap->used = nullptr;
  std::memset(cmap->ranges, 0, sizeof cmap->ranges);
  cmap->units_length = 0;
  cmap->range_count = 0;
  // The minimum starts above the maximum, so the first range added sets both.
  cmap->min_length = 4;
  cmap->max_length = 0;
  cmap->wmode = 0;
  cmap->max_cid = 0;
  cmap->written = PDFVALUE{};
  cmap->found = CHECKRECORDS{};
}

CMAP* cmap_new() {
  auto* c = static_cast<CMAP*>(std::calloc(1, sizeof(CMAP)));
  if (!c) throw_limitcheck();
  new (c) CMAP{};
  try {
    cmap_init(c);
  } catch (...) {
    free_cmap(c);
    throw;
  }
  return c;
}

void free_cmap(CMAP* cmap) {
  if (!cmap) return;
  if (cmap->used) {
    bitset_free(*cmap->used);
    delete cmap->used;
    cmap->used = nullptr;
  }
  release_value(cmap->written);
  dynarray_free(cmap->units);
  codemap_free(cmap->codes);
  cmap->~CMAP();
  std::free(cmap);
}

void cmap_set_unicode(CMAP& cmap, int32_t code, const uint8_t* b, int32_t n) {
  if (n <= 0) return;
  if (n == 2) {
    codemap_set(cmap.codes, code, b[0] << 8 | b[1]);
    return;
  }
  // Two units below 0x100 fit into the value: 00 66 00 69 is stored as the tag with 0x6669.
  if (n == 4 && b[0] == 0 && b[2] == 0) {
    codemap_set(cmap.codes, code, kUnicodeTwoSmall | b[1] << 8 | b[3]);
    return;
  }
  if (n == 6 && b[0] == 0 && b[2] == 0 && b[4] == 0) {
    codemap_set(cmap.codes, code, kUnicodeThreeSmall | b[1] << 16 | b[3] << 8 | b[5]);
    return;
  }
  // Odd byte counts and texts of more than 14 bytes leave the code's entry as it was.
  if ((n & 1) || n > 15) return;
  // The offset has 23 bits: past them it would spill into the byte count.
  if (cmap.units_length >= kPoolOffsetLimit) throw_limitcheck();
  const int32_t at = cmap.units_length;
  dynarray_grow_byte(cmap.units, int64_t{at} + n - 1);
  std::memcpy(cmap.units.ptr + at, b, size_t(n));
  cmap.units_length = at + n;
  // The byte count starts at bit 23 with the offset below it: four bytes at offset 10 become 4 <<
  // 23 | 10 under the pooled tag.
  codemap_set(cmap.codes, code, kUnicodePooled | n << 23 | at);
}

int cmap_unicode_units(const CMAP& cmap, int32_t v, uint16_t units[kMaxUnicodeUnits]) {
  if (v < 0) return 0;
  if (v & kUnicodePooled) {
    const int32_t n = (v >> 23) & 0x1F;
    const int32_t at = v & (kPoolOffsetLimit - 1);
    // A value whose bytes do not lie wholly within the used part of the pool gives no units.
    if (n < 2 || n > 2 * kMaxUnicodeUnits || (n & 1) || int64_t{at} + n > cmap.units_length ||
        static_cast<uint32_t>(at + n) > cmap.units.cap)
      return 0;
    for (int32_t i = 0; i < n / 2; ++i)
      units[i] = uint16_t(cmap.units.ptr[at + 2 * i] << 8 | cmap.units.ptr[at + 2 * i + 1]);
    return n / 2;
  }
  if ((v & 0x7F000000) == kUnicodeThreeSmall) {
    units[0] = uint16_t(v >> 16 & 0xFF);
    units[1] = uint16_t(v >> 8 & 0xFF);
    units[2] = uint16_t(v & 0xFF);
    return 3;
  }
  if ((v & 0x7F000000) == kUnicodeTwoSmall) {
    units[0] = uint16_t(v >> 8 & 0xFF);
    units[1] = uint16_t(v & 0xFF);
    return 2;
  }
  if (v > 0xFFFF) return 0;
  units[0] = uint16_t(v);
  return 1;
}

void cmap_add_range(CMAP& cmap, const uint8_t* low, const uint8_t* high, int32_t n) {
  if (cmap.range_count >= kMaxCodespaceRanges || n < 1 || n > 4) return;
  CMAPRANGE& r = cmap.ranges[cmap.range_count++];
  std::memset(&r, 0, sizeof r);
  std::memcpy(r.low, low, size_t(n));
  std::memcpy(r.high, high, size_t(n));
  r.length = n;
  if (n < cmap.min_length) cmap.min_length = n;
  if (n > cmap.max_length) cmap.max_length = n;
}

int32_t cmap_code_length(const CMAP& cmap, uint32_t code) {
  for (int32_t i = 0; i < cmap.range_count && i < kMaxCodespaceRanges; ++i) {
    const CMAPRANGE& r = cmap.ranges[i];
    if (r.length < 1 || r.length > 4) continue;
    // The code must fit the length: 0x8140 is passed over for a one-byte range. Length 4 skips the
    // test because shifting a 32-bit value by 32 is undefined.
    if (r.length < 4 && code >> (8 * r.length) != 0) continue;
    bool inside = true;
    // Each byte has its own bounds: with 81 40 to 9F FC, 0x8220 fails because 0x20 is below 0x40,
    // though the number lies between the ends.
    for (int32_t k = 0; k < r.length && inside; ++k) {
      const uint32_t b = code >> (8 * (r.length - 1 - k)) & 0xFF;
      inside = b >= r.low[k] && b <= r.high[k];
    }
    if (inside) return r.length;
  }
  return 0;
}

void cmap_track_used(CMAP& cmap) {
  // An existing set keeps its marks.
  if (!cmap.used) cmap.used = new (std::nothrow) BITSET{};
  if (!cmap.used) throw_limitcheck();
}

// Target and source must be different records, since the target's storage is freed before the
// source is read. The target's used, max_cid and found stay as they were.
void cmap_copy(CMAP& target, const CMAP& source) {
  codemap_free(target.codes);
  target.codes.default_value = source.codes.default_value;
  target.codes.next_page = source.codes.next_page;
  if (source.codes.slots.ptr && source.codes.slots.cap) {
    dynarray_grow_int(target.codes.slots, int64_t{source.codes.slots.cap} - 1);
    std::memcpy(target.codes.slots.ptr, source.codes.slots.ptr,
                size_t(source.codes.slots.cap) * sizeof(int32_t));
  } else {
    target.codes.next_page = 0;
  }
  dynarray_free(target.units);
  target.units_length = 0;
  if (source.units_length > 0 && source.units.ptr) {
    dynarray_grow_byte(target.units, int64_t{source.units_length} - 1);
    std::memcpy(target.units.ptr, source.units.ptr, size_t(source.units_length));
    target.units_length = source.units_length;
  }
  std::memcpy(target.ranges, source.ranges, sizeof target.ranges);
  target.range_count = source.range_count;
  target.min_length = source.min_length;
  target.max_length = source.max_length;
  target.wmode = source.wmode;
  release_value(target.written);
}

} // namespace varnel

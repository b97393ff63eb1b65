// The two binary CMap resource file formats (all integers little-endian):
//   CMAPFILE: 32-byte magic, the CMap's name and its parent's (128 bytes each), the writing
//   mode at 356, then counted codespace records {low, high}, single-CID ranges
//   {low, high, cid} and incrementing ranges {low, high, first}, all of u16 values;
//   CIDUNIFILE: 32-byte magic, a count at 160, one length byte per CID and then, per CID
//   whose length L is 1 to 7, L UTF-16LE units.
#include <cstring>

#include "core/document.h"
#include "core/filter.h"
#include "core/varnel_int.h"
#include "fonts/cmap.h"
#include "fonts/cmap_load.h"
#include "fonts/cmap_parse.h"

namespace varnel {

namespace {

constexpr int kMagicSize = 32;
constexpr int kNameSize = 128;
constexpr int kCMapFileHeader = 360;
constexpr int kNameAt = 32;
constexpr int kParentAt = 160;
constexpr int kWModeAt = 356;
constexpr int kCidUniHeader = 164;
constexpr int kCidUniCountAt = 160;
constexpr int32_t kCodes = 0x10000;

bool read_exactly(FILTER& in, uint8_t* buf, int n) { return in.read(buf, n) == n; }

int32_t le32(const uint8_t* p) {
  return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                 uint32_t(p[3]) << 24);
}
uint32_t le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }

bool magic_matches(const uint8_t* header, const char* magic) {
  uint8_t expected[kMagicSize] = {};
  std::memcpy(expected, magic, std::strlen(magic));
  return std::memcmp(header, expected, kMagicSize) == 0;
}

// A count that cannot be read counts as 0 (a negative one too).
int64_t read_count(FILTER& in) {
  uint8_t b[4];
  if (!read_exactly(in, b, 4)) return 0;
  const int32_t n = le32(b);
  return n < 0 ? 0 : n;
}

// Reads the records of one range table and stores them: every code from low to high gets cid,
// or first + (code - low) when incrementing. Stops at the end of the data.
void read_cid_ranges(FILTER& in, CMAP& cmap, bool incrementing, int64_t& steps_left) {
  const int64_t count = read_count(in);
  for (int64_t i = 0; i < count; ++i) {
    uint8_t rec[6];
    if (!read_exactly(in, rec, 6)) return;
    const uint32_t low = le16(rec), high = le16(rec + 2), cid = le16(rec + 4);
    for (uint32_t code = low; code <= high; ++code) {
      if (--steps_left < 0) throw_limitcheck();
      codemap_set(cmap.codes, int32_t(code), int32_t(incrementing ? cid + (code - low) : cid));
    }
  }
}

} // namespace

CMAP* read_cmap_file(PDFDOC& doc, VALUEMAP& cache, int32_t host_lookup, FILTER& in) {
  uint8_t header[kCMapFileHeader];
  if (!read_exactly(in, header, kCMapFileHeader)) return nullptr;
  if (!magic_matches(header, "MarnIte CMap file v1.0")) return nullptr;
  CMAP* cmap = cmap_new();
  try {
    if (std::memcmp(header + kNameAt, header + kParentAt, kNameSize) != 0) {
      char parent_name[kNameSize + 1];
      std::memcpy(parent_name, header + kParentAt, kNameSize);
      parent_name[kNameSize] = 0;
      Value name;
      set_name_value(name, intern_name(parent_name));
      if (CMAP* parent = load_cmap(doc, cache, name, host_lookup)) cmap_copy(*cmap, *parent);
    }
    cmap->wmode = le32(header + kWModeAt);
    const int64_t spaces = read_count(in);
    if (spaces > 0) {
      cmap->range_count = 0;
      cmap->min_length = 4;
      cmap->max_length = 0;
    }
    for (int64_t i = 0; i < spaces; ++i) {
      uint8_t rec[4];
      if (!read_exactly(in, rec, 4)) break;
      if (i >= kMaxCodespaceRanges) continue;
      const uint32_t low = le16(rec), high = le16(rec + 2);
      if (low < 256 && high < 256) {
        const uint8_t lo[1] = {uint8_t(low)}, hi[1] = {uint8_t(high)};
        cmap_add_range(*cmap, lo, hi, 1);
      } else {
        const uint8_t lo[2] = {uint8_t(low >> 8), uint8_t(low)};
        const uint8_t hi[2] = {uint8_t(high >> 8), uint8_t(high)};
        cmap_add_range(*cmap, lo, hi, 2);
      }
    }
    int64_t steps_left = limits::kMaxCMapRangeCodes;
    read_cid_ranges(in, *cmap, false, steps_left);
    read_cid_ranges(in, *cmap, true, steps_left);
  } catch (const VarnelError&) {
    // What was read stays, as in a text parse.
  } catch (...) {
    free_cmap(cmap);
    throw;
  }
  return cmap;
}

CMAP* read_cidunifile(FILTER& in) {
  uint8_t header[kCidUniHeader];
  if (!read_exactly(in, header, kCidUniHeader)) return nullptr;
  if (!magic_matches(header, "Marnite CID-UNI mapping 1.0")) return nullptr;
  CMAP* cmap = cmap_new();
  try {
    const uint8_t lo[2] = {0, 0}, hi[2] = {0xFF, 0xFF};
    cmap_add_range(*cmap, lo, hi, 2);
    const int32_t count = le32(header + kCidUniCountAt);
    // Only the first 65,536 CIDs can be stored; the length bytes of the others are read past.
    const int32_t kept = count < 0 ? 0 : count < kCodes ? count : kCodes;
    DYNARRAY<uint8_t> lengths;
    struct Free {
      DYNARRAY<uint8_t>& a;
      ~Free() { dynarray_free(a); }
    } free_lengths{lengths};
    if (kept > 0) dynarray_grow_byte(lengths, kept - 1);
    if (in.read(lengths.ptr, kept) != kept) return cmap;
    for (int64_t left = int64_t(count) - kept; left > 0;) {
      uint8_t skip[4096];
      const int n = left < 4096 ? int(left) : 4096;
      if (in.read(skip, n) != n) return cmap;
      left -= n;
    }
    for (int32_t cid = 0; cid < kept; ++cid) {
      const int32_t units = lengths.ptr[cid];
      if (units < 1 || units > kMaxUnicodeUnits) continue;
      uint8_t bytes[2 * kMaxUnicodeUnits];
      if (!read_exactly(in, bytes, 2 * units)) break;
      for (int32_t k = 0; k < units; ++k) {
        const uint8_t b = bytes[2 * k];
        bytes[2 * k] = bytes[2 * k + 1];
        bytes[2 * k + 1] = b;
      }
      cmap_set_unicode(*cmap, cid, bytes, 2 * units);
    }
  } catch (const VarnelError&) {
  } catch (...) {
    free_cmap(cmap);
    throw;
  }
  return cmap;
}

} // namespace varnel

// CMAP: the in-memory form of every code-to-value map the font code reads (Encoding CMaps,
// ToUnicode CMaps, the registry Unicode CMaps and the maps of the base encodings): a code map,
// the pool of multi-unit Unicode values, the codespace ranges, the writing mode and the set of
// codes read from shown text.
#pragma once

#include <cstdint>
#include <memory>

#include "core/check_msg.h"
#include "core/codemap.h"
#include "core/dynarray.h"
#include "core/values.h"
#include "fonts/font_usage.h"

namespace varnel {

inline constexpr int32_t kMaxCodespaceRanges = 16;

// One codespace range: per-byte bounds, first byte first, of a code of length bytes (1 to 4).
struct CMAPRANGE {
  uint8_t low[4];
  uint8_t high[4];
  int32_t length;
};

struct CMAP {
  CODEMAP codes;           // code -> CID or Unicode value, default -1; no storage: identity
  DYNARRAY<uint8_t> units; // UTF-16BE units of the pooled Unicode values
  BITSET* used;            // codes read from shown text (owned); null when not tracked
  CMAPRANGE ranges[kMaxCodespaceRanges];
  int32_t units_length; // bytes used in units
  int32_t range_count;
  int32_t min_length; // 4 without ranges
  int32_t max_length; // 0 without ranges
  int32_t wmode;      // 0 horizontal, 1 vertical
  int32_t max_cid;    // largest CID stored from an integer destination
  PDFVALUE written;   // reference of the CMap stream written from this CMap; null until then
  CHECKRECORDS found; // findings made while the CMap was read, reported again at each use
  // Codes 0 to 0xFFFE mapped to a value the ToUnicode repair removes, counted once for the
  // codes as they stand (-1: not counted since the codes last changed).
  int32_t forbidden_count = -1;
};

// Unicode values in the code map: one UTF-16 unit (0 to 0xFFFF), two or three units below
// 0x100 packed, or a run of 2 to 7 units in the pool (byte count in bits 23 to 27, offset in
// the 23 bits below).
inline constexpr int32_t kUnicodeTwoSmall = 0x04000000;
inline constexpr int32_t kUnicodeThreeSmall = 0x06000000;
inline constexpr int32_t kUnicodePooled = 0x10000000;
inline constexpr int32_t kPoolOffsetLimit = 1 << 23;
inline constexpr int kMaxUnicodeUnits = 7;

// The empty CMap: code map reset with default -1, empty pool, no used set, no ranges,
// min_length 4, max_length 0, wmode 0, max_cid 0, written null.
void cmap_init(CMAP* cmap);
// A new empty CMap (LIMITCHECK without memory).
CMAP* cmap_new();
// Frees the used set, releases written, frees the pool and the code map, then the object
// (null is accepted).
void free_cmap(CMAP* cmap);

// Owning handle of a CMap that is not yet in a cache.
struct CMapDeleter {
  void operator()(CMAP* cmap) const noexcept { free_cmap(cmap); }
};
using CMapPtr = std::unique_ptr<CMAP, CMapDeleter>;

// True unless the CMap maps every code to itself (an identity CMap has no code map).
inline bool cmap_has_code_map(const CMAP& cmap) { return cmap.codes.slots.ptr != nullptr; }

// Stores the Unicode value of n UTF-16BE bytes for the code: n 0 nothing; 2 one unit; 4 and 6
// with zero high bytes packed; otherwise an even n up to 14 pooled, an odd n or n above 15
// nothing. A pooled value whose offset would not fit its 23 bits is not stored: LIMITCHECK.
void cmap_set_unicode(CMAP& cmap, int32_t code, const uint8_t* bytes, int32_t n);

// The UTF-16 units of a Unicode value of the code map (of this CMap's pool): their count
// (at most kMaxUnicodeUnits), 0 for a negative value or a pooled value outside the pool.
int cmap_unicode_units(const CMAP& cmap, int32_t value, uint16_t units[kMaxUnicodeUnits]);

// Adds a codespace range of n bytes (1 to 4) and updates min_length and max_length; a range
// beyond the sixteenth is ignored.
void cmap_add_range(CMAP& cmap, const uint8_t* low, const uint8_t* high, int32_t n);

// The length of the first codespace range that holds the code (every byte of the code, as a
// number of that many bytes, within the range's bounds); 0 when none does.
int32_t cmap_code_length(const CMAP& cmap, uint32_t code);

// An empty used-code set for the CMap when it has none.
void cmap_track_used(CMAP& cmap);

// The target receives a copy of the source's code map, pool, codespace ranges with their
// count, code lengths and writing mode; its used set and max_cid stay; its written stream is
// released.
void cmap_copy(CMAP& target, const CMAP& source);

} // namespace varnel

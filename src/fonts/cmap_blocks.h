// The one way the CMap writers turn a code map into text: the codespace ranges, then runs of
// codes whose values rise with the codes, written as char entries (runs of one code) and
// range entries (longer runs) in blocks of at most 100.
#pragma once

#include <cstdint>
#include <functional>

namespace varnel {

struct FILTER;
struct CMAP;

// Values of codes that have none: kCodeSkipped for a code whose mapping does not matter (not
// shown), which a run may span; kCodeUnmapped for one that must stay without a mapping, which
// ends a run.
inline constexpr int32_t kCodeSkipped = -1;
inline constexpr int32_t kCodeUnmapped = -2;

struct CODEBLOCKS {
  // The value of a code: a CID, or a Unicode value of the code map of unicode_pool; or one of
  // the two values above.
  std::function<int32_t(int32_t code)> value;
  int32_t last_code = 0xFFFF;         // codes 0 to last_code are walked
  const CMAP* pages = nullptr;        // when set, blocks of 256 codes that its code map has no
                                      // page for are skipped (none without a code map)
  const CMAP* lengths = nullptr;      // each code is written with the length of its codespace
                                      // range here; null: every code with code_length bytes
  int32_t code_length = 2;            // 1 or 2 when lengths is null
  bool unicode = false;               // bf blocks (else cid blocks)
  const CMAP* unicode_pool = nullptr; // the pool of multi-unit values; null: values above
                                      // 0xFFFF are not written
};

// "%d begincodespacerange\n", each range's low and high bytes "<..><..>\n",
// "endcodespacerange\n".
void write_codespace_ranges(const CMAP& cmap, FILTER& out);

// The char blocks, then the range blocks. A run continues while the next code with a value has
// the first value plus the codes' distance, within one block of 256 codes, with the same code
// length, and (bf) with single-unit values whose last byte does not carry; it spans skipped
// codes and ends at an unmapped one. A value of more than one unit is a char entry of its own
// with all its units.
void write_code_blocks(const CODEBLOCKS& blocks, FILTER& out);

} // namespace varnel

// The one way the CMap writers turn a code map into text: the codespace ranges, then runs of
// codes whose values rise with the codes, written as char entries (runs of one code) and
// range entries (longer runs) in blocks of at most 100.
#pragma once

#include <cstdint>
#include <functional>

namespace varnel {

struct FILTER;
struct CMAP;

struct CODEBLOCKS {
  // The value of a code, negative when the code is not considered: a CID, or a Unicode value
  // of the code map of unicode_pool.
  std::function<int32_t(int32_t code)> value;
  int32_t last_code;         // codes 0 to last_code are walked
  const CMAP* pages;         // when set, blocks of 256 codes that its code map has no page for
                             // are skipped (a CMap without code map skips nothing)
  const CMAP* lengths;       // each code is written with the length of its codespace range
                             // here; null: every code with code_length bytes
  int32_t code_length;       // 1 or 2 when lengths is null
  bool unicode;              // bf blocks (else cid blocks)
  const CMAP* unicode_pool;  // the pool of multi-unit values; null: values above 0xFFFF are
                             // not considered
  bool consecutive_only;     // a run may not span codes that are not considered
};

// "%d begincodespacerange\n", each range's low and high bytes "<..><..>\n",
// "endcodespacerange\n".
void write_codespace_ranges(const CMAP& cmap, FILTER& out);

// The char blocks, then the range blocks. A run continues while the next considered code's
// value is the first value plus the codes' distance, within one block of 256 codes, with the
// same code length, and (bf) with single-unit values whose last byte does not carry; a value
// of more than one unit is a char entry of its own with all its units.
void write_code_blocks(const CODEBLOCKS& blocks, FILTER& out);

} // namespace varnel

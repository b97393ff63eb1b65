/*
 * Turns a code-to-value map into the text blocks of a CMap. collect_runs walks the codes upwards
 * and merges neighbours whose values rise in step; write_pass then goes over that one list twice,
 * first for runs of a single code, then for longer runs. The codespace ranges are written by a
 * separate function that shares nothing with the runs.
 */
#include "fonts/cmap_blocks.h"

#include <vector>

#include "core/filter.h"
#include "fonts/cmap.h"

namespace varnel {

namespace {

constexpr int32_t kEntriesPerBlock = 100;

struct RUN {
  int32_t first_code;
  int32_t last_code;
  int32_t first_value;
  int32_t length; // bytes of each code
  int32_t count;  // considered codes in the run
  bool multi;     // a Unicode value of more than one unit
};

int32_t code_length(const CODEBLOCKS& b, int32_t code) {
  if (!b.lengths) return b.code_length;
  const int32_t n = cmap_code_length(*b.lengths, uint32_t(code));
  if (n) return n;
  // A code outside every range keeps the width the first range gives.
  const CMAP& c = *b.lengths;
  return c.range_count > 0 && c.ranges[0].length == 1 && code <= 0xFF ? 1 : 2;
}

// Codes below 256 never count as missing. For code 0x1234 the slot examined is 256 + 0x12 = 274; a
// slot beyond the capacity or holding 0 or less means there is no page.
bool page_missing(const CMAP* pages, int32_t code) {
  if (!pages || !cmap_has_code_map(*pages) || code < 256) return false;
  const CODEMAP& m = pages->codes;
  const uint32_t slot = 256u + uint32_t(code >> 8);
  return slot >= m.slots.cap || m.slots.ptr[slot] <= 0;
}

// Units of a considered value: 1 for a single unit, more for a pooled or packed one, 0 for a
// value that cannot be written.
int value_units(const CODEBLOCKS& b, int32_t v, uint16_t units[kMaxUnicodeUnits]) {
  if (!b.unicode) return 1;
  if (v <= 0xFFFF) {
    units[0] = uint16_t(v);
    return 1;
  }
  return b.unicode_pool ? cmap_unicode_units(*b.unicode_pool, v, units) : 0;
}

bool continues(const RUN& r, int32_t code, int32_t v, int32_t length, bool unicode) {
  if (r.multi || length != r.length || (code >> 8) != (r.first_code >> 8)) return false;
  // Compares distances, so skipped codes leave no gap: a run starting at code 0x20 with value 0x41
  // accepts code 0x23 only with value 0x44. The sum is taken in 64 bits because a large first
  // value could overflow 32.
  if (int64_t{v} != int64_t{r.first_value} + (code - r.first_code)) return false;
  // A bfrange destination never carries past its last byte.
  return !unicode || (v >> 8) == (r.first_value >> 8);
}

std::vector<RUN> collect_runs(const CODEBLOCKS& b) {
  std::vector<RUN> runs;
  bool open = false;
  for (int32_t code = 0; code <= b.last_code; ++code) {
    if ((code & 0xFF) == 0 && page_missing(b.pages, code)) {
      open = false;
      // Jumps to the last code of the block so that the loop's increment lands on the next one:
      // 0x1200 becomes 0x12FF, then 0x1300.
      code |= 0xFF;
      continue;
    }
    const int32_t v = b.value(code);
    // The open run stays open but neither last_code nor count moves, so a run never ends on a
    // skipped code and count may be less than the span.
    if (v == kCodeSkipped) continue;
    uint16_t units[kMaxUnicodeUnits];
    const int n = v < 0 ? 0 : value_units(b, v, units);
    if (n == 0) {
      open = false;
      continue;
    }
    const int32_t length = code_length(b, code);
    // An open run implies an earlier push, so runs.back() exists here.
    if (open && n == 1 && continues(runs.back(), code, v, length, b.unicode)) {
      runs.back().last_code = code;
      ++runs.back().count;
      continue;
    }
    runs.push_back(RUN{code, code, v, length, 1, n > 1});
    open = true;
  }
  return runs;
}

void write_code(FILTER& out, int32_t code, int32_t length) {
  // The width is a minimum number of hex digits, two per byte: code 0x41 with length 2 gives
  // <0041>.
  out.printf("<%0*X>", int(2 * length), unsigned(code));
}

void write_value_units(const CODEBLOCKS& b, const RUN& r, FILTER& out) {
  uint16_t units[kMaxUnicodeUnits];
  const int n = value_units(b, r.first_value, units);
  out.printf("<");
  for (int i = 0; i < n; ++i)
    out.printf("%04X", units[i]);
  out.printf(">");
}

// Writes the runs of one kind (char entries or range entries) in blocks of 100.
void write_pass(const CODEBLOCKS& b, const std::vector<RUN>& runs, bool ranges, FILTER& out) {
  const char* word =
      b.unicode ? (ranges ? "bfrange" : "bfchar") : (ranges ? "cidrange" : "cidchar");
  std::vector<const RUN*> picked;
  // A multi-unit run is never extended, so its count stays 1 and it lands in the char pass; range
  // entries therefore hold single units only.
  for (const RUN& r : runs)
    if ((r.count > 1) == ranges) picked.push_back(&r);
  for (size_t at = 0; at < picked.size(); at += kEntriesPerBlock) {
    // The last block takes what is left: 250 entries give blocks of 100, 100 and 50.
    const size_t n = picked.size() - at < size_t(kEntriesPerBlock) ? picked.size() - at
                                                                   : size_t(kEntriesPerBlock);
    out.printf("%d begin%s\n", int(n), word);
    for (size_t i = at; i < at + n; ++i) {
      const RUN& r = *picked[i];
      write_code(out, r.first_code, r.length);
      if (ranges) write_code(out, r.last_code, r.length);
      if (!b.unicode)
        out.printf(" %d\n", r.first_value);
      else if (ranges)
        out.printf("<%04X>\n", unsigned(r.first_value));
      else {
        write_value_units(b, r, out);
        out.printf("\n");
      }
    }
    out.printf("end%s\n", word);
  }
}

} // namespace

void write_codespace_ranges(const CMAP& cmap, FILTER& out) {
  const int32_t n = cmap.range_count < kMaxCodespaceRanges ? cmap.range_count : kMaxCodespaceRanges;
  out.printf("%d begincodespacerange\n", int(n));
  for (int32_t i = 0; i < n; ++i) {
    const CMAPRANGE& r = cmap.ranges[i];
    out.printf("<");
    for (int32_t k = 0; k < r.length && k < 4; ++k)
      out.printf("%02X", r.low[k]);
    out.printf("><");
    for (int32_t k = 0; k < r.length && k < 4; ++k)
      out.printf("%02X", r.high[k]);
    out.printf(">\n");
  }
  out.printf("endcodespacerange\n");
}

void write_code_blocks(const CODEBLOCKS& blocks, FILTER& out) {
  const std::vector<RUN> runs = collect_runs(blocks);
  write_pass(blocks, runs, false, out);
  write_pass(blocks, runs, true, out);
}

} // namespace varnel

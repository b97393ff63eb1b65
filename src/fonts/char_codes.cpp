#include "fonts/char_codes.h"

#include "core/debug.h"
#include "core/values.h"
#include "fonts/cmap.h"
#include "fonts/font_record.h"

namespace varnel {

namespace {

// The byte at i of the string, 0 at and beyond its end.
uint32_t byte_at(const PDFSTRING& s, int64_t i) { return i < s.length ? s.data[i] : 0; }

// How many of the next l bytes, from the first, lie within the range's bounds (positions
// beyond the range's own length have the bounds 0..0).
int32_t matching_bytes(const CMAPRANGE& r, const PDFSTRING& s, int32_t at, int32_t l) {
  int32_t e = 0;
  for (; e < l; ++e) {
    const uint32_t b = byte_at(s, int64_t{at} + e);
    const uint32_t lo = e < r.length ? r.low[e] : 0, hi = e < r.length ? r.high[e] : 0;
    if (b < lo || b > hi) break;
  }
  return e;
}

// The number of bytes of the code at the cursor.
int32_t code_bytes(const CMAP& cmap, const PDFSTRING& s, int32_t at) {
  const int32_t min = cmap.min_length, max = cmap.max_length;
  if (min >= max) return min;
  int32_t best = 0, limit = max;
  for (int32_t l = min;; ++l) {
    for (int32_t i = 0; i < cmap.range_count && i < kMaxCodespaceRanges; ++i) {
      const CMAPRANGE& r = cmap.ranges[i];
      const int32_t e = matching_bytes(r, s, at, l);
      if (e == r.length) return l;
      if (e > best) {
        best = e;
        limit = r.length;
      }
      if (e == best && r.length < limit) limit = r.length;
    }
    if (limit <= l) return l;
  }
}

} // namespace

void init_code_cursor(CODECURSOR& c, PDFSTRING* string, FONTINFO& font) {
  c.string = string;
  c.position = 0;
  c.font = &font;
  c.cmap = font.encoding_cmap;
  c.raw = 0;
}

int next_char_code(CODECURSOR& c, int32_t& code) {
  const PDFSTRING* s = c.string;
  if (!s || c.position >= s->length) return 0;
  if (!c.cmap) {
    c.raw = s->data[c.position++];
    code = int32_t(c.raw);
    return 1;
  }
  const CMAP& cmap = *c.cmap;
  int32_t n = code_bytes(cmap, *s, c.position);
  if (n < 1) n = 1;
  if (n > 4) n = 4;
  uint32_t raw = 0;
  for (int32_t k = 0; k < n; ++k)
    raw = raw << 8 | byte_at(*s, int64_t{c.position} + k);
  c.position = int64_t{c.position} + n < s->length ? c.position + n : s->length;
  c.raw = raw;
  if (raw > 0xFFFF) {
    // Beyond the code map: neither mapped nor marked.
    code = int32_t(raw);
    return 1;
  }
  if (cmap.used) bitset_set(*cmap.used, int32_t(raw));
  if (cmap_has_code_map(cmap)) {
    code = codemap_get(&cmap.codes, int32_t(raw));
    if (debug_bit(0x80)) debug_print("CID: %04X => %04X\n", unsigned(raw), unsigned(code));
  } else {
    code = int32_t(raw);
  }
  return 1;
}

} // namespace varnel

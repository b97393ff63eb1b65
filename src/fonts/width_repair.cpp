/*
 * Goes through the recorded fonts and writes new width entries into their dictionaries from the
 * usage record of each font. The record supplies both the set of used codes, which bounds the
 * range to write, and the measured widths. CID fonts get a fresh W array built from runs, while
 * other fonts have their Widths array patched in place or rebuilt when it does not cover the used
 * codes.
 */
#include "fonts/width_repair.h"

#include <vector>

#include "core/debug.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/resolve.h"
#include "core/value_access.h"
#include "fonts/font_lists.h"
#include "fonts/font_record.h"
#include "fonts/font_services.h"
#include "fonts/font_usage.h"

namespace varnel {

namespace {

// The smallest and largest code set in the used set; false when none is.
bool used_range(const BITSET& used, int32_t& first, int32_t& last) {
  first = -1;
  last = -1;
  const int32_t bytes = used.size < 0 ? 0 : used.size;
  for (int32_t b = 0; b < bytes && uint32_t(b) < used.bytes.cap; ++b) {
    // Bit k of byte b stands for code b * 8 + k, lowest bit first: bit 1 of byte 4 is code 33.
    const uint8_t bits = used.bytes.ptr[b];
    if (!bits) continue;
    for (int32_t k = 0; k < 8; ++k) {
      if (!(bits & (1u << k))) continue;
      if (first < 0) first = b * 8 + k;
      last = b * 8 + k;
    }
  }
  return first >= 0;
}

// A number entry as an integer, reals by floor(x + 0.5); false when missing or not a number.
bool entry_int(const PDFVALUE& dict, BUILTIN_NAME key, int32_t& out) {
  Value v = dict_get(dict, key);
  resolve_ref(v);
  if (v.type() != PDF_INTEGER && v.type() != PDF_REAL) return false;
  return value_as_int(v, out);
}

} // namespace

void write_widths(const PDFVALUE& font_in, const FONTUSAGE* usage, const CODEMAP* widths) {
  if (!usage || !widths) return;
  Value font(font_in);
  resolve_ref(font);
  if (font.type() != PDF_DICT) return;
  int32_t first, last;
  if (!used_range(usage->used, first, last)) {
    // An empty range (256 to 0): the existing Widths then set the bounds, and their entries are
    // still updated.
    first = 256;
    last = 0;
  }
  Value array = dict_get(font, N_Widths);
  resolve_ref(array);
  // Without a Widths array this is an empty range too: a used code below 256 lies before f and
  // forces a new array, and the copy loop has nothing to carry over.
  int64_t f = 256, l = 0;
  if (array.type() == PDF_ARRAY) {
    const int64_t n = array->u.array->length;
    int32_t v;
    f = entry_int(font, N_FirstChar, v) && v >= 0 ? v : 0;
    l = entry_int(font, N_LastChar, v) ? v : f + n - 1;
    // LastChar may not promise more than the array holds: FirstChar 32 with 100 entries ends at
    // 131, even if LastChar says 255.
    if (l > f + n - 1) l = f + n - 1;
  }
  const int64_t m = last > l ? last : l;
  int64_t start = first;
  // The array must grow at one end. With codes 30 to 200 used and 32 to 131 present, the new one
  // has 171 entries and old entry 0 moves to index 2. Old entries below the first used code are
  // dropped.
  if (first < f || m > l) {
    if (m < first) return; // nothing used and nothing to carry over
    Value rebuilt;
    new_array_value(rebuilt, int32_t(m - first + 1));
    for (int64_t i = 0; f + i <= l; ++i) {
      const int64_t code = f + i;
      if (code < first || code > m) continue;
      Value old = array_get(array, i);
      array_put(rebuilt, code - first, old);
    }
    dict_put(font, N_Widths, rebuilt);
    Value fc(int_value(first)), lc(int_value(m));
    dict_put(font, N_FirstChar, fc);
    dict_put(font, N_LastChar, lc);
    array = rebuilt;
  } else {
    // The array stays, so its index 0 still belongs to the old first code, not to the first used
    // one.
    start = f;
  }
  for (int64_t c = start; c <= m; ++c) {
    const int64_t i = c - start;
    const int32_t w = codemap_get(widths, int32_t(c));
    if (usable_width(w)) {
      array_put(array, i, int_value(w));
      continue;
    }
    Value present = array_get(array, i);
    // No usable measured width: a value already there is kept. When both maps are the same, as in
    // the call from fix_font_widths, an empty place gets 0.
    if (present.type() != PDF_NULL) continue;
    const int32_t own = codemap_get(&usage->widths, int32_t(c));
    array_put(array, i, int_value(usable_width(own) ? own : 0));
  }
}

void write_cid_widths(const PDFVALUE& font_in, const FONTUSAGE* usage, const CODEMAP* widths) {
  if (!usage || !widths) return;
  Value font(font_in);
  resolve_ref(font);
  int32_t first, last;
  if (!used_range(usage->used, first, last)) return;
  const CODEMAP* map = widths;
  auto counts = [&](int32_t cid) {
    return bitset_test(usage->used, cid) && codemap_get(map, cid) > 0;
  };
  std::vector<Value> entries;
  auto append = [&](const PDFVALUE& v) { entries.emplace_back(v); };
  for (int32_t c = first; c <= last;) {
    const int32_t width = codemap_get(map, c);
    if (!bitset_test(usage->used, c) || width < 1) {
      ++c;
      continue;
    }
    // d is the last CID that counts and gaps the misses since then. A lone CID gives up after
    // three misses, a longer run after four: 5, 6 and 10 share one array, but 5 and 9 are written
    // apart.
    int32_t d = c, gaps = 0;
    for (int32_t n = c + 1; n <= last; ++n) {
      if (counts(n)) {
        d = n;
        gaps = 0;
        continue;
      }
      ++gaps;
      if ((gaps >= 3 && d == c) || gaps >= 4) break;
    }
    if (d == c) {
      // A single CID takes the range form of W: first CID, last CID, width.
      append(int_value(c));
      append(int_value(c));
      append(int_value(width));
    } else {
      Value run;
      new_array_value(run, d - c + 1);
      for (int32_t k = c; k <= d; ++k) {
        const int32_t v = codemap_get(map, k);
        // CIDs inside a gap need a place as well, since position in the array decides the CID; one
        // without a width gets 0.
        array_put(run, k - c, int_value(v >= 0 && v <= 0x7FFF ? v : 0));
      }
      append(int_value(c));
      entries.push_back(std::move(run));
    }
    c = d + 1;
  }
  Value w;
  new_array_value(w, int32_t(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i)
    array_put(w, int64_t(i), entries[i]);
  dict_put(font, N_W, w);
  // CIDs that W leaves out now have width 0 instead of the PDF default of 1000.
  Value dw(int_value(0));
  dict_put(font, N_DW, dw);
}

void fix_font_widths(PDFDOC& doc) {
  FONTSTATE& fonts = doc.fonts;
  for (int32_t i = 0; i < fonts.widths_count && uint32_t(i) < fonts.widths_to_fix.cap; ++i) {
    Value recorded(fonts.widths_to_fix.ptr[i]);
    // A Type0 font has its widths in its descendant, so that is the dictionary to look up and
    // rewrite.
    Value font =
        name_id(dict_get(recorded, N_Subtype)) == N_Type0 ? first_descendant(recorded) : recorded;
    debug_print("Widths to fix: %s (%s)\n", font_entry_text(font, N_BaseFont).c_str(),
                font_entry_text(font, N_Subtype).c_str());
    FONTUSAGE* usage = find_fontusage(fonts, font);
    const int32_t subtype = name_id(dict_get(font, N_Subtype));
    const CODEMAP* own = usage ? &usage->widths : nullptr;
    if (subtype == N_CIDFontType0 || subtype == N_CIDFontType2)
      write_cid_widths(font, usage, own);
    else
      write_widths(font, usage, own);
  }
  release_counted(fonts.widths_to_fix, fonts.widths_count);
}

} // namespace varnel

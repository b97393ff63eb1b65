// The cmap side of the TrueType reader: code lookups, the subtable choice for a simple font's
// encoding, the format 4 reader into code tables and the code -> glyph table of a simple font.
#include <algorithm>
#include <cstring>

#include "core/debug.h"
#include "core/dict.h"
#include "core/limits.h"
#include "core/resolve.h"
#include "core/value_access.h"
#include "core/value_text.h"
#include "fonts/encodings.h"
#include "fonts/font_tables_data.h"
#include "fonts/glyph_list.h"
#include "fonts/truetype_reader.h"

namespace varnel {

namespace {

// Pages of the symbol fonts' codes in the private use area.
bool symbol_page(int32_t start, int32_t end, int32_t& page) {
  page = start & 0xFF00;
  return page == (end & 0xFF00) && (page == 0xF000 || page == 0xF100 || page == 0xF200);
}

// A format 4 subtable's arrays.
struct FORMAT4 {
  int64_t end_codes, start_codes, deltas, range_offsets;
  int32_t segments;
};

FORMAT4 format4_at(TTSTREAM& ts, int64_t subtable) {
  tt_seek(ts, subtable + 6);
  FORMAT4 f;
  f.segments = tt_u16(ts) / 2;
  f.end_codes = subtable + 14;
  f.start_codes = f.end_codes + 2 * int64_t(f.segments) + 2;
  f.deltas = f.start_codes + 2 * int64_t(f.segments);
  f.range_offsets = f.deltas + 2 * int64_t(f.segments);
  return f;
}

int32_t seg_value(TTSTREAM& ts, int64_t array, int32_t i) {
  tt_seek(ts, array + 2 * int64_t(i));
  return tt_u16(ts);
}

// The glyph of code u inside segment i (start <= u <= end).
int32_t segment_glyph(TTSTREAM& ts, const FORMAT4& f, int32_t i, int32_t start, int32_t u) {
  const int32_t delta = seg_value(ts, f.deltas, i);
  const int32_t range = seg_value(ts, f.range_offsets, i);
  if (range == 0) return (u + delta) & 0xFFFF;
  const int32_t g =
      seg_value(ts, f.range_offsets + 2 * int64_t(i) + range + 2 * int64_t(u - start), 0);
  return g == 0 ? 0 : (g + delta) & 0xFFFF;
}

int32_t format4_lookup(TTSTREAM& ts, int64_t subtable, int32_t c) {
  const FORMAT4 f = format4_at(ts, subtable);
  for (int32_t i = 0; i < f.segments; ++i) {
    const int32_t end = seg_value(ts, f.end_codes, i);
    if (end < c) continue;
    const int32_t start = seg_value(ts, f.start_codes, i);
    if (start <= c) return segment_glyph(ts, f, i, start, c);
    int32_t page;
    if (i == 0 && c <= 255 && symbol_page(start, end, page)) {
      const int32_t u = c + page;
      return u < start || u > end ? 0 : segment_glyph(ts, f, i, start, u);
    }
    return 0;
  }
  return -1;
}

// The Unicode values of WinAnsi codes 128 to 159 (and in Windows mode dotlessi and caron).
struct WINCODE {
  int32_t unicode, code;
};
const WINCODE kWinAnsiUnicode[] = {
    {0x20AC, 128}, {0x201A, 130}, {0x0192, 131}, {0x201E, 132}, {0x2026, 133}, {0x2020, 134},
    {0x2021, 135}, {0x02C6, 136}, {0x2030, 137}, {0x0160, 138}, {0x2039, 139}, {0x0152, 140},
    {0x017D, 142}, {0x2018, 145}, {0x2019, 146}, {0x201C, 147}, {0x201D, 148}, {0x2022, 149},
    {0x2013, 150}, {0x2014, 151}, {0x02DC, 152}, {0x2122, 153}, {0x0161, 154}, {0x203A, 155},
    {0x0153, 156}, {0x017E, 158}, {0x0178, 159}};

void set_entry(int32_t* table, int32_t entries, int32_t code, int32_t glyph) {
  if (code >= 0 && code < entries) table[code] = glyph;
}

// Codes of a segment beyond the table that still matter: the WinAnsi characters.
void map_special(int32_t* table, int32_t entries, int32_t u, int32_t glyph, bool windows) {
  for (const WINCODE& w : kWinAnsiUnicode)
    if (w.unicode == u) set_entry(table, entries, w.code, glyph);
  if (windows && u == 0x0131) set_entry(table, entries, 1, glyph);
  if (windows && u == 0x02C7) set_entry(table, entries, 2, glyph);
  if (u == 0x2022) {
    for (int32_t c : {129, 141, 143, 144, 157})
      set_entry(table, entries, c, windows ? glyph : 0);
    if (windows) set_entry(table, entries, 127, glyph);
  }
}

// Where a subtable reader puts code u: inside the table (relative to the base page), among the
// WinAnsi characters beyond it, nowhere, or past the table (the rest of its range is skipped).
enum class CodeSlot { kInside, kSpecial, kSkip, kPast };

CodeSlot code_slot(int64_t u, int32_t base, int32_t entries) {
  if (u - base >= 0 && u - base < entries) return CodeSlot::kInside;
  if (base == 0 && u <= 0x2122) return CodeSlot::kSpecial;
  return u - base >= entries ? CodeSlot::kPast : CodeSlot::kSkip;
}

void store_code(int32_t* table, int32_t entries, int32_t u, int32_t base, int32_t g, bool windows) {
  if (windows && u < 32) g = 0;
  if (u - base >= 0 && u - base < entries)
    table[u - base] = g;
  else
    map_special(table, entries, u, g, windows);
}

// In Windows mode the no-break space and the soft hyphen draw as the space and the hyphen.
void finish_windows_table(int32_t* table, int32_t entries, bool windows) {
  if (windows && entries > 173) {
    table[160] = table[32];
    table[173] = table[45];
  }
}

// A format 12 subtable (segmented 32-bit coverage): groups of 12 bytes {startCharCode,
// endCharCode, startGlyphID} after a 16-byte header. Programs made for Unicode beyond the BMP
// may carry it as their only subtables.
struct FORMAT12 {
  int64_t groups_at;
  uint32_t groups;
};

// The group count is cut to the groups that lie within the program.
FORMAT12 format12_at(TTSTREAM& ts, int64_t subtable) {
  tt_seek(ts, subtable + 12);
  FORMAT12 f{subtable + 16, tt_u32(ts)};
  const int64_t room = (int64_t(ts.program.size()) - f.groups_at) / 12;
  f.groups = uint32_t(std::clamp<int64_t>(room, 0, f.groups));
  return f;
}

// Reads group i; false when it lies past the end of the program.
bool format12_group(TTSTREAM& ts, const FORMAT12& f, uint32_t i, int64_t& start, int64_t& end,
                    int64_t& glyph) {
  tt_seek(ts, f.groups_at + 12 * int64_t(i));
  if (ts.pos == 0) return false;
  start = tt_u32(ts);
  end = tt_u32(ts);
  glyph = tt_u32(ts);
  return true;
}

// The groups ascend by their start code, so a lookup searches them by halves.
int32_t format12_lookup(TTSTREAM& ts, int64_t subtable, int32_t c) {
  const FORMAT12 f = format12_at(ts, subtable);
  int64_t start, end, glyph;
  uint32_t lo = 0, hi = f.groups;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (!format12_group(ts, f, mid, start, end, glyph)) return -1;
    if (c < start)
      hi = mid;
    else if (c > end)
      lo = mid + 1;
    else
      return int32_t((glyph + (c - start)) & 0xFFFF);
  }
  return -1;
}

// The format 12 counterpart of read_cmap_format4_codes: the same base page, Windows mode and
// WinAnsi characters beyond the table.
void read_cmap_format12_codes(TTSTREAM& ts, int64_t subtable, int32_t* table, int32_t entries,
                              bool windows) {
  for (int32_t i = 0; i < entries; ++i)
    table[i] = int32_t(0x80808080u);
  const FORMAT12 f = format12_at(ts, subtable);
  int64_t start, end, glyph;
  int32_t base = 0;
  if (f.groups > 0 && format12_group(ts, f, 0, start, end, glyph) && end <= 0xFFFF) {
    int32_t page;
    if (symbol_page(int32_t(start), int32_t(end), page)) base = page;
  }
  int64_t work = 0;
  for (uint32_t i = 0; i < f.groups && work < limits::kMaxCmapWork; ++i, ++work) {
    if (!format12_group(ts, f, i, start, end, glyph)) break;
    if (start - base >= entries && start > 0x2122) break;
    for (int64_t u = start; u <= end && work < limits::kMaxCmapWork; ++u, ++work) {
      const CodeSlot slot = code_slot(u, base, entries);
      if (slot == CodeSlot::kPast) break;
      if (slot != CodeSlot::kSkip)
        store_code(table, entries, int32_t(u), base, int32_t((glyph + (u - start)) & 0xFFFF),
                   windows);
    }
  }
  finish_windows_table(table, entries, windows);
}

} // namespace

int32_t tt_cmap_lookup(TTSTREAM& ts, int32_t platform, int32_t encoding, int32_t code) {
  if (!ts.cmap) return -1;
  tt_seek(ts, ts.cmap + 2);
  const int32_t records = tt_u16(ts);
  for (int32_t r = 0; r < records; ++r) {
    tt_seek(ts, ts.cmap + 4 + int64_t(r) * 8);
    if (ts.pos == 0) break;
    const int32_t p = tt_u16(ts), e = tt_u16(ts);
    const int64_t subtable = ts.cmap + int64_t(tt_u32(ts));
    if (p != platform || e != encoding) continue;
    tt_seek(ts, subtable);
    const int32_t format = tt_u16(ts);
    int32_t g = -1;
    if (format == 0) {
      if (code <= 255 && code >= 0) {
        tt_seek(ts, subtable + 6 + code);
        g = tt_getc(ts) & 0xFF;
      }
    } else if (format == 6) {
      tt_seek(ts, subtable + 6);
      const int32_t first = tt_u16(ts), count = tt_u16(ts);
      if (code >= first && code < first + count) {
        tt_seek(ts, subtable + 10 + 2 * int64_t(code - first));
        g = tt_u16(ts);
      }
    } else if (format == 4) {
      g = format4_lookup(ts, subtable, code);
    } else if (format == 12) {
      g = format12_lookup(ts, subtable, code);
    }
    if (g >= 0 && g < ts.num_glyphs) return g;
  }
  return -1;
}

void read_cmap_format4_codes(TTSTREAM& ts, int32_t* table, int32_t entries, bool windows) {
  const int64_t subtable = ts.pos - 2; // the cursor is after the format
  for (int32_t i = 0; i < entries; ++i)
    table[i] = int32_t(0x80808080u);
  const FORMAT4 f = format4_at(ts, subtable);
  int32_t base = 0;
  if (f.segments > 0) {
    int32_t page;
    if (symbol_page(seg_value(ts, f.start_codes, 0), seg_value(ts, f.end_codes, 0), page))
      base = page;
  }
  // Codes outside the table only matter up to U+2122 (the WinAnsi characters), so a segment's
  // walk is cut there; the work of one subtable stays bounded whatever its segments claim.
  int64_t work = 0;
  for (int32_t i = 0; i < f.segments && work < limits::kMaxCmapWork; ++i) {
    const int32_t start = seg_value(ts, f.start_codes, i);
    const int32_t end = seg_value(ts, f.end_codes, i);
    if (start - base >= entries && start > 0x2122) break;
    for (int32_t u = start; u <= end && work < limits::kMaxCmapWork; ++u, ++work) {
      const CodeSlot slot = code_slot(u, base, entries);
      if (slot == CodeSlot::kPast) break;
      if (slot != CodeSlot::kSkip)
        store_code(table, entries, u, base, segment_glyph(ts, f, i, start, u), windows);
    }
  }
  finish_windows_table(table, entries, windows);
}

int32_t select_cmap_subtable(TTSTREAM& ts, int32_t* table, int32_t platform, int32_t entries) {
  ts.cmap_count = 0;
  if (!ts.cmap) return 0;
  tt_seek(ts, ts.cmap + 2);
  const int32_t records = tt_u16(ts);
  ts.cmap_count = records;
  for (int32_t i = 0; i < entries; ++i)
    table[i] = -1;
  bool symbol = false;
  int32_t last_read = 0; // platform of the last subtable read
  bool read_any = false;
  bool read_roman = false; // a (1, 0) subtable was read
  int32_t best_rank = 0;
  // A symbolic font whose cmap has only Unicode-platform subtables is drawn through them by
  // viewers: with P = -1 a second round reads those when the first read none.
  for (int32_t round = 0; round < 2 && !read_any; ++round) {
    if (round == 1 && platform != -1) break;
    for (int32_t r = 0; r < records; ++r) {
      tt_seek(ts, ts.cmap + 4 + int64_t(r) * 8);
      if (ts.pos == 0) break;
      const int32_t p = tt_u16(ts), e = tt_u16(ts);
      const int64_t subtable = ts.cmap + int64_t(tt_u32(ts));
      if (p == 3 && e == 0) symbol = true;
      if (round == 1 ? p != 0
                     : !(p == 1 || (p == 3 && e != 0) || (p == 3 && e == 0 && platform == -1)))
        continue;
      // A symbolic font's codes are drawn through (3, 0), else (1, 0), before any other
      // subtable: with P = -1 a later subtable does not replace one of those.
      const int32_t rank = p == 3 && e == 0 ? 2 : p == 1 && e == 0 ? 1 : 0;
      if (platform == -1 && rank < best_rank) continue;
      // Mac codes are Mac Roman codes: the first (1, 0) subtable serves (later ones are for
      // other languages), one of another script (Cyrillic, Central European, ...) only when
      // nothing else was read.
      const bool other_mac = p == 1 && e != 0;
      if (p == 1 && (read_roman || (other_mac && read_any))) continue;
      tt_seek(ts, subtable);
      const int32_t format = tt_u16(ts);
      if (format == 0) {
        for (int32_t i = 0; i < entries; ++i)
          table[i] = 0;
        tt_seek(ts, subtable + 6);
        for (int32_t i = 0; i < 256 && i < entries; ++i)
          table[i] = tt_getc(ts) & 0xFF;
      } else if (format == 4) {
        read_cmap_format4_codes(ts, table, entries, platform == 3);
      } else if (format == 12) {
        read_cmap_format12_codes(ts, subtable, table, entries, platform == 3);
      } else if (format == 6) {
        tt_seek(ts, subtable + 6);
        const int32_t first = tt_u16(ts), count = tt_u16(ts);
        for (int32_t i = 0; i < 256 && i < entries; ++i) {
          int32_t g = 0;
          if (i >= first && i < first + count) {
            tt_seek(ts, subtable + 10 + 2 * int64_t(i - first));
            g = tt_u16(ts);
          }
          table[i] = g >= ts.num_glyphs ? 0 : g;
        }
      } else {
        continue;
      }
      last_read = p;
      read_any = true;
      read_roman = read_roman || (p == 1 && e == 0);
      best_rank = std::max(best_rank, rank);
      if (p == platform && !other_mac) break;
    }
  }
  if (last_read == 1 && platform == 3 && !symbol && entries >= 256) {
    int32_t mac[256];
    std::memcpy(mac, table, sizeof mac);
    for (int32_t c = 0; c < 256; ++c) {
      const int32_t m = win_to_mac_code(c);
      table[c] = m == kNoMacCode ? -1 : mac[m];
    }
  }
  if (platform == 1 && entries >= 256) {
    if (last_read == 3) {
      int32_t flags = 0;
      for (int32_t c = 0; c < 256; ++c) {
        const char* n = kMacRomanEncoding[c];
        table[c] = std::strcmp(n, ".notdef") == 0 ? -1 : tt_glyph_of_name(ts, n, flags);
      }
    }
    for (int32_t c = 0; c < 256; ++c)
      if (is_mac_undefined_code(c)) table[c] = table[0];
    if (last_read == 1) {
      table[202] = table[0];
      table[219] = 0;
    }
  }
  return platform == -1 && symbol ? records + 0x100 : records;
}

int32_t read_tt_cmap(TTSTREAM& ts, int32_t table[256], const PDFVALUE& font, int32_t strict) {
  for (int32_t c = 0; c < 256; ++c)
    table[c] = 0;
  int32_t flags_value = 0;
  value_as_int(dict_get(dict_get(font, N_FontDescriptor), N_Flags), flags_value);
  const bool trace = debug_bit(0x400);
  int32_t result = 0;
  if (!(flags_value & 32)) {
    const int32_t r = select_cmap_subtable(ts, table, -1, 256);
    const bool symbol_subtable = r - ts.cmap_count == 0x100;
    if (!strict && symbol_subtable) ts.cmap_count = 1;
    if (ts.cmap_count != 1) {
      result |= 4;
      if (trace) debug_print("SYMBOLIC ncmaps: %d\n", ts.cmap_count);
    }
    if (result && trace) debug_print("TTLOAD: needs CID conversion\n");
    return result;
  }
  Value encoding = dict_get(font, N_Encoding);
  if (trace) debug_print("TrueType Encoding: %s\n", value_to_text(encoding));
  Value base = encoding_base(encoding);
  const int32_t base_id = name_id(base);
  const bool standard_base = base_id == N_MacRomanEncoding || base_id == N_WinAnsiEncoding;
  const bool is_dict = resolved_type(encoding) == PDF_DICT;
  if (strict && is_dict && standard_base) {
    Value diffs = dict_get(encoding, N_Differences);
    if (resolve_ref(diffs) == PDF_ARRAY)
      result |= 4;
    else {
      Value f(font);
      dict_put(f, N_Encoding, base);
    }
  }
  if (!standard_base && strict) result |= 4;
  const int32_t records =
      select_cmap_subtable(ts, table, base_id == N_MacRomanEncoding ? 1 : 3, 256);
  int32_t flags = 0;
  if (records == 0) {
    // Without a cmap the codes reach the glyphs by the names of the font's own base encoding
    // (through post), as viewers draw them: StandardEncoding names would lose a WinAnsi font's
    // codes 128 to 159 and give others the glyphs of other names.
    const char* const* names = encoding_base_names(encoding);
    for (int32_t c = 0; c < 256; ++c)
      if (std::strcmp(names[c], ".notdef") != 0) table[c] = tt_glyph_of_name(ts, names[c], flags);
  }
  if (is_dict && resolved_type(dict_get(encoding, N_Differences)) == PDF_ARRAY) {
    if (name_id(dict_get(font, N_BaseFont)) == N_Symbol) {
      if (trace) debug_print("Type 1 Symbol font\n");
      flags |= 2;
    }
    walk_differences(encoding, [&](int32_t code, const PDFNAME* name) {
      const char* text = name_record_text(name);
      const int32_t glyph = tt_glyph_of_name(ts, text, flags);
      // A name outside the glyph list that the program does not know leaves the code the
      // glyph its cmap gives, as viewers draw it (glyph 0 would show a box in its place).
      if (glyph >= 0 || glyph_name_to_unicode(text) >= 0) table[code] = glyph;
    });
    result |= flags & 3;
    if (result && trace) debug_print("TTLOAD: needs CID conversion\n");
  } else {
    result |= flags & 3;
  }
  return result;
}

} // namespace varnel

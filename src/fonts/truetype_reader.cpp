/*
 * Pulls glyph counts, advance widths, contour counts and glyph names out of the raw bytes of a
 * TrueType program and stores a width per character code or CID in the font's usage record. The
 * directory is read first, because the later steps depend on the table offsets, lengths and header
 * fields it leaves in TTSTREAM. Post names follow, then the widths, then an optional contour pass
 * over the glyphs just measured. The helpers share one cursor, so code that calls another reader
 * must seek again before it reads on. Missing required tables raise INVALIDFONT, whereas a glyph
 * that cannot be located counts as having no outline.
 */
#include "fonts/truetype_reader.h"

#include <cstring>

#include "core/checked.h"
#include "core/debug.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/filter.h"
#include "core/limits.h"
#include "core/resolve.h"
#include "core/stream_open.h"
#include "core/value_access.h"
#include "fonts/cid_conversion.h"
#include "fonts/cidset.h"
#include "fonts/encodings.h"
#include "fonts/font_services.h"
#include "fonts/font_usage.h"
#include "fonts/glyph_list.h"
#include "fonts/program_bytes.h"

namespace varnel {

// ---- Cursor ---------------------------------------------------------------------------------

void tt_seek(TTSTREAM& ts, int64_t offset) {
  // An offset equal to the size is accepted and the next read yields -1; negative offsets go to
  // the start like those beyond the end.
  ts.pos = offset > 0 && offset <= int64_t(ts.program.size()) ? offset : 0;
}

int tt_getc(TTSTREAM& ts) {
  if (ts.pos >= int64_t(ts.program.size())) return -1;
  return ts.program[size_t(ts.pos++)];
}

int32_t tt_u16(TTSTREAM& ts) {
  // The high byte is fetched in its own statement because C++ leaves the evaluation order of the
  // two operands of | open. The mask turns the -1 of a read past the end into 0xFF, so a wholly
  // missing value reads as 0xFFFF.
  const int b0 = tt_getc(ts) & 0xFF;
  return b0 << 8 | (tt_getc(ts) & 0xFF);
}

uint32_t tt_u32(TTSTREAM& ts) {
  const uint32_t hi = uint32_t(tt_u16(ts));
  return hi << 16 | uint32_t(tt_u16(ts));
}

namespace {

// The casts sign-extend: bytes FF FF give -1, the contour count that marks a composite glyph.
int32_t s16(TTSTREAM& ts) { return int16_t(uint16_t(tt_u16(ts))); }

int32_t u16_at(TTSTREAM& ts, int64_t offset) {
  tt_seek(ts, offset);
  return tt_u16(ts);
}

// The table's bytes [offset, offset + n) lie inside it.
bool within(int64_t table_length, int64_t offset, int64_t n) {
  return offset >= 0 && offset + n <= table_length;
}

bool key_asked(const PDFVALUE& key) { return name_id(key) == N_CIDSet; }

// Start and end of a glyph in glyf, or false when it cannot be located.
bool locate_glyph(TTSTREAM& ts, int32_t g, int64_t& start, int64_t& end) {
  if (!ts.glyf || !ts.loca) throw_invalidfont();
  if (g < 0) return false;
  const int64_t entry = ts.short_loca ? 2 : 4;
  // Entry g + 1 gives the end of glyph g, so that entry must fit too. With short entries, glyph 3
  // uses bytes 6 to 9 and loca must hold at least 10 bytes.
  if (!within(ts.loca_length, (int64_t(g) + 1) * entry, entry)) return false;
  tt_seek(ts, ts.loca + int64_t(g) * entry);
  if (ts.short_loca) {
    // Short entries store half the byte offset: a stored 0x0050 means byte 160 of glyf.
    start = int64_t(tt_u16(ts)) * 2;
    end = int64_t(tt_u16(ts)) * 2;
  } else {
    start = int64_t(int32_t(tt_u32(ts)));
    end = int64_t(int32_t(tt_u32(ts)));
  }
  // Equal offsets mean a glyph without outline, such as a space. The 10 bytes are the glyph
  // header, which callers read without a further check. An end below the start still passes, so
  // callers must not assume that end is the larger.
  return start >= 0 && start != end && start + 10 <= ts.glyf_length;
}

} // namespace

// ---- Directory ------------------------------------------------------------------------------

int64_t tt_find_table(TTSTREAM& ts, const char tag[4], int64_t* length) {
  const uint32_t want = uint32_t(uint8_t(tag[0])) << 24 | uint32_t(uint8_t(tag[1])) << 16 |
                        uint32_t(uint8_t(tag[2])) << 8 | uint8_t(tag[3]);
  ts.examined = 0;
  for (int32_t k = 0; k < ts.num_tables; ++k) {
    // The search begins after the last match and wraps round: with 5 tables and last_record 2 it
    // visits 3, 4, 0, 1, 2. Lookups made in tag order over a sorted directory therefore hit
    // quickly. With no tables the loop body never runs, so the modulo never divides by zero.
    const int32_t r = (ts.last_record + 1 + k) % ts.num_tables;
    ++ts.examined;
    tt_seek(ts, ts.first_record + int64_t(r) * 16);
    const uint32_t t = tt_u32(ts);
    // Skips the checksum, which lies between the tag and the offset.
    tt_u32(ts);
    const int64_t offset = tt_u32(ts), len = tt_u32(ts);
    if (t != want) continue;
    ts.last_record = r;
    if (length) *length = len;
    return offset;
  }
  if (length) *length = 0;
  return 0;
}

void read_tt_directory(TTSTREAM& ts) {
  tt_seek(ts, 0);
  int64_t face = 0;
  if (tt_u32(ts) == 0x74746366u) { // "ttcf": the first face's directory
    tt_seek(ts, 12);
    face = tt_u32(ts);
  }
  tt_seek(ts, face + 4);
  // A face offset beyond the program would send the cursor back to the start and read a false
  // count; zero tables makes the check for required tables below fail instead.
  ts.num_tables = face + 4 <= int64_t(ts.program.size()) ? tt_u16(ts) : 0;
  ts.first_record = face + 12;
  ts.last_record = -1;
  ts.os2 = tt_find_table(ts, "OS/2");
  ts.cmap = tt_find_table(ts, "cmap");
  ts.glyf = tt_find_table(ts, "glyf", &ts.glyf_length);
  ts.head = tt_find_table(ts, "head");
  ts.hhea = tt_find_table(ts, "hhea");
  ts.hmtx = tt_find_table(ts, "hmtx", &ts.hmtx_length);
  ts.loca = tt_find_table(ts, "loca", &ts.loca_length);
  ts.maxp = tt_find_table(ts, "maxp");
  ts.post = tt_find_table(ts, "post");
  // The absence of glyf and loca is tolerated here; locate_glyph and tt_glyph_contours raise the
  // error once a glyph is examined.
  if (!ts.head || !ts.hhea || !ts.hmtx || !ts.maxp) {
    if (debug_bit(0x400)) {
      if (!ts.head) debug_print("head table missing\n");
      if (!ts.hhea) debug_print("hhea table missing\n");
      if (!ts.hmtx) debug_print("hmtx table missing\n");
      if (!ts.maxp) debug_print("maxp table missing\n");
    }
    throw_invalidfont();
  }
  ts.num_glyphs = u16_at(ts, ts.maxp + 4);
  ts.units_per_em = u16_at(ts, ts.head + 18);
  ts.num_hmetrics = u16_at(ts, ts.hhea + 34);
  ts.scale = 1000.0 / ts.units_per_em;
  tt_seek(ts, ts.head + 50);
  ts.short_loca = s16(ts) == 0;
  // Needs num_glyphs, and clears counts left by a program read earlier into the same TTSTREAM.
  ts.contour_memo.assign(size_t(ts.num_glyphs), -1);
}

// ---- Widths and contours --------------------------------------------------------------------

double tt_glyph_width(TTSTREAM& ts, int32_t glyph) {
  double width = 0;
  int32_t g = glyph;
  // A USE_MY_METRICS chain: at most kMaxCompositeNesting levels; a glyph met again ends it.
  int32_t visited[limits::kMaxCompositeNesting + 1];
  for (int32_t level = 0; level <= limits::kMaxCompositeNesting; ++level) {
    for (int32_t k = 0; k < level; ++k)
      if (visited[k] == g) return width;
    visited[level] = g;
    // Glyphs past the last full metric share its advance: with 3 metrics, glyph 7 reads entry 2 at
    // byte 8. A metric count of 0 gives entry -4, which within() rejects, leaving the width 0.
    const int64_t entry = int64_t(std::min(g, ts.num_hmetrics - 1)) * 4;
    width = 0;
    if (within(ts.hmtx_length, entry, 4)) width = u16_at(ts, ts.hmtx + entry);
    int64_t start, end;
    // The advance is already set at this point, so a glyph without outline keeps its hmtx width.
    if (!locate_glyph(ts, g, start, end)) return width;
    tt_seek(ts, ts.glyf + start);
    if (s16(ts) != -1) return width;
    tt_seek(ts, ts.glyf + start + 10);
    const int32_t flags = tt_u16(ts);
    const int32_t component = tt_u16(ts);
    // Flag 0x0200 is USE_MY_METRICS. Without it the composite's own advance stands; with it the
    // loop repeats for the component, whose advance replaces this one.
    if (!(flags & 0x0200)) return width;
    g = component;
  }
  return width;
}

namespace {

int32_t count_contours(TTSTREAM& ts, int32_t g, int32_t depth) {
  // Glyph ids outside the program count 0; every other glyph is counted once.
  if (g < 0 || g >= ts.num_glyphs) return 0;
  const int32_t known = ts.contour_memo[size_t(g)];
  if (known >= 0) return known;
  if (known == -2) return 0; // a cycle through this glyph
  int64_t start, end;
  if (!locate_glyph(ts, g, start, end)) return 0;
  // Marked before the components are followed, so that a component leading back here returns 0
  // instead of recursing without end.
  ts.contour_memo[size_t(g)] = -2;
  tt_seek(ts, ts.glyf + start);
  int64_t total = s16(ts);
  if (total == -1) {
    total = 0;
    // The end from loca may lie below the start or beyond glyf, so the limit is at least the end
    // of the glyph header and at most the end of the table.
    const int64_t limit = std::min(ts.glyf + std::max(end, start + 10), ts.glyf + ts.glyf_length);
    int64_t p = ts.glyf + start + 10;
    for (;;) {
      if (p + 4 > limit) break;
      // The recursive call below moves the shared cursor, so each component record is reached
      // through p, not by reading on.
      tt_seek(ts, p);
      const int32_t flags = tt_u16(ts);
      const int32_t component = tt_u16(ts);
      // Record size is 4 bytes for flags and glyph id, 4 or 2 for the arguments, plus an optional
      // scale of 2, 4 or 8. Flags 0x0029 give 4 + 4 + 2 = 10 bytes.
      p += 4 + ((flags & 0x0001) ? 4 : 2);
      if (flags & 0x0008)
        p += 2;
      else if (flags & 0x0040)
        p += 4;
      else if (flags & 0x0080)
        p += 8;
      if (depth < limits::kMaxCompositeNesting) total += count_contours(ts, component, depth + 1);
      // The result is 0 above this bound anyway, so further components need no counting.
      if (total > 256) break;
      if (!(flags & 0x0020)) break;
    }
  }
  const int32_t result = total > 256 || total < 0 ? 0 : int32_t(total);
  ts.contour_memo[size_t(g)] = result;
  return result;
}

} // namespace

int32_t tt_glyph_contours(TTSTREAM& ts, int32_t glyph) {
  // Checked here because count_contours returns 0 for a glyph id outside the program before it
  // looks at either table.
  if (!ts.glyf || !ts.loca) throw_invalidfont();
  return count_contours(ts, glyph, 0);
}

// ---- post names -----------------------------------------------------------------------------

void prepare_post_names(TTSTREAM& ts) {
  ts.post_highest_index = 0;
  ts.post_names_pos = 0;
  ts.post_name_index.clear();
  ts.post_names.clear();
  ts.post_names_cut = false;
  if (!ts.post) return;
  tt_seek(ts, ts.post);
  // The second read also requires the table's glyph count to match maxp, since the index array
  // that follows is sized by num_glyphs.
  if (tt_u32(ts) != 0x00020000u || u16_at(ts, ts.post + 32) != ts.num_glyphs) return;
  tt_seek(ts, ts.post + 34);
  ts.post_name_index.resize(size_t(ts.num_glyphs));
  for (int32_t g = 0; g < ts.num_glyphs; ++g) {
    int32_t index = tt_u16(ts);
    // Index 0 is .notdef in the standard Macintosh order, so an out-of-range index falls back to
    // that name.
    if (index >= ts.num_glyphs + 258) index = 0;
    ts.post_name_index[size_t(g)] = uint16_t(index);
    if (index > ts.post_highest_index) ts.post_highest_index = index;
  }
  // The names start right after the index array. A non-zero position is also what tells
  // tt_glyph_of_name that the post data can be used.
  ts.post_names_pos = ts.pos;
  // The font's own names, 258 up to the highest index; a length above 127 ends them.
  for (int32_t i = 258; i <= ts.post_highest_index; ++i) {
    const int len = tt_getc(ts);
    if (len < 0 || len > 127) {
      ts.post_names_cut = true;
      break;
    }
    std::string name;
    for (int k = 0; k < len; ++k)
      name += char(tt_getc(ts) & 0xFF);
    ts.post_names.push_back(std::move(name));
  }
}

int32_t tt_glyph_of_name(TTSTREAM& ts, const char* name, int32_t& flags) {
  std::string n = name ? name : "";
  // The Symbol font skips the cmap and is matched by post names alone. As .notdef has become
  // "space" here, the glyph 0 fallback at the end no longer applies to it.
  if (flags & 2) {
    if (n == ".notdef") n = "space";
    if (n == "apple") n = "dummy";
    flags |= 1;
  } else {
    // Lookups go from the Unicode cmap to the Mac Roman cmap, then to the uniXXXX value, and last
    // to the post names; the first hit wins.
    const int32_t u = glyph_name_to_unicode(n.c_str());
    if (u >= 0) {
      const int32_t g = tt_cmap_lookup(ts, 3, 1, u);
      if (g >= 0) return g;
    }
    const int32_t mac = mac_roman_code(n.c_str());
    if (mac >= 0) {
      const int32_t g = tt_cmap_lookup(ts, 1, 0, mac);
      if (g >= 0) return g;
    }
    if (u < 0 && mac < 0) flags |= 1;
    // A "uniXXXX" name shows the glyph of its Unicode value, as viewers draw it; the font
    // still counts as one with an unlisted name.
    const int32_t uni = u < 0 ? uni_name_value(n.c_str()) : -1;
    if (uni >= 0) {
      const int32_t g = tt_cmap_lookup(ts, 3, 1, uni);
      if (g >= 0) return g;
    }
  }
  if (ts.post_names_pos) {
    int32_t index = -1;
    for (size_t i = 0; i < ts.post_names.size(); ++i)
      if (ts.post_names[i] == n) {
        // Own names are numbered after the 258 standard ones, so post_names[2] has index 260.
        index = int32_t(258 + i);
        break;
      }
    // After a cut list the standard names are not tried, leaving just the font's own names read
    // before the cut.
    if (index < 0 && !ts.post_names_cut) index = mac_glyph_name_index(n.c_str());
    if (index >= 0)
      for (size_t g = 0; g < ts.post_name_index.size(); ++g)
        if (ts.post_name_index[g] == index) return int32_t(g);
  }
  return n == ".notdef" ? 0 : -1;
}

int32_t tt_find_postscript_name(TTSTREAM& ts, int32_t unicode) {
  const int64_t name = tt_find_table(ts, "name");
  if (!name) return 0;
  tt_seek(ts, name + 2);
  const int32_t count = tt_u16(ts);
  const int32_t strings = tt_u16(ts);
  for (int32_t i = 0; i < count; ++i) {
    tt_seek(ts, name + 6 + int64_t(i) * 12);
    // tt_seek returns to 0 for a record beyond the end, and no real record can lie there, so this
    // stops a count larger than the data.
    if (ts.pos == 0) break;
    const int32_t platform = tt_u16(ts), encoding = tt_u16(ts);
    tt_u16(ts); // language
    const int32_t id = tt_u16(ts), length = tt_u16(ts), offset = tt_u16(ts);
    if (id != 6) continue;
    const bool is_unicode =
        (platform == 3 && (encoding == 1 || encoding == 10)) || (platform == 0 && encoding == 3);
    if (is_unicode != (unicode != 0)) continue;
    // String offsets count from the storage area, itself relative to the table. The cursor stays
    // on the first byte for the caller to read.
    tt_seek(ts, name + strings + offset);
    return length;
  }
  return 0;
}

// ---- CIDSet ---------------------------------------------------------------------------------

bool read_cidtogid_map(const PDFVALUE& font, std::vector<int32_t>& glyphs) {
  Value map = dict_get(font, N_CIDToGIDMap);
  // A map given as a name, such as Identity, has no stream and yields false.
  if (resolve_ref(map) != PDF_DICT || !map->u.dict->stream) return false;
  FilterPtr<> in(open_stream(map, 1));
  if (!in) return false;
  uint8_t pair[2];
  // Glyph ids are big-endian pairs, so bytes 00 24 give glyph 36; a lone last byte is dropped.
  while (glyphs.size() < 65536 && in->read(pair, 2) == 2)
    glyphs.push_back(pair[0] << 8 | pair[1]);
  return true;
}

void write_tt_cidset(TTSTREAM& ts, const PDFVALUE& font, PDFDOC& doc) {
  std::vector<int32_t> glyphs;
  std::vector<uint8_t> bits;
  auto set = [&](int32_t cid) {
    if (bits.size() <= size_t(cid >> 3)) bits.resize(size_t(cid >> 3) + 1, 0);
    // The highest bit stands for the lowest CID: CID 10 sets 0x20 in byte 1.
    bits[size_t(cid >> 3)] |= uint8_t(0x80 >> (cid & 7));
  };
  if (read_cidtogid_map(font, glyphs)) {
    for (size_t cid = 0; cid < glyphs.size(); ++cid)
      if (glyphs[cid] != 0 && glyphs[cid] < ts.num_glyphs) set(int32_t(cid));
  } else {
    if (debug_bit(0x400)) debug_print("TTFPARSE: CIDFontType2, no CIDToGIDMap\n");
    for (int32_t cid = 0; cid < ts.num_glyphs; ++cid)
      set(cid);
  }
  put_cidset_stream(doc, font, bits.data(), int32_t(bits.size()));
}

// ---- The reader -----------------------------------------------------------------------------

namespace {

// Where nothing reads the widths and the program has glyf and loca (no glyph measured can
// fail then), reading the cmap and measuring is left out: reads what that reading reads of the
// font, in its order (the CIDToGIDMap of a CID font; a fault there fails the read as before),
// gives the record its empty width map and its pending CIDToGIDMap mark, and returns true.
bool skip_widths(TTSTREAM& ts, const PDFVALUE& font, FONTUSAGE& usage) {
  const int32_t sub = name_id(dict_get(font, N_Subtype));
  if (sub == N_CIDFontType2 || sub == N_CIDFontType0) {
    ts.cmap_count = 1;
    std::vector<int32_t> map;
    if (!read_cidtogid_map(font, map) && name_id(dict_get(font, N_CIDToGIDMap)) != N_Identity)
      usage.cidtogid_pending = 1;
    codemap_reset(usage.widths, kNoWidth);
    return true;
  }
  int32_t flags = 0;
  value_as_int(dict_get(dict_get(font, N_FontDescriptor), N_Flags), flags);
  // Bit 32 is the Nonsymbolic flag of a PDF font descriptor.
  if (flags & 32) {
    Value encoding = dict_get(font, N_Encoding);
    name_id(encoding_base(encoding));
    if (resolved_type(encoding) == PDF_DICT &&
        resolved_type(dict_get(encoding, N_Differences)) == PDF_ARRAY) {
      name_id(dict_get(font, N_BaseFont));
      walk_differences(encoding, [](int32_t, const PDFNAME*) {});
    }
  }
  codemap_reset(usage.widths, kNoWidth);
  return true;
}

} // namespace

void read_truetype_font(TTSTREAM& ts, FILTER& program, const PDFVALUE& font, FONTUSAGE& usage,
                        PDFDOC& doc, const PDFVALUE& write_key, const PDFVALUE& check_key,
                        int32_t strict_cmap) {
  ts.program.clear();
  read_program_bytes(program, ts.program);
  read_truetype_program(ts, font, usage, doc, write_key, check_key, strict_cmap);
}

void read_truetype_program(TTSTREAM& ts, const PDFVALUE& font, FONTUSAGE& usage, PDFDOC& doc,
                           const PDFVALUE& write_key, const PDFVALUE& check_key,
                           int32_t strict_cmap) {
  read_tt_directory(ts);
  // Both tables are required because measuring a glyph without them raises INVALIDFONT; a program
  // lacking either must take the full path so that error still appears.
  if (font_data_unread(doc) && ts.glyf && ts.loca && skip_widths(ts, font, usage)) return;
  // Must run before any name lookup through tt_glyph_of_name, which reads the lists filled here.
  prepare_post_names(ts);
  codemap_reset(usage.widths, kNoWidth);
  const bool trace = debug_bit(0x400);
  if (trace) debug_print("Number of Glyphs: %d\n", ts.num_glyphs);

  std::vector<std::pair<int32_t, int32_t>> measured; // (code or CID, glyph)
  // Returns the width in thousandths of an em, rounded by adding 0.5, with the raw font units for
  // the trace. At 2048 units per em, 1229 becomes 600.1 and is stored as 600.
  auto width_of = [&](int32_t g) {
    const double w = tt_glyph_width(ts, g);
    return std::make_pair(truncate_real_to_i32(w * ts.scale + 0.5), w);
  };

  Value subtype = dict_get(font, N_Subtype);
  const int32_t sub = name_id(subtype);
  if (sub == N_CIDFontType2 || sub == N_CIDFontType0) {
    ts.cmap_count = 1;
    if (key_asked(check_key)) load_cidset_check(usage, font, ts.num_glyphs);
    std::vector<int32_t> map;
    if (read_cidtogid_map(font, map)) {
      if (!usage.cidset_check && (doc.targets.pdfx4_family || doc.targets.pdfa2plus))
        cidset_store_all(*load_cidset_check(usage, font, ts.num_glyphs));
      if (trace) debug_print("TTFPARSE: CIDFontType2, with CIDToGIDMap\n");
      for (size_t i = 0; i < map.size(); ++i) {
        const int32_t g = map[i], cid = int32_t(i);
        // Such a CID keeps the kNoWidth default and does not extend the size of the CIDSet check.
        if (g >= ts.num_glyphs) continue;
        auto [stored, w] = width_of(g);
        codemap_set(usage.widths, cid, stored);
        if (trace) debug_print("%04X %d => %04X %d => %d (%g)\n", cid, cid, g, g, stored, w);
        if (CIDSETCHECK* c = usage.cidset_check) {
          codemap_set(c->cid_map, cid, g);
          // Size ends up at least one more than the highest CID with a valid glyph.
          if (c->size < cid + 1) c->size = cid + 1;
        }
        measured.emplace_back(cid, g);
      }
    } else {
      if (trace) debug_print("TTFPARSE: CIDFontType2, no CIDToGIDMap\n");
      if (name_id(dict_get(font, N_CIDToGIDMap)) != N_Identity) usage.cidtogid_pending = 1;
      if (usage.cidset_check) codemap_free(usage.cidset_check->cid_map);
      // Without a map stream the CID is taken as the glyph id itself.
      for (int32_t g = 0; g < ts.num_glyphs; ++g) {
        auto [stored, w] = width_of(g);
        codemap_set(usage.widths, g, stored);
        if (trace) debug_print("%04X %d => %d (%g)\n", g, g, stored, w);
        measured.emplace_back(g, g);
      }
    }
    if (key_asked(write_key)) write_tt_cidset(ts, font, doc);
  } else {
    int32_t table[256];
    const int32_t convert = read_tt_cmap(ts, table, font, strict_cmap);
    if ((convert && (strict_cmap || doc.targets.pdfa)) || doc.options.subset_fonts)
      register_cid_conversion(doc, table, font);
    for (int32_t c = 0; c < 256; ++c) {
      const int32_t g = table[c];
      // A negative entry is a code without a glyph; its width stays kNoWidth.
      if (g < 0) continue;
      auto [stored, w] = width_of(g);
      codemap_set(usage.widths, c, stored);
      if (trace) debug_print("%02X => %04X %d => %d (%g)\n", c, g, g, stored, w);
      measured.emplace_back(c, g);
    }
  }
  if (doc.targets.content_only) {
    for (const auto& [key, g] : measured) {
      const int32_t n = tt_glyph_contours(ts, g);
      // Blank glyphs, and those whose count came back 0 for cycles or for more than 256 contours,
      // leave their code or CID unmarked.
      if (n < 1) continue;
      if (trace) debug_print("  %d contours\n", n);
      bitset_set(usage.unicode_checked, key);
    }
  }
}

} // namespace varnel

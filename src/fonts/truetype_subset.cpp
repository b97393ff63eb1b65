// TrueType subsetting: the glyph ids each embedded FontFile2 program shows are gathered from
// the font-usage table, and every program of a CID TrueType font is rewritten keeping its glyph
// ids, with only the glyphs used (and their components) in a rebuilt glyf and loca, nine
// copied tables and a new directory with its checksums.
#include "fonts/truetype_subset.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "core/debug.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/memstream.h"
#include "core/names.h"
#include "core/object_load.h"
#include "core/resolve.h"
#include "core/stream_open.h"
#include "core/value_access.h"
#include "core/xref.h"
#include "fonts/cmap.h"
#include "fonts/font_loading.h"
#include "fonts/font_services.h"
#include "fonts/font_state.h"
#include "fonts/font_usage.h"
#include "fonts/program_bytes.h"
#include "fonts/truetype_reader.h"
#include "fonts/valuemap.h"
#include "pdfa/fix_gate.h"

namespace varnel {

namespace {

uint32_t get_be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint32_t get_be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
void put_be32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
void put_be16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
void append_be32(std::vector<uint8_t>& out, uint32_t v) {
  const size_t at = out.size();
  out.resize(at + 4);
  put_be32(out.data() + at, v);
}
void append_be16(std::vector<uint8_t>& out, uint32_t v) {
  const size_t at = out.size();
  out.resize(at + 2);
  put_be16(out.data() + at, v);
}

constexpr uint32_t tag_of(const char t[5]) {
  return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 |
         uint32_t(uint8_t(t[2])) << 8 | uint8_t(t[3]);
}

// The output order of the tables that may reach a written program.
constexpr uint32_t kTableOrder[25] = {
    tag_of("head"), tag_of("hhea"), tag_of("maxp"), tag_of("OS/2"), tag_of("gasp"),
    tag_of("name"), tag_of("cmap"), tag_of("loca"), tag_of("CFF "), tag_of("VORG"),
    tag_of("LTSH"), tag_of("VDMX"), tag_of("prep"), tag_of("fpgm"), tag_of("cvt "),
    tag_of("hmtx"), tag_of("hdmx"), tag_of("glyf"), tag_of("post"), tag_of("GSUB"),
    tag_of("GPOS"), tag_of("BASE"), tag_of("vhea"), tag_of("vmtx"), tag_of("DSIG")};

// The tables copied from the source program into a subset.
constexpr uint32_t kCopiedTables[9] = {tag_of("OS/2"), tag_of("cvt "), tag_of("fpgm"),
                                       tag_of("head"), tag_of("hhea"), tag_of("hmtx"),
                                       tag_of("maxp"), tag_of("name"), tag_of("prep")};

// A depth-first walk of composite glyphs goes this many components deep; deeper components
// are left to the next closure pass.
constexpr int kMaxComponentDepth = 16;

// How far a glyph's data may run past the end of glyf: the table's padding to 4 bytes.
constexpr int64_t kGlyfSlack = 3;

int table_place(uint32_t tag) {
  for (int i = 0; i < 25; ++i)
    if (kTableOrder[i] == tag) return i;
  return 25;
}

void add_table(TTSUBSET& sub, uint32_t tag, uint8_t* bytes, uint32_t length) {
  for (TTSUBSETTABLE& t : sub.tables)
    if (t.tag == tag) {
      t = TTSUBSETTABLE{tag, 0, 0, length, bytes};
      return;
    }
  sub.tables.push_back(TTSUBSETTABLE{tag, 0, 0, length, bytes});
}

TTSUBSETTABLE* find_table(TTSUBSET& sub, uint32_t tag) {
  for (TTSUBSETTABLE& t : sub.tables)
    if (t.tag == tag) return &t;
  return nullptr;
}

// Start and end of glyph g in the source glyf; false when its loca entries do not both lie in
// loca, it is empty, or its first 10 bytes do not lie in glyf.
bool locate(const TTGLYPHREADER& r, int32_t g, int64_t& start, int64_t& end) {
  if (!r.loca || g < 0) return false;
  const int64_t entry = r.short_loca ? 2 : 4;
  if ((int64_t(g) + 2) * entry > r.loca_length) return false;
  const uint8_t* p = r.loca + int64_t(g) * entry;
  if (r.short_loca) {
    start = int64_t(get_be16(p)) * 2;
    end = int64_t(get_be16(p + 2)) * 2;
  } else {
    start = int64_t(int32_t(get_be32(p)));
    end = int64_t(int32_t(get_be32(p + 4)));
  }
  return start >= 0 && start < end && start + 10 <= r.glyf_length;
}

struct CLOSURE {
  TTGLYPHREADER& reader;
  std::vector<uint8_t> examined; // one byte per glyph: its components have been set
};

void examine_glyph(CLOSURE& c, int32_t g, int depth) {
  TTGLYPHREADER& r = c.reader;
  if (depth > kMaxComponentDepth) return; // examined in a later pass
  c.examined[size_t(g)] = 1;
  int64_t start, end;
  if (!locate(r, g, start, end)) return;
  const uint8_t* glyf = r.glyf;
  const int64_t stop = std::min(end, r.glyf_length);
  if (int16_t(get_be16(glyf + start)) != -1) return; // a simple glyph
  ++r.composites;
  int64_t at = start + 10;
  uint32_t flags;
  do {
    if (at + 4 > stop) break;
    flags = get_be16(glyf + at);
    const int32_t component = int32_t(get_be16(glyf + at + 2));
    at += 4 + ((flags & 0x0001) ? 4 : 2);
    if (flags & 0x0008)
      at += 2;
    else if (flags & 0x0040)
      at += 4;
    else if (flags & 0x0080)
      at += 8;
    if (component < r.num_glyphs && !glyphset_has(*r.set, component)) {
      glyphset_add(*r.set, component);
      ++r.added;
      if (depth < kMaxComponentDepth) examine_glyph(c, component, depth + 1);
    }
  } while ((flags & 0x0020) && at < stop);
}

// Adds the components of every composite glyph in the set, until a pass adds none.
void close_over_components(TTGLYPHREADER& r) {
  CLOSURE c{r, std::vector<uint8_t>(size_t(std::max(r.num_glyphs, 0)), 0)};
  do {
    r.added = 0;
    for (int32_t g = 0; g < r.num_glyphs; ++g)
      if (!c.examined[size_t(g)] && glyphset_has(*r.set, g)) examine_glyph(c, g, 0);
  } while (r.added > 0);
}

// The horizontal metrics of the glyphs a subset leaves empty are zeroed, and numberOfHMetrics
// ends at the last glyph kept, so that hmtx costs little more than the kept glyphs' entries.
// A glyph past numberOfHMetrics takes the last long metric's advance, so that entry stays
// whole while a kept glyph lies past it; a table shorter than its two counts stays as it is.
void blank_unused_metrics(TTSUBSET& sub, const TTGLYPHREADER& reader) {
  TTSUBSETTABLE* hhea = find_table(sub, tag_of("hhea"));
  TTSUBSETTABLE* hmtx = find_table(sub, tag_of("hmtx"));
  const int64_t glyphs = reader.num_glyphs;
  if (!hhea || !hmtx || hhea->length < 36 || glyphs < 1) return;
  int64_t metrics = get_be16(hhea->bytes + 34);
  if (metrics < 1 || metrics > glyphs || 4 * metrics + 2 * (glyphs - metrics) > hmtx->length)
    return;
  int64_t last = 0; // glyph 0 is always kept
  for (int32_t g = 0; g < glyphs; ++g)
    if (glyphset_has(*reader.set, g)) last = g;
  if (last < metrics - 1) {
    metrics = last + 1;
    put_be16(hhea->bytes + 34, uint32_t(metrics));
    hmtx->length = uint32_t(4 * metrics + 2 * (glyphs - metrics));
  }
  for (int32_t g = 0; g < glyphs; ++g) {
    if (glyphset_has(*reader.set, g)) continue;
    if (g < metrics - 1)
      std::memset(hmtx->bytes + 4 * g, 0, 4);
    else if (g == metrics - 1)
      std::memset(hmtx->bytes + 4 * g + 2, 0, 2); // the advance stays: later glyphs take it
    else
      std::memset(hmtx->bytes + 4 * metrics + 2 * (g - metrics), 0, 2);
  }
}

} // namespace

// ---- Glyph sets -----------------------------------------------------------------------------

void glyphset_add(GLYPHSET& set, int32_t glyph) {
  if (glyph < 0 || glyph > 0xFFFF) return;
  dynarray_grow_byte(set.bits, glyph >> 3) |= uint8_t(1u << (glyph & 7));
  set.bit_bytes = std::max(set.bit_bytes, (glyph >> 3) + 1);
}

bool glyphset_has(const GLYPHSET& set, int32_t glyph) {
  if (glyph < 0 || (glyph >> 3) >= set.bit_bytes || uint32_t(glyph >> 3) >= set.bits.cap)
    return false;
  return (set.bits.ptr[glyph >> 3] >> (glyph & 7)) & 1;
}

void glyphset_delete(GLYPHSET* set) {
  if (!set) return;
  release_value(set->program);
  dynarray_free(set->bits);
  delete set;
}

GLYPHSET& find_glyphset(PDFDOC& doc, const PDFVALUE& program) {
  FONTSTATE& fonts = doc.fonts;
  for (int32_t i = 0; i < fonts.glyph_set_count && uint32_t(i) < fonts.glyph_sets.cap; ++i) {
    GLYPHSET* s = fonts.glyph_sets.ptr[i];
    if (s && values_equal(s->program, program)) return *s;
  }
  GLYPHSET** slot = dynarray_at_ptr(fonts.glyph_sets, fonts.glyph_set_count);
  auto* set = new GLYPHSET();
  copy_value(set->program, program);
  *slot = set;
  ++fonts.glyph_set_count;
  return *set;
}

// ---- The writer -----------------------------------------------------------------------------

uint32_t tt_table_checksum(const uint8_t* bytes, size_t length) {
  uint32_t sum = 0;
  size_t i = 0;
  for (; i + 4 <= length; i += 4)
    sum += get_be32(bytes + i);
  if (i < length) {
    uint8_t last[4] = {0, 0, 0, 0};
    std::memcpy(last, bytes + i, length - i);
    sum += get_be32(last);
  }
  return sum;
}

int tt_table_order(uint32_t a, uint32_t b) {
  const int pa = table_place(a), pb = table_place(b);
  if (pa != pb) return pa < pb ? -1 : 1;
  const int32_t sa = int32_t(a), sb = int32_t(b);
  return sa < sb ? -1 : sa > sb ? 1 : 0;
}

void select_subset_tables(TTSTREAM& ts, TTSUBSET& sub, TTGLYPHREADER& reader) {
  uint8_t* data = ts.program.data();
  const int64_t size = int64_t(ts.program.size());
  if (size >= 4) sub.sfnt_version = get_be32(data);
  const int64_t dir = ts.first_record - 12; // the face's directory (0 unless a collection)
  const int32_t count = dir + 6 <= size ? int32_t(get_be16(data + dir + 4)) : 0;
  for (int32_t i = 0; i < count; ++i) {
    const int64_t rec = dir + 12 + int64_t(i) * 16;
    if (rec + 16 > size) break;
    const uint32_t tag = get_be32(data + rec);
    const uint32_t offset = get_be32(data + rec + 8);
    uint32_t length = get_be32(data + rec + 12);
    if (offset & 0x80000000u || int64_t(offset) >= size) continue;
    if (length & 0x80000000u) length = 0;
    if (int64_t(offset) + length > size) length = uint32_t(size - offset);
    if (std::find(std::begin(kCopiedTables), std::end(kCopiedTables), tag) ==
        std::end(kCopiedTables))
      continue;
    add_table(sub, tag, data + offset, length);
  }
  reader.glyf = nullptr;
  reader.loca = nullptr;
  reader.glyf_length = reader.loca_length = reader.glyf_available = 0;
  // Tables are read only within the program, whatever the directory claims.
  auto clip = [size](int64_t offset, int64_t length) {
    if (offset <= 0 || offset >= size || length <= 0) return int64_t(0);
    return std::min(length, size - offset);
  };
  if ((reader.glyf_length = clip(ts.glyf, ts.glyf_length)) > 0) {
    reader.glyf = data + ts.glyf;
    reader.glyf_available = size - ts.glyf;
  }
  if ((reader.loca_length = clip(ts.loca, ts.loca_length)) > 0) reader.loca = data + ts.loca;
  reader.num_glyphs = ts.num_glyphs;
  reader.short_loca = ts.short_loca;
}

void write_subset_font(TTSUBSET& sub, TTGLYPHREADER& reader, PDFOSTREAM& out) {
  TTSUBSETTABLE* head = find_table(sub, tag_of("head"));
  if (!head || head->length < 54) throw_invalidfont();
  sub.loca_offsets.assign(1, 0);
  reader.composites = 0;
  if (reader.glyf) close_over_components(reader);

  // Copy pass: one loca entry per glyph id. Glyphs whose loca ranges overlap could repeat the
  // source glyf many times over: past a budget of four times its size a glyph is written empty.
  sub.new_glyf.clear();
  const int64_t glyf_budget = 4 * reader.glyf_length + 65536;
  for (int32_t g = 0; g < reader.num_glyphs; ++g) {
    int64_t start, end;
    // A glyph may run into the padding after glyf (its bytes come from the program, zeros
    // past its end); one running further is written empty.
    if (glyphset_has(*reader.set, g) && locate(reader, g, start, end) &&
        end <= reader.glyf_length + kGlyfSlack &&
        int64_t(sub.new_glyf.size()) + (end - start) <= glyf_budget) {
      const int64_t have = std::min(end, std::max(reader.glyf_available, reader.glyf_length));
      sub.new_glyf.insert(sub.new_glyf.end(), reader.glyf + start, reader.glyf + have);
      sub.new_glyf.resize(sub.new_glyf.size() + size_t(end - have), 0);
      if (sub.new_glyf.size() & 1) sub.new_glyf.push_back(0);
    }
    sub.loca_offsets.push_back(int32_t(sub.new_glyf.size()));
  }
  sub.loca_format = sub.new_glyf.size() < 65535 ? 1 : 0;
  sub.new_loca.clear();
  for (int32_t offset : sub.loca_offsets) {
    if (sub.loca_format == 1)
      append_be16(sub.new_loca, uint32_t(offset) / 2);
    else
      append_be32(sub.new_loca, uint32_t(offset));
  }
  blank_unused_metrics(sub, reader);
  add_table(sub, tag_of("glyf"), sub.new_glyf.data(), uint32_t(sub.new_glyf.size()));
  add_table(sub, tag_of("loca"), sub.new_loca.data(), uint32_t(sub.new_loca.size()));
  head = find_table(sub, tag_of("head"));
  put_be16(head->bytes + 50, sub.loca_format == 1 ? 0 : 1);

  TTSUBSETTABLE* maxp = find_table(sub, tag_of("maxp"));
  if (reader.composites > 0 && maxp && maxp->length >= 14 && get_be32(maxp->bytes + 10) == 0)
    std::memcpy(maxp->bytes + 10, maxp->bytes + 6, 4);

  std::stable_sort(sub.tables.begin(), sub.tables.end(),
                   [](const TTSUBSETTABLE& a, const TTSUBSETTABLE& b) {
                     return tt_table_order(a.tag, b.tag) < 0;
                   });
  const uint32_t n = uint32_t(sub.tables.size());
  uint32_t offset = 12 + 16 * n;
  for (TTSUBSETTABLE& t : sub.tables) {
    t.offset = offset;
    offset += (t.length + 3) & ~3u;
  }

  uint32_t power = 1, selector = 0;
  while (power * 2 <= n) {
    power *= 2;
    ++selector;
  }
  std::vector<uint8_t> directory;
  append_be32(directory, sub.sfnt_version);
  append_be16(directory, n);
  append_be16(directory, 16 * power);
  append_be16(directory, selector);
  append_be16(directory, 16 * n - 16 * power);
  uint32_t sum = 0;
  for (TTSUBSETTABLE& t : sub.tables) {
    if (t.tag == tag_of("head")) put_be32(t.bytes + 8, 0);
    t.checksum = tt_table_checksum(t.bytes, t.length);
    sum += t.checksum;
    append_be32(directory, t.tag);
    append_be32(directory, t.checksum);
    append_be32(directory, t.offset);
    append_be32(directory, t.length);
  }
  // Records in ascending byte order (by tag).
  std::vector<std::array<uint8_t, 16>> records(n);
  for (uint32_t i = 0; i < n; ++i)
    std::memcpy(records[i].data(), directory.data() + 12 + 16 * i, 16);
  std::sort(records.begin(), records.end());
  for (uint32_t i = 0; i < n; ++i)
    std::memcpy(directory.data() + 12 + 16 * i, records[i].data(), 16);
  const uint32_t adjustment =
      0xB1B0AFBAu - sum - tt_table_checksum(directory.data(), directory.size());
  put_be32(find_table(sub, tag_of("head"))->bytes + 8, adjustment);

  out.write(directory.data(), unsigned(directory.size()));
  static const uint8_t zeros[4] = {0, 0, 0, 0};
  for (const TTSUBSETTABLE& t : sub.tables) {
    if (t.length) out.write(t.bytes, t.length);
    if (t.length & 3) out.write(zeros, 4 - (t.length & 3));
  }
}

// ---- subset_fonts ---------------------------------------------------------------------------

namespace {

// Adds the glyphs a font shows to the glyph set of its program. A simple font is shown through
// its program's cmap and post, which a subset drops: its program is kept whole.
void gather_font(PDFDOC& doc, const PDFVALUE& entry_font, const FONTUSAGE& usage) {
  Value font(entry_font);
  if (resolve_ref(font) != PDF_DICT) return;
  Value fd = dict_get(font, N_FontDescriptor);
  if (resolve_ref(fd) != PDF_DICT) return;
  Value program = dict_get(fd, N_FontFile2);
  if (program.type() == PDF_NULL) return;
  GLYPHSET& set = find_glyphset(doc, program);
  if (name_id(dict_get(font, N_Subtype)) != N_CIDFontType2) {
    set.keep_whole = 1;
    return;
  }
  const int32_t used_count = std::min(usage.used.size, int32_t(usage.used.bytes.cap)) * 8;
  std::vector<int32_t> map;
  if (read_cidtogid_map(font, map)) {
    for (int32_t c = 0; c < used_count; ++c)
      if (bitset_test(usage.used, c) && size_t(c) < map.size()) glyphset_add(set, map[size_t(c)]);
  } else {
    for (int32_t c = 0; c < used_count; ++c)
      if (bitset_test(usage.used, c)) glyphset_add(set, c);
  }
}

// Resources met by the walk below are nested at most this deep (forms inside appearances).
constexpr int kMaxResourceDepth = 16;

// The programs of the fonts of a resource dictionary, and of the forms it holds, stay whole.
void keep_resource_fonts(PDFDOC& doc, const PDFVALUE& resources, int depth,
                         std::set<const void*>& seen) {
  Value res(resources);
  if (depth > kMaxResourceDepth || resolve_ref_or_null(res) != PDF_DICT ||
      !seen.insert(res->u.dict).second)
    return;
  Value fonts = dict_get(res, N_Font);
  if (resolve_ref_or_null(fonts) == PDF_DICT) {
    PDFDICT* d = fonts->u.dict;
    for (int32_t i = 0; i < d->nslots; ++i) {
      if (!d->slots[i].key) continue;
      Value font(d->slots[i].value);
      if (resolve_ref_or_null(font) != PDF_DICT) continue;
      if (name_id(dict_get(font, N_Subtype)) == N_Type0) {
        Value descendants = dict_get(font, N_DescendantFonts);
        if (resolve_ref_or_null(descendants) != PDF_ARRAY || value_length(descendants) < 1)
          continue;
        font = array_get(descendants, 0);
      }
      Value fd = dict_get(font, N_FontDescriptor);
      if (resolve_ref_or_null(fd) != PDF_DICT) continue;
      Value program = dict_get(fd, N_FontFile2);
      if (program.type() != PDF_NULL) find_glyphset(doc, program).keep_whole = 1;
    }
  }
  Value xobjects = dict_get(res, N_XObject);
  if (resolve_ref_or_null(xobjects) == PDF_DICT) {
    PDFDICT* d = xobjects->u.dict;
    for (int32_t i = 0; i < d->nslots; ++i) {
      if (!d->slots[i].key) continue;
      Value form(d->slots[i].value);
      if (resolve_ref_or_null(form) != PDF_DICT || name_id(dict_get(form, N_Subtype)) != N_Form)
        continue;
      keep_resource_fonts(doc, dict_get(form, N_Resources), depth + 1, seen);
    }
  }
}

// The fonts of the form fields' default resources keep their programs whole: a field may
// later show any character. (The codes that annotation appearances show are counted: the
// writers' page pass runs them under SubsetFonts, and a conversion's check does.)
void keep_unmeasured_fonts(PDFDOC& doc) {
  std::set<const void*> seen;
  Value acroform = dict_get(doc.root, N_AcroForm);
  if (resolved_type(acroform) == PDF_DICT)
    keep_resource_fonts(doc, dict_get(acroform, intern_name("DR")), 1, seen);
}

// The descendant of a Type 0 font whose encoding has codes of three or four bytes keeps its
// program whole: the glyph checks cannot record such codes as used.
std::vector<Value> type0_fonts(PDFDOC& doc);

void keep_long_code_fonts(PDFDOC& doc, const std::vector<Value>& tops) {
  for (const Value& top : tops) {
    CMAP* cmap = valuemap_find(doc.fonts.cmaps, dict_get(top, N_Encoding));
    if (!cmap || cmap->max_length <= 2) continue;
    Value descendants = dict_get(top, N_DescendantFonts);
    if (resolve_ref_or_null(descendants) != PDF_ARRAY || value_length(descendants) < 1) continue;
    Value fd = dict_get(array_get(descendants, 0), N_FontDescriptor);
    if (resolve_ref_or_null(fd) != PDF_DICT) continue;
    Value program = dict_get(fd, N_FontFile2);
    if (program.type() != PDF_NULL) find_glyphset(doc, program).keep_whole = 1;
  }
}

// Six capital letters from the glyph set: the same glyphs give the same tag.
void subset_tag_of(const GLYPHSET& set, char tag[8]) {
  uint32_t h = 0x811C9DC5u;
  for (int32_t i = 0; i < set.bit_bytes && uint32_t(i) < set.bits.cap; ++i)
    h = (h ^ set.bits.ptr[i]) * 16777619u;
  for (int i = 0; i < 6; ++i) {
    tag[i] = char('A' + h % 26);
    h = h / 26 + (h << 27) + 0x9E3779B9u * uint32_t(i + 1);
  }
  tag[6] = '+';
  tag[7] = 0;
}

// name becomes tag + name when it has no subset tag yet.
void tag_name_entry(PDFVALUE& dict, BUILTIN_NAME key, const char* tag) {
  Value name = dict_get(dict, key);
  if (resolve_ref(name) != PDF_NAME || !name->u.name) return;
  const char* text = name->u.name->text;
  if (!text || text_has_subset_tag(text)) return;
  std::string tagged_name = std::string(tag) + text;
  Value v;
  set_name_value(v, intern_name(tagged_name.c_str()));
  dict_put(dict, key, v);
}

// The Type 0 fonts of the document: its loaded objects (the writer's first pass has loaded
// every reachable one) and the fonts the font lists hold.
std::vector<Value> type0_fonts(PDFDOC& doc) {
  std::vector<Value> out;
  auto add = [&](const PDFVALUE& candidate) {
    Value top(candidate);
    if (resolve_ref_or_null(top) == PDF_DICT && name_id(dict_get(top, N_Subtype)) == N_Type0)
      out.push_back(std::move(top));
  };
  for (const XREFSECTION* s = doc.xref; s; s = s->next)
    for (int32_t i = 0; i < s->count; ++i)
      if (s->entries[i].value.type == PDF_DICT) add(s->entries[i].value);
  FONTSTATE& fonts = doc.fonts;
  for (int32_t i = 0; i < fonts.font_usage_count && uint32_t(i) < fonts.font_usage.cap; ++i)
    add(fonts.font_usage.ptr[i].font);
  for (int32_t i = 0; i < fonts.type0_cmap_count && uint32_t(i) < fonts.type0_cmaps.cap; ++i)
    add(fonts.type0_cmaps.ptr[i]);
  return out;
}

// The Type 0 fonts whose first descendant is the CID font take the tag on their BaseFont.
void tag_parent_fonts(const std::vector<Value>& tops, const PDFVALUE& cidfont, const char* tag) {
  Value target(cidfont);
  resolve_ref(target);
  for (const Value& candidate : tops) {
    Value top(candidate);
    Value descendants = dict_get(top, N_DescendantFonts);
    if (resolve_ref(descendants) != PDF_ARRAY || value_length(descendants) < 1) continue;
    Value first = array_get(descendants, 0);
    resolve_ref_or_null(first);
    if (values_equal(first, target)) tag_name_entry(top, N_BaseFont, tag);
  }
}

// Gives every CID font of the usage table whose program is the set's a subset tag.
void tag_fonts_of(PDFDOC& doc, const GLYPHSET& set, const std::vector<Value>& tops) {
  char own[8];
  subset_tag_of(set, own);
  FONTSTATE& fonts = doc.fonts;
  for (int32_t i = 0; i < fonts.font_usage_count && uint32_t(i) < fonts.font_usage.cap; ++i) {
    const PDFVALUE& entry = fonts.font_usage.ptr[i].font;
    Value font(entry);
    if (resolve_ref(font) != PDF_DICT || name_id(dict_get(font, N_Subtype)) != N_CIDFontType2)
      continue;
    Value fd = dict_get(font, N_FontDescriptor);
    if (resolve_ref(fd) != PDF_DICT || !values_equal(dict_get(fd, N_FontFile2), set.program))
      continue;
    // A font tagged already keeps its tag, which its other names then take.
    char tag[8];
    std::memcpy(tag, own, sizeof tag);
    if (has_subset_tag(font)) {
      Value base = dict_get(font, N_BaseFont);
      resolve_ref(base);
      std::memcpy(tag, base->u.name->text, 7);
    }
    tag_parent_fonts(tops, entry, tag);
    tag_name_entry(font, N_BaseFont, tag);
    tag_name_entry(fd, N_FontName, tag);
  }
}

// Rewrites one program; false (with a log warning) when it cannot be read as TrueType.
bool subset_program(PDFDOC& doc, GLYPHSET& set) {
  glyphset_add(set, 0);
  TTSTREAM ts;
  try {
    Value program(set.program);
    FilterPtr<> in(open_stream(program, 1));
    read_program_bytes(*in, ts.program);
    read_tt_directory(ts);
    prepare_post_names(ts);
  } catch (const VarnelError& e) {
    if (e.code != INVALIDFONT && e.code != IOERROR) throw;
    log_warning(doc.log, "font program not subset: it cannot be read");
    return false;
  }
  TTSUBSET sub;
  TTGLYPHREADER reader;
  reader.set = &set;
  select_subset_tables(ts, sub, reader);
  TTSUBSETTABLE* head = find_table(sub, tag_of("head"));
  if (!head || head->length < 54) {
    log_warning(doc.log, "font program not subset: no head table");
    return false;
  }
  if (!reader.glyf || !reader.loca) { // an OpenType program with CFF outlines, or damaged
    log_warning(doc.log, "font program not subset: no glyf or loca table");
    return false;
  }
  if (set.program.type != PDF_REF) throw_typecheck();
  FilterPtr<PDFOSTREAM> out(new PDFOSTREAM());
  write_subset_font(sub, reader, *out);
  Value dict;
  new_dict_value(dict, 1);
  dict_put(dict, N_Length1, int_value(int32_t(out->size())));
  flate_compress_stream(dict, out.release(), 0);
  XREFENTRY* entry = load_object(set.program);
  assign_value(entry->value, dict);
  return true;
}

} // namespace

void subset_fonts(PDFDOC& doc) {
  FONTSTATE& fonts = doc.fonts;
  for (int32_t i = 0; i < fonts.font_usage_count && uint32_t(i) < fonts.font_usage.cap; ++i) {
    const FONTUSAGEENTRY& e = fonts.font_usage.ptr[i];
    if (e.usage) gather_font(doc, e.font, *e.usage);
  }
  keep_unmeasured_fonts(doc);
  const std::vector<Value> tops = type0_fonts(doc);
  keep_long_code_fonts(doc, tops);
  for (int32_t i = 0; i < fonts.glyph_set_count && uint32_t(i) < fonts.glyph_sets.cap; ++i) {
    GLYPHSET* set = fonts.glyph_sets.ptr[i];
    if (!set || set->bit_bytes <= 0 || set->keep_whole) continue;
    if (subset_program(doc, *set)) tag_fonts_of(doc, *set, tops);
  }
  if (!doc.targets.pdfa1 && !doc.targets.pdfe1) return;
  // The CIDSets of the cut programs: a CID font of the usage table, or the first descendant
  // of a Type 0 font there (a converted font keeps its old entry).
  std::vector<Value> done;
  for (int32_t i = 0; i < fonts.font_usage_count && uint32_t(i) < fonts.font_usage.cap; ++i) {
    Value cidfont(fonts.font_usage.ptr[i].font);
    Value descendants = dict_get(cidfont, N_DescendantFonts);
    if (resolve_ref(descendants) == PDF_ARRAY) {
      if (value_length(descendants) < 1) continue;
      cidfont = array_get(descendants, 0);
    } else if (name_id(dict_get(cidfont, N_Subtype)) != N_CIDFontType2) {
      continue;
    }
    if (!has_subset_tag(cidfont)) continue;
    if (std::any_of(done.begin(), done.end(),
                    [&](const Value& v) { return values_equal(v, cidfont); }))
      continue;
    Value fd = dict_get(cidfont, N_FontDescriptor);
    if (resolve_ref(fd) != PDF_DICT || dict_get(fd, N_FontFile2).type() == PDF_NULL) continue;
    done.push_back(cidfont);
    PROGRAMKEYS keys;
    keys.write_key = N_CIDSet;
    load_font_program(doc, fd, cidfont, keys);
  }
}

} // namespace varnel

// The CIDToGIDMap of a CID font that gets a new TrueType program: each CID's Unicode value is
// looked up in the program's Windows cmap, through the registry's UCS2 CMap, else the top
// font's ToUnicode under an Identity encoding, else the CID itself.
#include "fonts/cidtogid_map.h"

#include <algorithm>
#include <memory>

#include "core/debug.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/memstream.h"
#include "core/names.h"
#include "core/resolve.h"
#include "core/value_access.h"
#include "fonts/cmap.h"
#include "fonts/cmap_load.h"
#include "fonts/font_services.h"
#include "fonts/program_bytes.h"
#include "fonts/truetype_reader.h"
#include "fonts/unicode_maps.h"

namespace varnel {

namespace {

// The single UTF-16 unit a CMap gives the code, or 0 (no value, several units, or U+FFFD and
// above).
int32_t single_unicode(const CMAP& cmap, int32_t code) {
  int32_t v = cmap_has_code_map(cmap) ? codemap_get(&cmap.codes, code) : code;
  if (v < 0) return 0;
  if (v > 0xFFFF) {
    uint16_t units[kMaxUnicodeUnits];
    if (cmap_unicode_units(cmap, v, units) != 1) return 0;
    v = units[0];
  }
  return v >= 0xFFFD ? 0 : v;
}

// The top font's ToUnicode when its Encoding is Identity-H or Identity-V (code = CID).
CMAP* identity_tounicode(PDFDOC& doc, const PDFVALUE& top_font) {
  if (resolved_type(top_font) != PDF_DICT) return nullptr;
  const int32_t encoding = name_id(dict_get(top_font, N_Encoding));
  if (encoding != N_Identity_H && encoding != N_Identity_V) return nullptr;
  Value tounicode = dict_get(top_font, N_ToUnicode);
  if (resolved_type(tounicode) != PDF_DICT) return nullptr;
  return load_cmap(doc, doc.fonts.tounicode_maps, tounicode, 0);
}

// Bytes [at, at + n) lie inside a table of length bytes.
bool inside(int64_t length, int64_t at, int64_t n) { return at >= 0 && at + n <= length; }

} // namespace

std::vector<uint16_t> read_gsub_vert_map(TTSTREAM& ts) {
  int64_t length = 0;
  const int64_t gsub = tt_find_table(ts, "GSUB", &length);
  length = std::min<int64_t>(length, int64_t(ts.program.size()) - gsub);
  if (!gsub || !inside(length, 0, 10)) return {};
  auto u16 = [&](int64_t at) {
    tt_seek(ts, gsub + at);
    return tt_u16(ts);
  };
  tt_seek(ts, gsub);
  if (tt_u32(ts) != 0x00010000u) return {};
  const int64_t features = u16(6), lookups = u16(8);
  if (!inside(length, features, 2) || !inside(length, lookups, 2)) return {};
  const int32_t feature_count = u16(features);
  if (!inside(length, features + 2, int64_t(feature_count) * 6)) return {};
  int64_t feature = -1;
  for (int32_t i = 0; i < feature_count && feature < 0; ++i) {
    tt_seek(ts, gsub + features + 2 + int64_t(i) * 6);
    if (tt_u32(ts) == 0x76657274u) feature = features + tt_u16(ts); // "vert"
  }
  if (feature < 0 || !inside(length, feature, 6)) return {};
  if (u16(feature) != 0 || u16(feature + 2) != 1) return {};
  const int32_t lookup_index = u16(feature + 4);
  if (lookup_index >= u16(lookups) || !inside(length, lookups + 2 + lookup_index * 2, 2)) return {};
  const int64_t lookup = lookups + u16(lookups + 2 + lookup_index * 2);
  if (!inside(length, lookup, 8) || u16(lookup) != 1 || u16(lookup + 4) != 1) return {};
  const int64_t subtable = lookup + u16(lookup + 6);
  if (!inside(length, subtable, 6) || u16(subtable) != 2) return {};
  const int64_t coverage = subtable + u16(subtable + 2);
  const int32_t count = u16(subtable + 4);
  if (!inside(length, subtable + 6, int64_t(count) * 2) || !inside(length, coverage, 4) ||
      u16(coverage) != 1 || u16(coverage + 2) != count ||
      !inside(length, coverage + 4, int64_t(count) * 2))
    return {};
  std::vector<uint16_t> map(65536);
  for (int32_t g = 0; g < 65536; ++g)
    map[size_t(g)] = uint16_t(g);
  for (int32_t i = 0; i < count; ++i)
    map[size_t(u16(coverage + 4 + i * 2))] = uint16_t(u16(subtable + 6 + i * 2));
  return map;
}

void build_cidtogidmap(PDFDOC& doc, FILTER& program, const PDFVALUE& cidfont, int32_t vertical,
                       const PDFVALUE& top_font) {
  TTSTREAM ts;
  std::vector<int32_t> table(65536);
  try {
    read_program_bytes(program, ts.program);
    read_tt_directory(ts);
  } catch (const VarnelError& e) {
    if (e.code != INVALIDFONT) throw;
    return; // not a TrueType program: the map stays as it is
  }
  select_cmap_subtable(ts, table.data(), 3, 65536);
  std::vector<uint16_t> vert;
  if (vertical) vert = read_gsub_vert_map(ts);

  CMAP* unicode = load_ucs2_cmap(doc, cidfont);
  if (!unicode) unicode = identity_tounicode(doc, top_font);
  const bool trace = debug_bit(0x400);
  auto data = std::make_unique<PDFOSTREAM>();
  std::vector<uint8_t> bytes(2, 0); // CID 0 is glyph 0
  size_t used = 2;                  // bytes up to the last non-zero entry
  for (int32_t cid = 1; cid <= 0xFFFF; ++cid) {
    const int32_t u = unicode ? single_unicode(*unicode, cid) : cid;
    const int32_t mapped = u < 0xFFFD ? table[size_t(u)] : 0;
    int32_t g = mapped < 0 ? 0 : mapped;
    if (!vert.empty() && vert[size_t(g)] != g) {
      if (trace) debug_print("GSUB map: %04X -> %04X\n", g, vert[size_t(g)]);
      g = vert[size_t(g)];
    }
    if (trace) debug_print("c2u: %04X => %04X => %04X => %04X\n", cid, u, mapped & 0xFFFF, g);
    bytes.push_back(uint8_t(g >> 8));
    bytes.push_back(uint8_t(g));
    if (g) used = bytes.size();
  }
  data->write(bytes.data(), unsigned(used));
  Value dict;
  new_dict_value(dict, 1);
  Value ref = reuse_embedded_font(doc, dict, data.release());
  Value font(cidfont);
  dict_put(font, N_CIDToGIDMap, ref);
}

} // namespace varnel

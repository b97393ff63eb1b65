// The TrueType reader over programs made here: the cmap subtable choice and the strict flag,
// the WinAnsi codes through a Mac subtable, symbol-page subtables, format 12 subtables, composite
// glyphs, widths in thousandths, CIDToGIDMap entries, collections, the CIDSet check and rewriting,
// and damaged or hostile programs (with the other readers on random data).
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <random>

#include "core/document.h"
#include "core/errors.h"
#include "core/memstream.h"
#include "core/object_load.h"
#include "core/varnel_int.h"
#include "fonts/cff_reader.h"
#include "fonts/cid_conversion.h"
#include "fonts/cidset.h"
#include "fonts/font_usage.h"
#include "fonts/truetype_reader.h"
#include "fonts/type1_reader.h"
#include "support/support.h"
#include "support/truetype_builder.h"
#include "support/value_builders.h"

using namespace varnel;
using namespace vtest::tt;

namespace {

struct TtRun {
  std::unique_ptr<PDFDOC, DocumentDeleter> doc{document_create()};
  FONTUSAGE* usage = new_font_usage(0);
  Value font;
  TTSTREAM ts;
  int code = 0;
  TtRun() { install_object_loading(); }
  ~TtRun() { fontusage_delete(usage); }
  void read(const std::string& program, const std::string& dict, int32_t strict = 0,
            BUILTIN_NAME write = N_Font, BUILTIN_NAME check = N_Font) {
    font = vtest::parse_value(*doc, dict);
    Value w, c;
    set_name_value(w, builtin_name(write));
    set_name_value(c, builtin_name(check));
    try {
      FilterPtr<> in(
          new_memory_filter(reinterpret_cast<const uint8_t*>(program.data()), program.size()));
      read_truetype_font(ts, *in, font, *usage, *doc, w, c, strict);
    } catch (const VarnelError& e) {
      code = e.code;
    }
  }
  int32_t width(int32_t key) { return codemap_get(&usage->widths, key); }
};

const char* const kSymbolic = "<< /Subtype /TrueType /FontDescriptor << /Flags 4 >> >>";
const char* const kWinAnsi =
    "<< /Subtype /TrueType /Encoding /WinAnsiEncoding /FontDescriptor << /Flags 32 >> >>";

} // namespace

TEST(TrueTypeReader, SymbolicSubtableCountAndConversion) {
  const Subtable mac{1, 0, format0({{65, 3}})};
  const Subtable sym{3, 0, format4({{0xF041, 0xF041, 3 - 0xF041}})};
  const Subtable uni{3, 1, format4({{65, 65, 3 - 65}})};
  struct Case {
    const char* what;
    std::vector<Subtable> cmap;
    int32_t strict;
    int32_t count;
    bool convert;
  };
  const std::vector<Case> cases = {
      {"one subtable", {mac}, 0, 1, false},
      {"two with (3,0)", {mac, sym}, 0, 1, false},
      {"two with (3,0), strict", {mac, sym}, 1, 2, true},
      {"two without (3,0)", {mac, uni}, 0, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TtSpec s;
    s.cmap = c.cmap;
    TtRun r;
    r.doc->targets.pdfa = 1;
    r.read(make_tt(s), kSymbolic, c.strict);
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r.ts.cmap_count, c.count);
    EXPECT_EQ(r.doc->fonts.cid_conversion_count, c.convert ? 1 : 0);
  }
}

TEST(TrueTypeReader, WinAnsiCodesAndWidths) {
  // Only a (1,0) subtable under WinAnsi: codes go through the Windows-to-Mac table.
  TtSpec mac;
  mac.cmap = {{1, 0, format0({{0xDB, 4}, {65, 2}, {32, 1}})}};
  TtRun r;
  r.read(make_tt(mac), kWinAnsi);
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.width(128), 700); // Euro: Mac 0xDB
  EXPECT_EQ(r.width(65), 500);
  EXPECT_EQ(r.width(138), kNoWidth); // Scaron has no Mac code
  EXPECT_EQ(r.width(160), 250);      // space

  // Mac subtables of other languages and scripts beside (1,0), no (3,1): code 216 is Oslash,
  // Mac 175 of the first Roman subtable whichever order the records come in, not 175 of a later
  // (1,0) one or of the Central European one.
  const Subtable roman{1, 0, format0({{175, 5}, {216, 1}})};
  const Subtable later_roman{1, 0, format0({{175, 6}, {216, 1}})};
  const Subtable central{1, 29, format0({{175, 2}, {216, 3}})};
  for (const bool roman_first : {true, false}) {
    SCOPED_TRACE(roman_first ? "(1,0) first" : "(1,29) first");
    TtSpec scripts;
    scripts.cmap = {{0, 3, format4({{0xD8, 0xD8, 5 - 0xD8}})}};
    if (roman_first)
      scripts.cmap.insert(scripts.cmap.end(), {roman, later_roman, central});
    else
      scripts.cmap.insert(scripts.cmap.end(), {central, roman, later_roman});
    TtRun m;
    m.read(make_tt(scripts), kWinAnsi);
    ASSERT_EQ(m.code, 0);
    EXPECT_EQ(m.width(216), 800);
  }

  // (3,1) format 4: codes 160 and 173 take space and hyphen, codes below 32 glyph 0; a first
  // segment in U+F0xx maps code 0x41 to U+F041.
  TtSpec win;
  win.cmap = {
      {3, 1,
       format4({{5, 5, 2}, {32, 32, 1 - 32}, {45, 45, 3 - 45}, {0x20AC, 0x20AC, 4 - 0x20AC}})}};
  TtRun w;
  w.read(make_tt(win), kWinAnsi);
  ASSERT_EQ(w.code, 0);
  EXPECT_EQ(w.width(160), 250);
  EXPECT_EQ(w.width(173), 600);
  EXPECT_EQ(w.width(5), 0); // glyph 0
  EXPECT_EQ(w.width(128), 700);
  TtSpec page;
  page.cmap = {{3, 1, format4({{0xF020, 0xF0FF, 3 - 0xF041}})}};
  TtRun p;
  p.read(make_tt(page), kSymbolic);
  ASSERT_EQ(p.code, 0);
  EXPECT_EQ(p.width(0x41), 600);
  TTSTREAM& ts = p.ts;
  EXPECT_EQ(tt_cmap_lookup(ts, 3, 1, 0x41), 3);

  // 500 units at 2048 per em: 244.
  TtSpec em;
  em.upem = 2048;
  em.advances = {0, 500};
  em.glyphs = 2;
  em.cmap = {{3, 1, format4({{65, 65, 1 - 65}})}};
  TtRun e;
  e.read(make_tt(em), kWinAnsi);
  EXPECT_EQ(e.width(65), 244);
}

// Format 12 subtables (all some programs carry) give glyphs as format 4 ones do: the WinAnsi
// characters beyond the table, 160 and 173, codes below 32 as glyph 0, a symbol page, the
// lookup of a name's Unicode value; a group count far beyond the data ends at the data.
TEST(TrueTypeReader, Format12Subtables) {
  const auto read = [](std::vector<Subtable> cmap, const char* dict) {
    TtSpec s;
    s.cmap = std::move(cmap);
    auto r = std::make_unique<TtRun>();
    r->read(make_tt(s), dict);
    EXPECT_EQ(r->code, 0);
    return r;
  };
  auto w = read({{1, 0, format12({{65, 65, 1}})},
                 {3, 1, format12({{5, 5, 2}, {32, 32, 1}, {45, 45, 3}, {0x20AC, 0x20AC, 4}})}},
                kWinAnsi);
  EXPECT_EQ(w->width(160), 250);
  EXPECT_EQ(w->width(173), 600);
  EXPECT_EQ(w->width(5), 0); // glyph 0
  EXPECT_EQ(w->width(128), 700);
  EXPECT_EQ(tt_cmap_lookup(w->ts, 3, 1, 0x20AC), 4);
  EXPECT_EQ(tt_cmap_lookup(w->ts, 1, 0, 65), 1);
  EXPECT_EQ(tt_cmap_lookup(w->ts, 3, 1, 0x20AD), -1);
  auto names = read({{3, 1, format12({{0xC0, 0xC1, 5}})}},
                    "<< /Subtype /TrueType /Encoding << /BaseEncoding /WinAnsiEncoding "
                    "/Differences [65 /Agrave /Aacute] >> /FontDescriptor << /Flags 32 >> >>");
  EXPECT_EQ(names->width(65), 800);
  EXPECT_EQ(names->width(66), 900);
  auto page = read({{3, 0, format12({{0xF041, 0xF041, 3}})}}, kSymbolic);
  EXPECT_EQ(page->width(0x41), 600);
  read({{3, 1, format12({{65, 66, 2}}, 0xFFFFFFFF)}}, kWinAnsi); // ends, read as far as it goes
}

TEST(TrueTypeReader, CompositeGlyphs) {
  TtSpec s;
  s.glyph_data = {{1, simple(2)},
                  {2, simple(3)},
                  {5, composite({{0x0200, 2}, {0, 1}})}, // USE_MY_METRICS: glyph 2's width
                  {6, composite({{0, 2}, {0, 1}})},
                  {7, composite({{0x0200, 7}})}}; // refers to itself
  TTSTREAM ts;
  const std::string program = make_tt(s);
  ts.program.assign(program.begin(), program.end());
  read_tt_directory(ts);
  EXPECT_EQ(tt_glyph_width(ts, 5), 500);
  EXPECT_EQ(tt_glyph_width(ts, 6), 900);
  EXPECT_EQ(tt_glyph_width(ts, 7), 1000);
  EXPECT_EQ(tt_glyph_contours(ts, 5), 5);
  EXPECT_EQ(tt_glyph_contours(ts, 7), 0);
  EXPECT_EQ(tt_glyph_contours(ts, 3), 0); // empty

  // A glyph graph in which every composite refers to the next one twice: counting takes
  // linear time and stops at 16 levels.
  TtSpec deep;
  deep.glyphs = 400;
  deep.advances = {0, 100};
  for (int g = 1; g < 399; ++g)
    deep.glyph_data[g] = composite({{0, g + 1}, {0, g + 1}});
  deep.glyph_data[399] = simple(1);
  TTSTREAM d;
  const std::string dp = make_tt(deep);
  d.program.assign(dp.begin(), dp.end());
  read_tt_directory(d);
  EXPECT_GE(tt_glyph_contours(d, 1), 0);
  EXPECT_EQ(tt_glyph_contours(d, 395), 16); // 2^4 paths to the one-contour glyph
  EXPECT_EQ(tt_glyph_contours(d, 389), 0);  // 1,024: above 256
}

TEST(TrueTypeReader, CidFontsAndTheCidSet) {
  TtSpec s;
  const std::string program = make_tt(s);
  // CIDToGIDMap: CID i -> glyph; CID 5 names glyph 9, beyond numGlyphs.
  TtRun r;
  r.font = Value();
  std::string map;
  for (int g : {0, 1, 2, 3, 4, 9, 6})
    map += u16(g);
  Value stream = vtest::memory_stream(*r.doc, "<< >>", map);
  r.doc->targets.pdfa2plus = 1;
  r.read(program, "<< /Subtype /CIDFontType2 /FontDescriptor << >> >>");
  // (read again with the map in place)
  TtRun m;
  m.doc->targets.pdfa2plus = 1;
  Value font = vtest::parse_value(*m.doc, "<< /Subtype /CIDFontType2 /FontDescriptor << >> >>");
  dict_put(font, N_CIDToGIDMap, vtest::memory_stream(*m.doc, "<< >>", map));
  {
    FilterPtr<> in(
        new_memory_filter(reinterpret_cast<const uint8_t*>(program.data()), program.size()));
    Value key;
    set_name_value(key, builtin_name(N_CIDSet));
    read_truetype_font(m.ts, *in, font, *m.usage, *m.doc, key, key, 0);
  }
  EXPECT_EQ(codemap_get(&m.usage->widths, 3), 600);
  EXPECT_EQ(codemap_get(&m.usage->widths, 5), kNoWidth);
  EXPECT_EQ(codemap_get(&m.usage->widths, 6), 900);
  // The written CIDSet: CIDs 1-4 and 6 (CID 0 maps to glyph 0, CID 5 beyond the glyphs).
  Value cidset = dict_get(dict_get(font, N_FontDescriptor), N_CIDSet);
  EXPECT_EQ(vtest::to_hex(vtest::stream_data(cidset)), "7a");
  ASSERT_NE(m.usage->cidset_check, nullptr);
  EXPECT_EQ(m.usage->cidset_check->size, 8);

  // A stored CIDSet 0xC0 0x01 lists CIDs 0, 1 and 15.
  TtRun c;
  Value f2 = vtest::parse_value(*c.doc, "<< /Subtype /CIDFontType2 /CIDToGIDMap /Identity >>");
  Value fd = vtest::parse_value(*c.doc, "<< >>");
  dict_put(fd, N_CIDSet, vtest::memory_stream(*c.doc, "<< >>", std::string("\xc0\x01", 2)));
  dict_put(f2, N_FontDescriptor, fd);
  CIDSETCHECK* check = load_cidset_check(*c.usage, f2, 16);
  for (int cid = 0; cid < 16; ++cid)
    EXPECT_EQ(set_cid_used(*c.usage, cid), cid == 0 || cid == 1 || cid == 15) << cid;
  EXPECT_EQ(check->misses, 13);
  EXPECT_EQ(set_cid_used(*c.usage, -1), 1); // an unmapped code: nothing set or counted
  EXPECT_EQ(check->misses, 13);
  // CIDs 1-9 mapped to glyphs 1-9 (CID 0 to 0): 0x7F 0xC0.
  check->size = 10;
  for (int cid = 1; cid <= 9; ++cid)
    codemap_set(check->cid_map, cid, cid);
  write_cidset(*check, f2, *c.doc);
  EXPECT_EQ(vtest::to_hex(vtest::stream_data(dict_get(fd, N_CIDSet))), "7fc0");
  // Without a check record: 1, nothing counted.
  FONTUSAGE* plain = new_font_usage(1);
  EXPECT_EQ(set_cid_used(*plain, 7), 1);
  EXPECT_TRUE(bitset_test(plain->used, 7));
  fontusage_delete(plain);
  // Without a FontDescriptor: the bits are kept, no /CIDSet is written.
  Value bare = vtest::parse_value(*c.doc, "<< >>");
  write_cidset(*check, bare, *c.doc);
  EXPECT_EQ(dict_get(bare, N_FontDescriptor).type(), PDF_NULL);
}

TEST(TrueTypeReader, FontUsageTableAndCidConversions) {
  std::unique_ptr<PDFDOC, DocumentDeleter> doc(document_create());
  Value a = vtest::parse_value(*doc, "<< /A 1 >>"), b = vtest::parse_value(*doc, "<< /B 1 >>");
  FONTUSAGE* ua = new_font_usage(0);
  register_font_usage(*doc, a, ua);
  EXPECT_EQ(find_fontusage(doc->fonts, a), ua);
  EXPECT_EQ(find_fontusage(doc->fonts, b), nullptr);
  FONTUSAGE* replacement = new_font_usage(1);
  register_font_usage(*doc, a, replacement); // the entry takes the new record
  EXPECT_EQ(find_fontusage(doc->fonts, a), replacement);
  EXPECT_EQ(doc->fonts.font_usage_count, 1);
  EXPECT_EQ(doc->fonts.current_usage, replacement);
  EXPECT_EQ(codemap_get(&replacement->widths, 3), kNoWidth);
  int32_t glyphs[256];
  for (int i = 0; i < 256; ++i)
    glyphs[i] = i;
  register_cid_conversion(*doc, glyphs, a);
  glyphs[0] = 99;
  register_cid_conversion(*doc, glyphs, a); // the first registration's table stays
  register_cid_conversion(*doc, glyphs, b);
  ASSERT_EQ(doc->fonts.cid_conversion_count, 2);
  EXPECT_EQ(doc->fonts.cid_conversions.ptr[0].glyphs[0], 0);
  EXPECT_EQ(doc->fonts.cid_conversions.ptr[1].glyphs[0], 99);
}

TEST(TrueTypeReader, CollectionsAndDamagedPrograms) {
  TtSpec s;
  s.cmap = {{3, 1, format4({{65, 65, 3 - 65}})}};
  const std::string face = make_tt(s);
  // A collection of three faces: its first face lies at byte 24 (not 20, as for two faces).
  std::string ttc = "ttcf" + u32(0x00010000) + u32(3) + u32(24) + u32(24) + u32(24);
  std::string shifted = face;
  // Table offsets are from the file's start: shift them by 24.
  const int tables = (uint8_t(face[4]) << 8) | uint8_t(face[5]);
  for (int t = 0; t < tables; ++t) {
    const size_t at = 12 + 16 * size_t(t) + 8;
    uint32_t off = 0;
    for (int k = 0; k < 4; ++k)
      off = off << 8 | uint8_t(face[at + size_t(k)]);
    shifted.replace(at, 4, u32(off + 24));
  }
  TtRun c;
  c.read(ttc + shifted, kWinAnsi);
  ASSERT_EQ(c.code, 0);
  EXPECT_EQ(c.width(65), 600);

  TtRun missing;
  missing.read(face.substr(0, 40), kWinAnsi);
  EXPECT_EQ(missing.code, INVALIDFONT);
  for (size_t len = 0; len < face.size(); len += 7) {
    TtRun r;
    r.read(face.substr(0, len), kWinAnsi);
  }
}

TEST(FontReaders, RandomDataIsRefused) {
  std::mt19937 rng(7);
  std::string random(10 << 20, '\0');
  for (char& ch : random)
    ch = char(rng());
  std::unique_ptr<PDFDOC, DocumentDeleter> doc(document_create());
  Value font = vtest::parse_value(*doc, "<< /Subtype /TrueType >>");
  Value none;
  const auto start = std::chrono::steady_clock::now();
  auto input = [&] {
    return FilterPtr<>(
        new_memory_filter(reinterpret_cast<const uint8_t*>(random.data()), random.size()));
  };
  auto code_of = [&](auto fn) {
    try {
      fn();
    } catch (const VarnelError& e) {
      return e.code;
    }
    return 0;
  };
  FONTUSAGE* usage = new_font_usage(0);
  EXPECT_EQ(code_of([&] {
              TTSTREAM ts;
              read_truetype_font(ts, *input(), font, *usage, *doc, none, none, 0);
            }),
            INVALIDFONT);
  EXPECT_EQ(code_of([&] {
              CFFFONT f;
              read_cff_font(f, *input(), font, *usage, *doc, none, none);
            }),
            INVALIDFONT);
  EXPECT_EQ(code_of([&] {
              T1FONT t;
              read_type1_font(t, *input(), font, usage->widths, none);
            }),
            INVALIDFONT);
  fontusage_delete(usage);
  std::printf("10 MB of random bytes refused by the three readers in %.2f s\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

// The Unicode maps of simple fonts (from /Encoding, from a Type 1 program's glyph names, for
// Symbol and ZapfDingbats) and the registry UCS2 CMaps of CID fonts.
#include <gtest/gtest.h>

#include "cmap_doc.h"
#include "fonts/cmap_load.h"
#include "fonts/glyph_list.h"
#include "fonts/unicode_maps.h"
#include "support/cmap_host.h"

using namespace varnel;
using fonttest::CMapDoc;

namespace {

// Returns -2 when there is no map at all, which keeps that apart from the -1 expected for a code
// that an existing map does not cover.
int32_t at(const CMAP* cmap, int32_t code) { return cmap ? codemap_get(&cmap->codes, code) : -2; }

} // namespace

TEST(UnicodeMaps, FromTheEncoding) {
  struct Case {
    const char* name;
    // Handed to the CMapDoc constructor. Two rows share one encoding and differ only here:
    // afii10017 has no value under 0x00 and gives U+0410 under 0x05.
    uint32_t mode;
    std::string encoding;
    // Pairs of code and expected value, where 63 is the question mark. In the row with negative
    // codes, 300 is looked up as 300 & 0xFF = 44 and -2 as 0xFE. C follows at 0xFF and D at 0, so
    // the number 2.5, the string and the null between them do not move the code.
    std::vector<std::pair<int32_t, int32_t>> values;
  } cases[] = {
      {"standard names below 32",
       0x00,
       "<< /Differences [24 /breve /caron] >>",
       {{24, 63}, {25, 63}, {26, -1}, {0x41, 0x41}, {0x20, 0x20}, {0xA1, 0xA1}, {0x80, -1}}},
      {"a name from the glyph list under PDF/A-1",
       0x00,
       "<< /Differences [65 /A.swash /afii10017] >>",
       {{65, -1}, {66, -1}}},
      {"a name from the glyph list under PDF/A-2",
       0x05,
       "<< /Differences [65 /A.swash /afii10017] >>",
       {{65, glyph_name_to_unicode("A.swash")}, {66, 0x410}}},
      {"standard names above 255 and negative codes",
       0x00,
       "<< /Differences [300 /A -2 /B /C 2.5 (x) null /D] >>",
       {{300 & 0xFF, 63}, {0xFE, 63}, {0xFF, 63}, {0, 63}}},
      {"base encoding",
       0x00,
       "<< /BaseEncoding /MacRomanEncoding /Differences [173 /A] >>",
       {{0xAD, 0xAD}, {0xB0, -1}, {0xAE, 0xAE}, {0x41, 0x41}}},
      {"another base encoding", 0x00, "<< /BaseEncoding /StandardEncoding >>", {{0x41, -1}}},
      {"WinAnsi by name", 0x00, "/WinAnsiEncoding", {{0x81, 0x81}, {0x41, 0x41}, {0x7F, 0x7F}}},
      {"MacRoman by name", 0x00, "/MacRomanEncoding", {{0xAD, -1}, {0xAE, 0xAE}}},
      {"StandardEncoding by name", 0x00, "/StandardEncoding", {{0x41, -2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMapDoc d(c.mode);
    Value enc = d.parse(c.encoding);
    CMAP* cmap = simple_font_unicode_map(d.doc(), enc);
    for (auto [code, value] : c.values)
      EXPECT_EQ(at(cmap, code), value) << code;
    // A null map is a valid outcome, as for StandardEncoding given by name. For the others, asking
    // again with the same encoding value must return the very same map.
    if (cmap) {
      EXPECT_EQ(simple_font_unicode_map(d.doc(), enc), cmap); // cached
    }
  }
  // Confirms that the PDF/A-2 row, which calls this function for its expected value, really
  // expects no mapping for A.swash.
  EXPECT_EQ(glyph_name_to_unicode("A.swash"), -1);
}

TEST(UnicodeMaps, SymbolFontsAndProgramGlyphNames) {
  CMapDoc d;
  Value s1 = d.parse("<< /Subtype /Type1 /BaseFont /Symbol >>");
  // The extra FirstChar makes this a different dictionary from s1, so getting the same map back
  // cannot come from a lookup by font object.
  Value s2 = d.parse("<< /Subtype /Type1 /BaseFont /Symbol /FirstChar 1 >>");
  Value z = d.parse("<< /Subtype /Type1 /BaseFont /ZapfDingbats >>");
  CMAP* m1 = symbol_font_unicode_map(d.doc(), s1);
  ASSERT_NE(m1, nullptr);
  EXPECT_EQ(symbol_font_unicode_map(d.doc(), s2), m1); // shared by every Symbol font
  EXPECT_EQ(at(m1, 0xA0), 0xA0);
  EXPECT_EQ(at(m1, 31), -1);
  EXPECT_EQ(at(m1, 32), 32);
  CMAP* mz = symbol_font_unicode_map(d.doc(), z);
  EXPECT_NE(mz, m1);
  EXPECT_EQ(at(mz, 0xA0), -1);
  EXPECT_EQ(at(mz, 0xF0), -1);
  EXPECT_EQ(at(mz, 0xA1), 0xA1);
  EXPECT_EQ(symbol_font_unicode_map(d.doc(), d.parse("<< /BaseFont /Helvetica >>")), nullptr);

  // Entries not set below stay null, and code 0 checks that such a code gets no value.
  const char* names[256] = {};
  names[1] = "uni2022";
  names[2] = "uni20AC";
  // G is not a hexadecimal digit and the next name has only three digits, so neither gives a
  // value. The lowercase digits of unia0b1 are accepted.
  names[3] = "uni20G0";
  names[4] = "uni123";
  names[5] = "A";
  names[6] = "bullet";
  names[7] = "unia0b1";
  // A new dictionary, because s1 and s2 have already been given the shared Symbol map.
  Value font = d.parse("<< /Subtype /Type1 /BaseFont /Symbol >>");
  CMAP* g = glyph_names_unicode_map(d.doc(), font, names);
  ASSERT_NE(g, nullptr);
  const std::pair<int32_t, int32_t> expected[] = {{0, -1}, {1, 0x2022}, {2, 0x20AC}, {3, -1},
                                                  {4, -1}, {5, 0x41},   {6, 0x2022}, {7, 0xA0B1}};
  for (auto [code, value] : expected)
    EXPECT_EQ(at(g, code), value) << code;
  // The map is found again under the font, before the shared Symbol map.
  EXPECT_EQ(symbol_font_unicode_map(d.doc(), font), g);
  Value with_tounicode = d.parse("<< /Subtype /Type1 >>");
  dict_put(with_tounicode, N_ToUnicode, d.stream("<< >>", ""));
  // The same names gave a map above, but a font that already has a ToUnicode stream gets none.
  EXPECT_EQ(glyph_names_unicode_map(d.doc(), with_tounicode, names), nullptr);
}

TEST(UnicodeMaps, RegistryUcs2CMaps) {
  if (vtest::poppler_cmap_dir().empty()) GTEST_FAIL() << "poppler-data is not installed";
  vtest::CMapHost host;
  CMapDoc d;
  const auto font = [&](const char* registry, const char* ordering) {
    // The callers pass registry and ordering with their PDF delimiters, so that one case can give
    // the registry as a name, /Adobe, in place of a string.
    return d.parse(std::string("<< /Subtype /Type0 /DescendantFonts [<< /CIDSystemInfo << "
                               "/Registry ") +
                   registry + " /Ordering " + ordering + " /Supplement 0 >> >>] >>");
  };
  CMAP* japan = registry_ucs2_cmap(d.doc(), font("(Adobe)", "(Japan1)"));
  ASSERT_NE(japan, nullptr);
  EXPECT_EQ(registry_ucs2_cmap(d.doc(), font("(Adobe)", "(Japan1)")), japan);
  // Two lookups through separately parsed fonts led to one request, so the loaded CMap is reused
  // and not tied to the font dictionary.
  EXPECT_EQ(host.asked("Adobe-Japan1-UCS2"), 1);
  EXPECT_EQ(fonttest::unicode_of(*japan, 0xCD4), u"\u65E5");
  EXPECT_NE(registry_ucs2_cmap(d.doc(), font("(Adobe)", "(Korea1)")), nullptr);
  EXPECT_EQ(registry_ucs2_cmap(d.doc(), font("(Adobe)", "(Identity)")), nullptr);
  // Japan12 and Adob show that both strings must match in full, since a comparison by prefix would
  // accept one or the other.
  EXPECT_EQ(registry_ucs2_cmap(d.doc(), font("(Adobe)", "(Japan12)")), nullptr);
  EXPECT_EQ(registry_ucs2_cmap(d.doc(), font("(Adob)", "(Japan1)")), nullptr);
  EXPECT_EQ(registry_ucs2_cmap(d.doc(), font("/Adobe", "(Japan1)")), nullptr);
  // The complete list of requests proves that the rejected fonts were turned down before the host
  // was asked for anything.
  EXPECT_EQ(host.requests(), (std::vector<std::string>{"Adobe-Japan1-UCS2", "Adobe-Korea1-UCS2"}));
}

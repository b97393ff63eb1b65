// The glyph list against fontTools' Adobe Glyph List and the Zapf Dingbats list, the four
// standard encodings against ghostscript's, and the encoding tables of simple fonts.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/document.h"
#include "core/varnel_int.h"
#include "fonts/encodings.h"
#include "fonts/font_tables_data.h"
#include "fonts/glyph_list.h"
#include "support/support.h"
#include "support/value_builders.h"

using namespace varnel;

namespace {

// Checks glyph name lookup and encoding tables twice over: in bulk against lists printed by
// outside tools, then against short hand-written cases for the edges. The two bulk tests turn tool
// or file output into words and compare them one by one, with a count afterwards so that empty or
// cut-off output cannot pass. The range check here decides which names of the Python list are
// compared at all; a name whose value lies outside is skipped, not expected to give -1. The last
// two tests need only the library.
bool in_ranges(long u) {
  return (u >= 0x20 && u <= 0x6FF) || (u >= 0x1E00 && u <= 0x1EFF) ||
         (u >= 0x2000 && u <= 0x27FF) || (u >= 0xF600 && u <= 0xF8FF) ||
         (u >= 0xFB00 && u <= 0xFEFF);
}

} // namespace

TEST(GlyphList, EqualsTheAdobeGlyphListAndTheZapfDingbatsList) {
  std::string py;
  // The first interpreter that can import fontTools wins; the absolute path helps when the python3
  // on PATH is a different installation without the module.
  for (const char* p : {"python3", "/usr/bin/python3"})
    if (vtest::run_command(std::string(p) + " -c 'import fontTools' 2>/dev/null").exit_code == 0) {
      py = p;
      break;
    }
  ASSERT_FALSE(py.empty()) << "python3-fonttools is not installed (scripts/install-deps.sh)";
  // Each value in this map is a sequence of code points and only its first is printed, in decimal,
  // so the stream below reads plain name and number pairs.
  auto r = vtest::run_command(py + " -c 'from fontTools.agl import LEGACY_AGL2UV as m\n"
                                   "for n, v in m.items(): print(n, v[0])'");
  ASSERT_EQ(r.exit_code, 0);
  std::istringstream in(r.out);
  std::string name;
  long u;
  int compared = 0;
  while (in >> name >> u) {
    if (!in_ranges(u)) continue;
    EXPECT_EQ(glyph_name_to_unicode(name.c_str()), u) << name;
    ++compared;
  }
  // If the script printed nothing, the loop would compare nothing and still pass; this floor
  // catches that.
  EXPECT_GT(compared, 3000);
  std::ifstream zapf("/usr/share/aglfn/zapfdingbats.txt");
  ASSERT_TRUE(zapf.good()) << "aglfn is not installed (scripts/install-deps.sh)";
  std::string line;
  int dingbats = 0;
  while (std::getline(zapf, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t semi = line.find(';');
    const std::string n = line.substr(0, semi);
    // The field after the semicolon is hexadecimal: "a1;2701" must give 0x2701.
    EXPECT_EQ(glyph_name_to_unicode(n.c_str()), std::stol(line.substr(semi + 1), nullptr, 16)) << n;
    ++dingbats;
  }
  EXPECT_EQ(dingbats, 201);
  std::printf("glyph list: %d Adobe Glyph List names and %d Zapf Dingbats names agree\n", compared,
              dingbats);
  // Delta is the increment sign U+2206, not the Greek letter U+0394. The lookup does not decode
  // "uniXXXX" names, so uni0041 gives -1 like an unknown name.
  const struct {
    const char* name;
    int32_t unicode;
  } cases[] = {{"Euro", 0x20AC}, {"AEsmall", 0xF7E6}, {"a1", 0x2701},  {"Delta", 0x2206},
               {"uni0041", -1},  {"square", -1},      {".notdef", -1}, {"", -1}};
  for (const auto& c : cases)
    EXPECT_EQ(glyph_name_to_unicode(c.name), c.unicode) << c.name;
  EXPECT_EQ(glyph_name_to_unicode(nullptr), -1);
}

TEST(GlyphList, StandardEncodingsEqualGhostscripts) {
  if (!vtest::require_tool("gs")) return;
  const struct {
    const char* name;
    const char* const* table;
  } encodings[] = {{"StandardEncoding", kStandardEncoding},
                   {"MacRomanEncoding", kMacRomanEncoding},
                   {"WinAnsiEncoding", kWinAnsiEncoding},
                   {"MacExpertEncoding", kMacExpertEncoding}};
  for (const auto& e : encodings) {
    // The PostScript loop prints each name without its slash and adds a space, so splitting at
    // whitespace yields the names in code order.
    auto r = vtest::run_command(std::string("gs -q -dNODISPLAY -dNOSAFER -c '/") + e.name +
                                " findencoding { =only ( ) print } forall quit'");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    std::istringstream in(r.out);
    std::string n;
    int c = 0;
    // The bound keeps surplus output from indexing past the 256 table entries; output that is too
    // short is caught by the count below.
    while (in >> n && c < 256) {
      EXPECT_EQ(std::string(e.table[c]), n) << e.name << " code " << c;
      ++c;
    }
    EXPECT_EQ(c, 256) << e.name;
  }
}

TEST(GlyphList, MacCodeTables) {
  // 160 and 173, the no-break space and soft hyphen, fall back to the plain space (32) and hyphen
  // (45).
  const struct {
    int32_t win, mac;
  } cases[] = {{128, 0xDB}, {138, kNoMacCode}, {65, 65},    {1, 0xF5},         {2, 0xFF},  {5, 0},
               {160, 32},   {173, 45},         {149, 0xA5}, {164, kNoMacCode}, {232, 0x8F}};
  for (const auto& c : cases)
    EXPECT_EQ(win_to_mac_code(c.win), c.mac) << c.win;
  EXPECT_EQ(mac_roman_code("Euro"), 219);
  EXPECT_EQ(mac_roman_code("apple"), 240);
  EXPECT_EQ(mac_roman_code("space"), 32);
  EXPECT_EQ(mac_roman_code("Scaron"), -1);
  EXPECT_EQ(mac_glyph_name_index(".notdef"), 0);
  EXPECT_EQ(mac_glyph_name_index("dcroat"), 257);
  EXPECT_EQ(mac_glyph_name_index("Euro"), -1);
  int undefined = 0;
  // The sum is a count only while the function returns exactly 0 or 1.
  for (int c = 0; c < 256; ++c)
    undefined += is_mac_undefined_code(c);
  EXPECT_EQ(undefined, 47);
}

TEST(Encodings, CodeAndUnicodeTables) {
  std::unique_ptr<PDFDOC, DocumentDeleter> doc(document_create());
  int32_t t[256];
  // MacExpertEncoding is read with its own names (StandardEncoding would mark these .notdef).
  encoding_code_table(t, vtest::parse_value(*doc, "/MacExpertEncoding"));
  EXPECT_EQ(t[0x61], 0);  // Asmall
  EXPECT_EQ(t[0x41], -1); // not in MacExpertEncoding
  encoding_unicode_table(t, vtest::parse_value(*doc, "/MacExpertEncoding"));
  EXPECT_EQ(t[0x61], 0xF761);
  // The names land on codes 65, 66 and 300. Code 300 has no slot in the 256 entries, and /x counts
  // as present (0) although only /.notdef clears a code.
  encoding_code_table(t, vtest::parse_value(*doc, "<< /BaseEncoding /WinAnsiEncoding "
                                                  "/Differences [65 /.notdef /x 300 /y] >>"));
  EXPECT_EQ(t[65], -1);
  EXPECT_EQ(t[66], 0);
  EXPECT_EQ(t[0x81], 0); // bullet
  encoding_code_table(t, vtest::parse_value(*doc, "12"));
  EXPECT_EQ(t[0], 0);
  encoding_code_table(t, vtest::parse_value(*doc, "/StandardEncoding"));
  EXPECT_EQ(t[0x27], 0);
  EXPECT_EQ(t[0x80], -1);
  // Without a /BaseEncoding the codes outside /Differences come from StandardEncoding. Code 66
  // gets -1 because uni0041 is not resolved to a character.
  encoding_unicode_table(t, vtest::parse_value(*doc, "<< /Differences [65 /Euro /uni0041] >>"));
  EXPECT_EQ(t[65], 0x20AC);
  EXPECT_EQ(t[66], -1);
  EXPECT_EQ(t[0x27], 0x2019); // quoteright in StandardEncoding
  // A bare name is refused even when the same encoding passes as a /BaseEncoding. A dictionary
  // needs that base entry, and one name outside the glyph list, such as g123, is enough to refuse
  // it; a1 passes as a Zapf Dingbats name.
  const struct {
    const char* encoding;
    int32_t acceptable;
  } cases[] = {{"/WinAnsiEncoding", 0},
               {"<< /BaseEncoding /WinAnsiEncoding >>", 1},
               {"<< /BaseEncoding /MacRomanEncoding /Differences [] >>", 1},
               {"<< /BaseEncoding /WinAnsiEncoding /Differences [32 /a1 /Euro] >>", 1},
               {"<< /BaseEncoding /WinAnsiEncoding /Differences [32 /g123] >>", 0},
               {"<< /Differences [32 /A] >>", 0},
               {"null", 0}};
  for (const auto& c : cases)
    EXPECT_EQ(tt_encoding_acceptable(vtest::parse_value(*doc, c.encoding)), c.acceptable)
        << c.encoding;
}

// Simple TrueType fonts rebuilt as Type 0 fonts over a CIDFontType2: the CMap and CIDToGIDMap
// of the used codes, and whole files through SubsetFonts (plain and linearised writers) and a
// PDF/A conversion, checked with qpdf, pdffonts, pdftotext and pdftoppm.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "core/dict.h"
#include "core/memstream.h"
#include "core/value_access.h"
#include "fonts/cid_conversion.h"
#include "fonts/cmap_doc.h"
#include "fonts/cmap_writer.h"
#include "fonts/font_services.h"
#include "fonts/font_usage.h"
#include "fonts/symbolic_to_cid.h"
#include "support/check_fixture.h"
#include "support/pdf_files.h"
#include "support/support.h"
#include "support/value_builders.h"
#include "varnel.h"

using namespace varnel;

namespace {

const char kLiberation[] = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";

std::string bytes_of(const PDFOSTREAM& s) {
  return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

// A page showing the text with a simple TrueType font over the Liberation Sans program; the
// flags of its descriptor and the font entries are given. Objects: 5 the font, 6 its
// descriptor, 7 the program.
std::string truetype_file(const std::string& content, int flags, const std::string& entries) {
  const std::string program = vtest::read_file(kLiberation);
  return checktest::one_page_file(
      "/Resources << /Font << /F1 5 0 R >> >>", content,
      {"<< /Type /Font /Subtype /TrueType /BaseFont /LiberationSans " + entries +
           " /FontDescriptor 6 0 R >>",
       "<< /Type /FontDescriptor /FontName /LiberationSans /Flags " + std::to_string(flags) +
           " /FontBBox [-544 -303 1302 980] /ItalicAngle 0 /Ascent 905 /Descent -212 "
           "/CapHeight 1409 /StemV 80 /FontFile2 7 0 R >>",
       vtest::stream_object("/Length1 " + std::to_string(program.size()), program)});
}

std::string run(const std::string& command) { return vtest::run_command(command).out; }

// The lines of pdffonts after its header.
std::string fonts_of(const std::string& pdf) {
  const std::string out = run("pdffonts " + vtest::shell_quote(pdf) + " 2>&1");
  const size_t body = out.find("---\n");
  return body == std::string::npos ? out : out.substr(out.rfind('\n', out.find('\n', body)) + 1);
}

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size())
    ++n;
  return n;
}

} // namespace

// Codes 0x41, 0x42 and 0xF0 with glyphs 36, 37 and 120 become CIDs 1, 2 and 3; without a
// usage record every code gets a CID.
TEST(CidConversion, CMapAndGlyphMap) {
  int32_t glyphs[256];
  std::fill(glyphs, glyphs + 256, -1);
  glyphs[0x41] = 36;
  glyphs[0x42] = 37;
  glyphs[0xF0] = 120;
  FONTUSAGE* usage = new_font_usage(1);
  bitset_set(usage->used, 0x41);
  bitset_set(usage->used, 0xF0);
  bitset_set(usage->unicode_checked, 0x42);
  PDFOSTREAM map;
  CMapPtr cmap = build_cid_cmap(usage, glyphs, map);
  fontusage_delete(usage);
  EXPECT_EQ(vtest::to_hex(bytes_of(map)), "0000002400250078");
  EXPECT_EQ(fonttest::mapped_codes(*cmap),
            (std::map<int32_t, int32_t>{{0x41, 1}, {0x42, 2}, {0xF0, 3}}));
  fonttest::CMapDoc d;
  Value font = d.parse("<< /Type /Font /Subtype /Type0 /BaseFont /Sym /DescendantFonts [<< "
                       "/BaseFont /Sym /CIDSystemInfo << /Registry (Vexlo) /Ordering (Sym) "
                       "/Supplement 0 >> >>] >>");
  Value ref;
  write_encoding_cmap(d.doc(), ref, "CID-", font, *cmap);
  const std::string text = vtest::stream_data(ref);
  EXPECT_NE(text.find("/CMapName /CID-Sym def"), std::string::npos) << text;
  EXPECT_NE(text.find("1 begincidrange\n<41><42> 1\nendcidrange"), std::string::npos) << text;
  EXPECT_NE(text.find("1 begincidchar\n<F0> 3\nendcidchar"), std::string::npos) << text;

  PDFOSTREAM all;
  CMapPtr every = build_cid_cmap(nullptr, glyphs, all);
  EXPECT_EQ(all.size(), 2u * 257u);
  EXPECT_EQ(fonttest::mapped_codes(*every).size(), 256u);
  EXPECT_EQ(codemap_get(&every->codes, 0xFF), 256);
  EXPECT_EQ(vtest::to_hex(bytes_of(all)).substr(4 * 0x42, 12), "002400250000");
}

// A font registered without a usage record (no content showed it) maps all 256 codes: a
// CIDToGIDMap of 257 entries, a "UCMap" over the codes its encoding names and /W over the
// CIDs; a second conversion of the same entry changes nothing.
TEST(CidConversion, FontWithoutUsageRecord) {
  if (vtest::read_file(kLiberation).empty()) GTEST_SKIP() << "fonts-liberation2 missing";
  checktest::Host host;
  checktest::DocPtr doc =
      checktest::open_text(truetype_file("", 32,
                                         "/FirstChar 65 /LastChar 66 /Widths [667 667] /Encoding "
                                         "/WinAnsiEncoding"),
                           0xD6);
  ASSERT_TRUE(doc);
  int32_t glyphs[256];
  for (int32_t c = 0; c < 256; ++c)
    glyphs[c] = c < 32 ? -1 : c - 29;
  Value font = Value::adopt(ref_value(5, 0, doc.get()));
  register_cid_conversion(*doc, glyphs, font);
  convert_fonts_to_cid(*doc);
  EXPECT_EQ(fonttest::name_of(font, N_Subtype), "Type0");
  Value descendants = dict_get(font, N_DescendantFonts);
  Value cidfont = array_get(descendants, 0);
  EXPECT_EQ(fonttest::name_of(cidfont, N_Subtype), "CIDFontType2");
  const std::string map = vtest::stream_data(dict_get(cidfont, N_CIDToGIDMap));
  ASSERT_EQ(map.size(), 2u * 257u);
  // CID k is code k - 1: CIDs 0x42 and 0x43 show the glyphs of codes 0x41 and 0x42.
  EXPECT_EQ(vtest::to_hex(map.substr(2 * 0x42, 4)), "00240025");
  const std::string ucmap = vtest::stream_data(dict_get(font, N_ToUnicode));
  EXPECT_NE(ucmap.find("<20><7E><0020>"), std::string::npos) << ucmap;
  EXPECT_NE(dict_get(cidfont, N_W).type(), PDF_NULL);
  const std::string before = checktest::object_text(*doc, 5);
  convert_fonts_to_cid(*doc);
  EXPECT_EQ(checktest::object_text(*doc, 5), before);
}

// SubsetFonts converts the simple TrueType fonts: nonsymbolic with WinAnsi, symbolic without
// an encoding. The output passes qpdf, lists one CID TrueType font, keeps its text and renders
// like the input; the linearised writer gives the same, one Type 0 font per font.
TEST(CidConversion, SubsetFontsConvertsSimpleTrueTypeFonts) {
  if (!vtest::require_tool("qpdf") || !vtest::require_tool("pdffonts") ||
      !vtest::require_tool("pdftoppm"))
    return;
  if (vtest::read_file(kLiberation).empty()) GTEST_SKIP() << "fonts-liberation2 missing";
  const struct {
    const char* label;
    int flags;
    const char* entries;
  } cases[] = {
      {"nonsymbolic", 32,
       "/FirstChar 65 /LastChar 66 /Widths [667 667] /Encoding "
       "/WinAnsiEncoding"},
      {"symbolic", 4, "/FirstChar 65 /LastChar 66 /Widths [667 667]"},
  };
  const std::string dir = vtest::temp_dir();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string in = dir + "/" + c.label + ".pdf";
    vtest::write_file(in, truetype_file("BT /F1 40 Tf 20 100 Td (ABBA) Tj ET", c.flags, c.entries));
    for (bool linear : {false, true}) {
      const std::string out = dir + "/" + c.label + (linear ? "-lin" : "-out") + ".pdf";
      const char* items[] = {"SubsetFonts", "Linearize"};
      checktest::Host host;
      VARNEL_CALLBACKS cb = checktest::Host::table();
      ASSERT_EQ(SaveVarnel(&cb, in.c_str(), out.c_str(), "", linear ? 2 : 1, items), 0)
          << checktest::Host::log;
      auto check = vtest::run_command("qpdf --check " + vtest::shell_quote(out), true);
      EXPECT_EQ(check.exit_code, 0) << check.out;
      const std::string fonts = fonts_of(out);
      EXPECT_EQ(count_of(fonts, "CID TrueType"), 1) << fonts;
      EXPECT_NE(fonts.find("Identity-H") == std::string::npos ? fonts.find("yes") : 0,
                std::string::npos)
          << fonts;
      EXPECT_EQ(run("pdftotext " + vtest::shell_quote(out) + " - 2>/dev/null"),
                run("pdftotext " + vtest::shell_quote(in) + " - 2>/dev/null"));
      EXPECT_TRUE(vtest::ppm_pages_match(vtest::render_page_ppm(in, 72),
                                         vtest::render_page_ppm(out, 72), 0));
      const std::string qdf =
          run("qpdf --qdf --object-streams=disable " + vtest::shell_quote(out) + " - 2>/dev/null");
      EXPECT_EQ(count_of(qdf, "/Subtype /Type0"), 1);
      EXPECT_EQ(count_of(qdf, "/Subtype /CIDFontType2"), 1);
      EXPECT_EQ(count_of(qdf, "/CMapName /CID-LiberationSans def"), 1);
      // The text stays: the font keeps (or gets) a ToUnicode over the codes it shows.
      EXPECT_NE(qdf.find("/ToUnicode"), std::string::npos);
    }
  }
}

// A PDF/A-2b conversion that also asks for subsetting converts in the fix pass; the writer's
// own pre-pass then finds the font converted and leaves one Type 0 font.
TEST(CidConversion, FixPassThenWriterGivesOneType0Font) {
  if (!vtest::require_tool("qpdf")) return;
  if (vtest::read_file(kLiberation).empty()) GTEST_SKIP() << "fonts-liberation2 missing";
  const std::string dir = vtest::temp_dir();
  const std::string in = dir + "/in.pdf", out = dir + "/out.pdf";
  vtest::write_file(in, truetype_file("BT /F1 40 Tf 20 100 Td (AB) Tj ET", 4,
                                      "/FirstChar 65 /LastChar 66 /Widths [667 667]"));
  checktest::Host host;
  VARNEL_CALLBACKS cb = checktest::Host::table(true);
  const char* items[] = {"SubsetFonts", "PDFA_2B"};
  SaveVarnel(&cb, in.c_str(), out.c_str(), "", 2, items);
  const std::string qdf =
      run("qpdf --qdf --object-streams=disable " + vtest::shell_quote(out) + " - 2>/dev/null");
  ASSERT_FALSE(qdf.empty());
  EXPECT_EQ(count_of(qdf, "/Subtype /Type0"), 1);
  EXPECT_EQ(count_of(qdf, "/Subtype /CIDFontType2"), 1);
  EXPECT_EQ(count_of(qdf, "/CMapName /CID-LiberationSans def"), 1);
}

// A font the page shares with a widget appearance is converted for the codes of both (the
// appearance still renders and extracts the same); a font the interactive form lists in its
// default resources is left simple under SubsetFonts, since fields may later show any code.
TEST(CidConversion, AppearanceCodesCountAndFormFontsStay) {
  if (!vtest::require_tool("qpdf") || !vtest::require_tool("pdffonts") ||
      !vtest::require_tool("pdftoppm"))
    return;
  if (vtest::read_file(kLiberation).empty()) GTEST_SKIP() << "fonts-liberation2 missing";
  const std::string program = vtest::read_file(kLiberation);
  auto file = [&](bool default_resources) {
    const std::string appearance = vtest::stream_object(
        "/Type /XObject /Subtype /Form /BBox [0 0 100 30] /Resources << /Font << /F1 5 0 R >> >>",
        "BT /F1 20 Tf 5 8 Td (CDDC) Tj ET");
    return checktest::one_page_file(
        "/Resources << /Font << /F1 5 0 R >> >> /Annots [8 0 R]",
        "BT /F1 40 Tf 20 100 Td (ABBA) Tj ET",
        {"<< /Type /Font /Subtype /TrueType /BaseFont /LiberationSans /FirstChar 65 /LastChar 68 "
         "/Widths [667 667 722 722] /Encoding /WinAnsiEncoding /FontDescriptor 6 0 R >>",
         "<< /Type /FontDescriptor /FontName /LiberationSans /Flags 32 /FontBBox [-544 -303 1302 "
         "980] /ItalicAngle 0 /Ascent 905 /Descent -212 /CapHeight 1409 /StemV 80 /FontFile2 7 0 "
         "R >>",
         vtest::stream_object("/Length1 " + std::to_string(program.size()), program),
         "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /Rect [20 20 120 50] /F 4 /AP << /N "
         "9 0 R >> >>",
         appearance},
        default_resources ? "/AcroForm << /Fields [8 0 R] /DR << /Font << /F1 5 0 R >> >> >>"
                          : "/AcroForm << /Fields [8 0 R] >>");
  };
  const std::string dir = vtest::temp_dir();
  for (bool default_resources : {false, true}) {
    SCOPED_TRACE(default_resources);
    const std::string in = dir + "/in.pdf", out = dir + "/out.pdf";
    vtest::write_file(in, file(default_resources));
    checktest::Host host;
    VARNEL_CALLBACKS cb = checktest::Host::table();
    const char* items[] = {"SubsetFonts"};
    ASSERT_EQ(SaveVarnel(&cb, in.c_str(), out.c_str(), "", 1, items), 0);
    auto check = vtest::run_command("qpdf --check " + vtest::shell_quote(out), true);
    EXPECT_EQ(check.exit_code, 0) << check.out;
    EXPECT_EQ(count_of(fonts_of(out), "CID TrueType"), default_resources ? 0 : 1) << fonts_of(out);
    EXPECT_EQ(run("pdftotext " + vtest::shell_quote(out) + " - 2>/dev/null"),
              run("pdftotext " + vtest::shell_quote(in) + " - 2>/dev/null"));
    EXPECT_TRUE(
        vtest::ppm_pages_match(vtest::render_page_ppm(in, 72), vtest::render_page_ppm(out, 72), 0));
  }
}

namespace {

// How a case reshapes the Liberation Sans program's cmap (its records are (0, 3) format 4,
// (1, 0) format 6 and (3, 1) format 4; the checksums are left as they are).
enum class Cmap {
  kWhole,
  kFirstRecordOnly, // the Unicode-platform (0, 3) subtable alone
  kFormat12Only,    // one (3, 1) format 12 subtable over U+0041 to U+0042
  kNone,            // no cmap table (its directory tag renamed): glyphs only by post names
};

std::string reshaped_cmap(std::string program, Cmap kind) {
  auto u16_at = [&](size_t at) { return uint8_t(program[at]) << 8 | uint8_t(program[at + 1]); };
  auto u32_at = [&](size_t at) { return uint32_t(u16_at(at)) << 16 | uint32_t(u16_at(at + 2)); };
  auto put = [&](size_t at, std::initializer_list<uint32_t> words) {
    for (uint32_t w : words)
      for (int k = 3; k >= 0; --k)
        program[at++] = char(w >> (8 * k));
  };
  const int tables = u16_at(4);
  for (int i = 0; i < tables && kind != Cmap::kWhole; ++i) {
    const size_t record = 12 + 16 * size_t(i);
    if (program.compare(record, 4, "cmap") != 0) continue;
    const size_t cmap = u32_at(record + 8);
    if (kind == Cmap::kNone) {
      program[record + 3] = 'X';
    } else if (kind == Cmap::kFirstRecordOnly) {
      program[cmap + 2] = 0;
      program[cmap + 3] = 1;
    } else {
      // version 0, one record (3, 1) at 12; format 12 with one group A-B from glyph 36.
      put(cmap, {1, 0x00030001, 12, 0x000C0000, 28, 0, 1, 0x41, 0x42, 36});
    }
  }
  return program;
}

} // namespace

// SubsetFonts keeps what the page shows and its text where the simple font's glyphs or text
// come from more than its cmap and ToUnicode: a symbolic font whose program has only a
// Unicode-platform cmap, "uniXXXX" names in /Differences, a ToUnicode that maps only some of
// the codes shown (the others keep the text of their names), and a TrueType font without an
// encoding showing a code above 127 (its text is the WinAnsi character), a ligature name
// (its text is its letters), a program whose only cmap subtable has format 12, one without a
// cmap (a WinAnsi code reaches its glyph by the encoding's name in post), names outside the
// glyph list (their text is the code; a nonsymbolic font draws the glyph of its cmap) and
// fractional declared widths (kept exactly).
TEST(CidConversion, SubsetFontsKeepsGlyphsAndTextOfEveryCode) {
  if (!vtest::require_tool("pdftotext") || !vtest::require_tool("pdftoppm")) return;
  const std::string liberation = vtest::read_file(kLiberation);
  if (liberation.empty()) GTEST_SKIP() << "fonts-liberation2 missing";
  const std::string tounicode =
      vtest::stream_object("", "/CIDInit /ProcSet findresource begin 12 dict begin begincmap "
                               "1 begincodespacerange <00> <FF> endcodespacerange "
                               "1 beginbfchar <41> <0058> endbfchar endcmap "
                               "CMapName currentdict /CMap defineresource pop end end");
  const struct {
    const char* label;
    int flags;
    const char* entries;
    const char* text;
    Cmap cmap;
    const char* width = "600";
  } cases[] = {
      {"unicode-cmap", 4, "", "(ABBA)", Cmap::kFirstRecordOnly},
      {"uni-names", 32, "/Encoding << /Differences [65 /uni0042 /uni0041] >>", "(ABBA)",
       Cmap::kWhole},
      {"partial-tounicode", 32, "/Encoding /WinAnsiEncoding /ToUnicode 8 0 R", "(ABBA)",
       Cmap::kWhole},
      {"no-encoding-high-code", 4, "", "(A\\344B)", Cmap::kWhole},
      {"ligature-name", 32, "/Encoding << /BaseEncoding /WinAnsiEncoding /Differences [66 /fi] >>",
       "(ABA)", Cmap::kWhole},
      {"format-12-cmap", 32, "/Encoding /WinAnsiEncoding", "(ABBA)", Cmap::kFormat12Only},
      {"no-cmap-winansi-name", 32, "/Encoding /WinAnsiEncoding", "(A\\222B)", Cmap::kNone},
      {"unknown-names", 4, "/Encoding << /Differences [65 /g24 /g381] >>", "(ABBA)", Cmap::kWhole},
      {"unknown-names-nonsymbolic", 32,
       "/Encoding << /BaseEncoding /WinAnsiEncoding /Differences [65 /g24 /g381] >>", "(ABBA)",
       Cmap::kWhole},
      // 40 invisible glyphs, then a step back by their rounded advance: the B lands 0.8 pt
      // further right when the converted font rounds the widths.
      {"fractional-widths", 32, "/Encoding /WinAnsiEncoding",
       "3 Tr (AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA) Tj 0 Tr [24000] TJ (B)", Cmap::kWhole,
       "600.5"},
  };
  const std::string dir = vtest::temp_dir();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string widths = "/FirstChar 32 /LastChar 255 /Widths [";
    for (int code = 32; code <= 255; ++code)
      widths += std::string(" ") + c.width;
    widths += " ] ";
    const std::string program = reshaped_cmap(liberation, c.cmap);
    const std::string in = dir + "/" + c.label + ".pdf", out = dir + "/" + c.label + "-out.pdf";
    vtest::write_file(
        in, checktest::one_page_file(
                "/Resources << /Font << /F1 5 0 R >> >>",
                std::string("BT /F1 40 Tf 20 100 Td ") + c.text + " Tj ET",
                {"<< /Type /Font /Subtype /TrueType /BaseFont /LiberationSans " + widths +
                     c.entries + " /FontDescriptor 6 0 R >>",
                 "<< /Type /FontDescriptor /FontName /LiberationSans /Flags " +
                     std::to_string(c.flags) +
                     " /FontBBox [-544 -303 1302 980] /ItalicAngle 0 /Ascent 905 /Descent -212 "
                     "/CapHeight 1409 /StemV 80 /FontFile2 7 0 R >>",
                 vtest::stream_object("/Length1 " + std::to_string(program.size()), program),
                 tounicode}));
    checktest::Host host;
    VARNEL_CALLBACKS cb = checktest::Host::table();
    const char* items[] = {"SubsetFonts"};
    ASSERT_EQ(SaveVarnel(&cb, in.c_str(), out.c_str(), "", 1, items), 0) << checktest::Host::log;
    EXPECT_EQ(count_of(fonts_of(out), "CID TrueType"), 1) << fonts_of(out);
    const std::string text_in = run("pdftotext " + vtest::shell_quote(in) + " - 2>/dev/null");
    EXPECT_NE(text_in.find_first_not_of(" \n\f"), std::string::npos);
    EXPECT_EQ(run("pdftotext " + vtest::shell_quote(out) + " - 2>/dev/null"), text_in);
    EXPECT_TRUE(
        vtest::ppm_pages_match(vtest::render_page_ppm(in, 72), vtest::render_page_ppm(out, 72), 0));
  }
}

// Fixture PDFs made here, run through the CMap subsetting and the ToUnicode fix and written by
// the plain writer: the output passes qpdf --check and gives the text (pdftotext) and the
// render (pdftoppm) of the input.
#include <gtest/gtest.h>

#include "cmap_doc.h"
#include "core/document_ops.h"
#include "core/file_stream.h"
#include "core/open_document.h"
#include "fonts/char_codes.h"
#include "fonts/cmap.h"
#include "fonts/cmap_load.h"
#include "fonts/font_record.h"
#include "fonts/font_services.h"
#include "fonts/font_usage.h"
#include "support/cmap_host.h"
#include "support/support.h"
#include "writer/plain_writer.h"

using namespace varnel;

namespace {

const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

std::string type0(const std::string& base, const std::string& encoding,
                  const std::string& descendant, const std::string& tounicode) {
  return "<< /Type /Font /Subtype /Type0 /BaseFont /" + base + " /Encoding " + encoding +
         " /DescendantFonts [" + descendant + "]" +
         (tounicode.empty() ? "" : " /ToUnicode " + tounicode) + " >>";
}

std::string page_object(const std::string& fonts) {
  return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Resources << /Font << " + fonts +
         " >> >> /Contents 4 0 R >>";
}

// Cuts every string the Type 0 fonts of the first page show, which marks their Encoding
// CMaps' used codes, and records the fonts for CMap subsetting; the codes that simple fonts
// show are recorded as looked up in their usage records.
void run_shown_text(PDFDOC& doc) {
  FONTSTATE& fonts = doc.fonts;
  fonttest::for_each_shown_string(doc, 0, [&](const PDFVALUE& font, PDFSTRING* shown) {
    Value f(font);
    FontRecord fi(doc, f);
    CODECURSOR c;
    init_code_cursor(c, shown, fi.get());
    int32_t code;
    if (fi->encoding_cmap) {
      while (next_char_code(c, code)) {
      }
      bool listed = false;
      for (int32_t i = 0; i < fonts.type0_cmap_count; ++i)
        listed = listed || values_equal(fonts.type0_cmaps.ptr[i], font);
      if (!listed)
        copy_value(dynarray_grow_value(fonts.type0_cmaps, fonts.type0_cmap_count++), font);
      return;
    }
    FONTUSAGE* usage = find_fontusage(fonts, font);
    if (!usage) {
      usage = new_font_usage(1);
      register_font_usage(doc, font, usage);
    }
    while (next_char_code(c, code))
      bitset_set(usage->unicode_checked, int32_t(c.raw));
  });
}

struct Outcome {
  std::string input, output;
  std::vector<int32_t> messages;
};

// Opens the file under the mode, runs the shown text and the pass, and writes the document
// with the plain writer.
Outcome run_file(const std::string& input, uint32_t mode,
                 const std::function<void(PDFDOC&)>& pass) {
  Outcome o;
  o.input = input;
  o.output = vtest::temp_dir() + "/out.pdf";
  std::unique_ptr<PDFDOC, DocumentDeleter> doc(open_document_file(o.input.c_str(), "", mode));
  fonttest::CMapDoc messages(mode); // collects the messages of this run
  run_shown_text(*doc);
  pass(*doc);
  FILTER* out = filter_open_write(o.output.c_str());
  EXPECT_NE(out, nullptr);
  write_document(*doc, out);
  o.messages = messages.messages;
  return o;
}

// The same for a fixture made of the objects.
Outcome run_fixture(const std::vector<std::string>& objects, uint32_t mode,
                    const std::function<void(PDFDOC&)>& pass) {
  const std::string input = vtest::temp_dir() + "/in.pdf";
  vtest::write_file(input, vtest::make_pdf(objects));
  return run_file(input, mode, pass);
}

void expect_same_document(const Outcome& o) {
  const auto check = vtest::run_command("qpdf --check " + vtest::shell_quote(o.output), true);
  EXPECT_EQ(check.exit_code, 0) << check.out;
  const auto text = [](const std::string& path) {
    return vtest::run_command("pdftotext -enc UTF-8 " + vtest::shell_quote(path) + " - 2>/dev/null")
        .out;
  };
  const std::string before = text(o.input);
  EXPECT_FALSE(before.empty());
  EXPECT_EQ(text(o.output), before);
  const std::string render = vtest::render_page_ppm(o.input, 72);
  EXPECT_FALSE(render.empty());
  size_t inked = 0; // samples of the render that are not white
  for (size_t i = render.size() > 20 ? 20 : 0; i < render.size(); ++i)
    inked += static_cast<unsigned char>(render[i]) < 128;
  std::string shown = before.substr(0, before.find_last_not_of("\n\f") + 1);
  for (char& ch : shown)
    if (ch == '\n') ch = '/';
  if (shown.size() > 80) shown = shown.substr(0, 80) + "..."; // may cut a UTF-8 sequence
  std::printf("before and after: text \"%s\", %zu dark samples of the render\n", shown.c_str(),
              inked);
  EXPECT_TRUE(render == vtest::render_page_ppm(o.output, 72)) << "the renders differ";
}

std::unique_ptr<PDFDOC, DocumentDeleter> reopen(const std::string& path) {
  return std::unique_ptr<PDFDOC, DocumentDeleter>(open_document_file(path.c_str(), "", 0xD6));
}

Value page_font(PDFDOC& doc, const char* name) {
  Value page = get_page(doc, 0);
  Value resources = dict_get(page, N_Resources);
  Value fonts = dict_get(resources, N_Font);
  return dict_get(fonts, intern_name(name));
}

bool tools_there() {
  return vtest::require_tool("qpdf") && vtest::require_tool("pdftotext") &&
         vtest::require_tool("pdftoppm");
}

} // namespace

TEST(CMapEndToEnd, SubsetEncodingCMapsOfAnEmbeddedFont) {
  if (!tools_there()) return;
  const std::string program = vtest::read_file(kDejaVu);
  ASSERT_FALSE(program.empty()) << "fonts-dejavu-core is not installed (scripts/install-deps.sh)";
  // Codes 0x20-0x7E to the glyphs of DejaVu Sans (glyph = code - 29), through a CMap two fonts
  // share.
  const std::string cmap =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n/CMapName /Shared-H def\n"
      "1 begincodespacerange <00> <FF> endcodespacerange\n"
      "1 begincidrange <20> <7E> 3 endcidrange\nendcmap end end\n";
  const std::string tounicode = "1 begincodespacerange <00> <FF> endcodespacerange\n"
                                "1 beginbfrange <20> <7E> <0020> endbfrange\n";
  const std::string descendant = "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /DejaVuSans "
                                 "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) "
                                 "/Supplement 0 >> /FontDescriptor 10 0 R /CIDToGIDMap /Identity "
                                 "/DW 600 >>";
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      page_object("/F1 5 0 R /F2 6 0 R"),
      vtest::stream_object("", "BT /F1 24 Tf 20 150 Td (Hello CMaps) Tj 0 -40 Td /F2 24 Tf "
                               "[(Wor) -200 (ld)] TJ ET"),
      type0("DejaVuSans", "7 0 R", "8 0 R", "11 0 R"),
      type0("DejaVuSans", "7 0 R", "9 0 R", "11 0 R"),
      vtest::stream_object("/Type /CMap /CMapName /Shared-H /CIDSystemInfo << /Registry (Adobe) "
                           "/Ordering (Identity) /Supplement 0 >>",
                           cmap),
      descendant,
      "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /DejaVuSans-Second /CIDSystemInfo << "
      "/Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor 10 0 R "
      "/CIDToGIDMap /Identity /DW 600 >>",
      "<< /Type /FontDescriptor /FontName /DejaVuSans /Flags 4 /FontBBox [-1021 -463 1793 1232] "
      "/ItalicAngle 0 /Ascent 928 /Descent -236 /CapHeight 700 /StemV 80 /FontFile2 12 0 R >>",
      vtest::stream_object("", tounicode),
      vtest::stream_object("", program),
  };
  const Outcome o = run_fixture(objects, 0xD6, [](PDFDOC& doc) { subset_type0_cmaps(doc); });
  expect_same_document(o);
  auto out = reopen(o.output);
  Value f1 = page_font(*out, "F1"), f2 = page_font(*out, "F2");
  Value e1 = dict_get(f1, N_Encoding), e2 = dict_get(f2, N_Encoding);
  ASSERT_EQ(e1.type(), PDF_REF);
  EXPECT_TRUE(values_equal(e1, e2));
  EXPECT_EQ(fonttest::name_of(e1, N_CMapName), "SubsetOf-DejaVuSans");
  // The cut CMap maps the codes shown as before.
  CMAP* cut = load_cmap(*out, out->fonts.cmaps, e1, 1);
  ASSERT_NE(cut, nullptr);
  for (unsigned char ch : std::string("Hello CMapsWorld"))
    EXPECT_EQ(codemap_get(&cut->codes, ch), ch - 29) << ch;
}

TEST(CMapEndToEnd, IdentityUcsToUnicodeForPdfA1a) {
  if (!tools_there()) return;
  if (vtest::poppler_cmap_dir().empty()) GTEST_FAIL() << "poppler-data is not installed";
  vtest::CMapHost host;
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      page_object("/F1 5 0 R"),
      vtest::stream_object("", "BT /F1 24 Tf 20 150 Td <0cd40e8a07a0> Tj ET"),
      type0("Ryumin-Light", "/Identity-H",
            "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /Ryumin-Light /CIDSystemInfo << "
            "/Registry (Adobe) /Ordering (Japan1) /Supplement 2 >> /FontDescriptor << /Type "
            "/FontDescriptor /FontName /Ryumin-Light /Flags 4 /FontBBox [0 -200 1000 900] "
            "/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 >> >>",
            ""),
  };
  const Outcome o = run_fixture(objects, 0x01, [](PDFDOC& doc) { subset_type0_cmaps(doc); });
  expect_same_document(o);
  auto out = reopen(o.output);
  Value tounicode = dict_get(page_font(*out, "F1"), N_ToUnicode);
  ASSERT_EQ(tounicode.type(), PDF_REF);
  CMAP* t = load_cmap(*out, out->fonts.tounicode_maps, tounicode, 0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(fonttest::utf8(fonttest::unicode_of(*t, 0xCD4) + fonttest::unicode_of(*t, 0xE8A) +
                           fonttest::unicode_of(*t, 0x7A0)),
            "日本語");
}

TEST(CMapEndToEnd, ToUnicodeFix) {
  if (!tools_there()) return;
  // Code 0x20, never shown, maps to U+0000; the shown codes map to the fullwidth forms, so
  // that the text extracted comes from the ToUnicode and not from the encoding.
  const std::string tounicode = "1 begincodespacerange <00> <FF> endcodespacerange\n"
                                "1 beginbfchar <20> <0000> endbfchar\n"
                                "1 beginbfrange <21> <7E> <FF01> endbfrange\n";
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      page_object("/F1 5 0 R"),
      vtest::stream_object("", "BT /F1 24 Tf 20 150 Td (HelloWorld) Tj ET"),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding "
      "/ToUnicode 6 0 R >>",
      vtest::stream_object("", tounicode),
  };
  const Outcome o = run_fixture(objects, 0x05, [](PDFDOC& doc) {
    FONTSTATE& fonts = doc.fonts;
    Value font = page_font(doc, "F1");
    copy_value(dynarray_grow_value(fonts.tounicode_fixes, fonts.tounicode_fix_count++), font);
    fix_tounicode(doc);
  });
  expect_same_document(o);
  EXPECT_EQ(o.messages, (std::vector<int32_t>{276}));
  auto out = reopen(o.output);
  Value tu = dict_get(page_font(*out, "F1"), N_ToUnicode);
  CMAP* t = load_cmap(*out, out->fonts.tounicode_maps, tu, 0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(codemap_get(&t->codes, 0x20), -1);
  EXPECT_EQ(codemap_get(&t->codes, 0x48), 0xFF28);
}

// The count that puts a font on the fix list: every code 0 to 0xFFFE mapped to U+0000, U+FEFF,
// U+FFFD or U+FFFE, ranges included; none for a clean map or a ToUnicode that maps nothing.
TEST(CMapEndToEnd, ForbiddenUnicodeValuesAreCounted) {
  if (!tools_there()) return;
  const struct {
    const char* map;
    int32_t count;
  } cases[] = {
      // The range maps 21 to U+FFFD, 22 to U+FFFE and 23 to U+FFFF.
      {"1 beginbfchar <20> <0000> endbfchar\n1 beginbfrange <21> <23> <FFFD> endbfrange\n", 3},
      {"2 beginbfchar <20> <FEFF> <7E> <FFFE> endbfchar\n", 2},
      {"1 beginbfrange <21> <7E> <FF01> endbfrange\n", 0},
      {"% codes with no mappings", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.map);
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        page_object("/F1 5 0 R"),
        vtest::stream_object("", "BT /F1 24 Tf 20 150 Td (Hi) Tj ET"),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 6 0 R >>",
        vtest::stream_object("", std::string("1 begincodespacerange <00> <FF> "
                                             "endcodespacerange\n") +
                                     c.map),
    };
    int32_t count = -1;
    run_fixture(objects, 0x05, [&](PDFDOC& doc) {
      Value tu = dict_get(page_font(doc, "F1"), N_ToUnicode);
      count = count_forbidden_unicode(doc, tu);
    });
    EXPECT_EQ(count, c.count);
  }
}

TEST(CMapEndToEnd, CorpusType0FontsCutToTheirCodes) {
  if (!tools_there()) return;
  const std::string dir = vtest::corpus_dir();
  if (dir.empty()) GTEST_SKIP() << "no corpus";
  if (vtest::poppler_cmap_dir().empty()) GTEST_FAIL() << "poppler-data is not installed";
  struct Case {
    const char* file;
    bool cut; // the Encoding becomes a "SubsetOf-" CMap (Identity has no code map to cut)
  } cases[] = {
      // 90ms-RKSJ-H from the host: codes of one and of two bytes, the font not embedded.
      {"pdfjs/90ms_rksj_h_sample.pdf", true},
      // An embedded one-byte CMap over an embedded TrueType program, with a ToUnicode.
      {"pdfjs/bug1019475_1.pdf", true},
      {"pdfjs/vertical.pdf", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    vtest::CMapHost host;
    const Outcome o =
        run_file(dir + "/" + c.file, 0xD6, [](PDFDOC& doc) { subset_type0_cmaps(doc); });
    expect_same_document(o);
    auto out = reopen(o.output);
    int cut = 0;
    fonttest::for_each_shown_string(*out, 0, [&](const PDFVALUE& font, PDFSTRING*) {
      cut += fonttest::name_of(dict_get(font, N_Encoding), N_CMapName).starts_with("SubsetOf-");
    });
    EXPECT_EQ(cut > 0, c.cut);
  }
}

// The page pass's gate: a plain save does not run the content of a page whose run can change
// nothing, and the output, the check messages and the log stay what they are when every page
// runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/check_fixture.h"
#include "support/pdf_files.h"
#include "support/rewrite_driver.h"
#include "support/support.h"
#include "writer/page_pass.h"

namespace {

using checktest::Host;
using vtest::stream_object;

// Everything one save leaves behind, so that a save with the gate and one without it can be
// compared field by field.
struct Saved {
  // Stays nonzero unless the rewrite succeeds, in which case only is `bytes` filled.
  int rc = -1;
  std::string out, bytes, log;
  std::vector<std::string> messages; // code, flags, page, element and object of each
  int64_t spared = 0;
};

// Runs one complete rewrite with the gate switched on or off. The gate flag, the counter of spared
// pages and the log and messages of Host are all shared between saves, so the results are copied
// out before the next save starts.
Saved save(const std::string& pdf, const std::vector<std::string>& options, bool gate) {
  Saved s;
  Host host;
  const std::string dir = vtest::temp_dir();
  vtest::write_file(dir + "/in.pdf", pdf);
  varnel::page_gate_enabled() = gate;
  // The counter is not reset between saves, so the pages spared by this one are the difference
  // between the two readings.
  const int64_t before = varnel::pages_spared_count();
  s.out = dir + "/out.pdf";
  s.rc = vtest::rewrite_pdf(dir + "/in.pdf", s.out, options);
  s.spared = varnel::pages_spared_count() - before;
  // Put back at once, so that a save with the gate off does not change how later tests run.
  varnel::page_gate_enabled() = true;
  if (s.rc == 0) s.bytes = vtest::read_file(s.out);
  s.log = Host::log;
  // Each message is flattened to text, which makes whole lists comparable and readable on failure.
  // Code and flags come first, then page, element and object: a message that ends in /1/-1/10
  // concerns page 1, no element, and object 10.
  for (const CHECKMSG& m : Host::messages)
    s.messages.push_back(std::to_string(m.code) + "/" + std::to_string(m.flags) + "/" +
                         std::to_string(m.page) + "/" + std::to_string(m.element) + "/" +
                         std::to_string(m.object));
  return s;
}

// Has no /Name and no embedded font program, so on its own it gives neither the save nor the font
// checks anything to change or report.
const std::string kHelvetica = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
const std::string kText = "BT /F1 12 Tf 10 10 Td (abc) Tj ET";
// The extra objects handed to one_page_file are numbered from 5 in the order given, so /F1 is the
// first of them.
const std::string kFontF1 = "/Resources << /Font << /F1 5 0 R >> >>";

// A Type 0 font (object 5) whose Encoding is an embedded CMap of two-byte codes (object 6),
// over a CID font that is not embedded (object 7).
std::vector<std::string> type0_objects() {
  // Shared by the CMap and the CID font, so that the two always name the same character
  // collection.
  const std::string system = "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) "
                             "/Supplement 0 >>";
  // The text <00010102> used with this font has two codes, one from each range: 0001 becomes CID
  // 1, and 0102 becomes 256 + 2 = 258.
  const std::string cmap =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /TestCMap def\n"
      "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
      "2 begincidrange <0000> <00FF> 0 <0100> <01FF> 256 endcidrange\n"
      "endcmap CMapName currentdict /CMap defineresource pop end end";
  return {"<< /Type /Font /Subtype /Type0 /BaseFont /Test /Encoding 6 0 R "
          "/DescendantFonts [7 0 R] >>",
          stream_object("/Type /CMap /CMapName /TestCMap " + system, cmap),
          "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /Test " + system + " /DW 1000 >>"};
}

// Takes the list by value, so the caller's objects stay as they are and can serve several cases.
// After the three Type 0 objects, the added ones are numbered from 8.
std::vector<std::string> with(std::vector<std::string> objects,
                              const std::vector<std::string>& more) {
  objects.insert(objects.end(), more.begin(), more.end());
  return objects;
}

// One pixel of 8-bit grey needs exactly one data byte. `extra` adds entries to the dictionary,
// such as the /Name or /SMask that makes the difference between two cases.
std::string gray_image(const std::string& extra) {
  return stream_object("/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace "
                       "/DeviceGray /BitsPerComponent 8 " +
                           extra,
                       "\x80");
}

// A case fixes both what the gate decides and what the output must lack. `removed` applies whether
// or not the page is spared, since the two outputs have to be identical.
struct Case {
  const char* name;
  std::string pdf;
  std::vector<std::string> options;
  bool spared;         // the page's run is spared
  std::string removed; // text the save removes either way (empty: none)
};

// Several cases repeat the same file with another option, because the decision depends on the
// options as much as on the content. A Type 0 font is spared in a plain save but not under
// SubsetFonts, and a drawn image is spared until an image option applies to it.
std::vector<Case> cases() {
  using checktest::one_page_file;
  const std::string form_text = "BT /F1 12 Tf <00010102> Tj ET";
  const std::vector<std::string> type0 = type0_objects();
  // The order matters in one place: a test below takes the fourth entry, the unreadable font
  // program, by its index. New cases belong after it.
  return {
      {"text in a Type 1 font", one_page_file(kFontF1, kText, {kHelvetica}), {}, true, ""},
      {"a font with /Name: the walk of the resources removes it",
       one_page_file(kFontF1, kText,
                     {"<< /Type /Font /Subtype /Type1 /Name /Fx9 /BaseFont /Helvetica >>"}),
       {},
       true,
       "/Name /Fx9"},
      {"a form with /Name drawn",
       one_page_file("/Resources << /XObject << /Fm1 5 0 R >> >>", "/Fm1 Do",
                     {stream_object("/Type /XObject /Subtype /Form /Name /Fq7 /BBox [0 0 9 9] "
                                    "/Resources << /Font << /F1 6 0 R >> >>",
                                    kText),
                      kHelvetica}),
       {},
       true,
       "/Name /Fq7"},
      {"a font program that does not read is reported by the walk",
       one_page_file(kFontF1, kText,
                     {"<< /Type /Font /Subtype /TrueType /BaseFont /Broken /FirstChar 97 "
                      "/LastChar 99 /Widths [500 500 500] /FontDescriptor 6 0 R >>",
                      "<< /Type /FontDescriptor /FontName /Broken /Flags 32 /FontBBox [0 0 1 1] "
                      "/ItalicAngle 0 /Ascent 1 /Descent 0 /CapHeight 1 /StemV 80 "
                      "/FontFile2 7 0 R >>",
                      stream_object("", "not a font program")}),
       {},
       true,
       ""},
      {"a Type 0 font with an embedded CMap drawn from the page",
       one_page_file(kFontF1, "BT /F1 12 Tf <00010102> Tj ET", type0),
       {},
       true,
       ""},
      {"the same under SubsetFonts",
       one_page_file(kFontF1, "BT /F1 12 Tf <00010102> Tj ET", type0),
       {"SubsetFonts"},
       false,
       ""},
      {"a Type 0 font with an embedded CMap drawn from a form, under SubsetFonts",
       one_page_file("/Resources << /XObject << /Fm1 8 0 R >> >>", "/Fm1 Do",
                     with(type0, {stream_object("/Type /XObject /Subtype /Form /BBox [0 0 9 9] "
                                                "/Resources << /Font << /F1 5 0 R >> >>",
                                                form_text)})),
       {"SubsetFonts"},
       false,
       ""},
      {"a Type 0 font with an embedded CMap drawn from an annotation appearance",
       one_page_file("/Annots [8 0 R]", "",
                     with(type0, {"<< /Type /Annot /Subtype /Square /Rect [0 0 50 50] "
                                  "/AP << /N 9 0 R >> >>",
                                  stream_object("/Type /XObject /Subtype /Form /BBox [0 0 50 50] "
                                                "/Resources << /Font << /F1 5 0 R >> >>",
                                                form_text)})),
       {},
       true,
       ""},
      {"the same under SubsetFonts",
       one_page_file("/Annots [8 0 R]", "",
                     with(type0, {"<< /Type /Annot /Subtype /Square /Rect [0 0 50 50] "
                                  "/AP << /N 9 0 R >> >>",
                                  stream_object("/Type /XObject /Subtype /Form /BBox [0 0 50 50] "
                                                "/Resources << /Font << /F1 5 0 R >> >>",
                                                form_text)})),
       {"SubsetFonts"},
       false,
       ""},
      {"an image drawn",
       one_page_file("/Resources << /XObject << /Im1 5 0 R >> >>", "/Im1 Do", {gray_image("")}),
       {},
       true,
       ""},
      {"an image with /Name drawn: its draw removes it",
       one_page_file("/Resources << /XObject << /Im1 5 0 R >> >>", "/Im1 Do",
                     {gray_image("/Name /Iz3")}),
       {},
       false,
       "/Name /Iz3"},
      {"an image drawn under an image option",
       one_page_file("/Resources << /XObject << /Im1 5 0 R >> >>", "/Im1 Do", {gray_image("")}),
       {"GrayImages:ZIP"},
       false,
       ""},
      {"an image with a soft mask drawn under PDF 1.3, which refuses transparency",
       one_page_file("/Resources << /XObject << /Im1 5 0 R >> >>", "/Im1 Do",
                     {gray_image("/SMask 6 0 R"), gray_image("")}),
       {"PDF13"},
       false,
       "/SMask"},
      {"an inline image with /OPI: the content is written without it",
       one_page_file("", "q BI /W 1 /H 1 /CS /G /BPC 8 /OPI 1 ID \x80 EI Q", {}),
       {},
       false,
       "/OPI"},
      {"an ICCBased space used",
       one_page_file("/Resources << /ColorSpace << /C0 [/ICCBased 5 0 R] >> >>",
                     "/C0 cs 0.5 sc 0 0 9 9 re f", {stream_object("/N 1", "no profile")}),
       {},
       false,
       ""},
      {"marked content with a private-use /ActualText",
       one_page_file(kFontF1, "/Span << /ActualText <FEFFE000> >> BDC " + kText + " EMC",
                     {kHelvetica}),
       {},
       false,
       ""},
  };
}

TEST(PageGate, SparedRunsChangeNothingThatIsWrittenOrTold) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    // The save with the gate off is the yardstick: each page runs, so its spared count must be 0
    // and its output is what the gated save has to match.
    const Saved all = save(c.pdf, c.options, false);
    const Saved gated = save(c.pdf, c.options, true);
    ASSERT_EQ(all.rc, 0);
    EXPECT_EQ(all.spared, 0);
    EXPECT_EQ(gated.spared, c.spared ? 1 : 0);
    EXPECT_EQ(gated.rc, all.rc);
    // Compared inside EXPECT_TRUE so that a mismatch does not print two whole binary files. The
    // comparison also needs the writer to give the same bytes for the same input.
    EXPECT_TRUE(gated.bytes == all.bytes);
    EXPECT_EQ(gated.log, all.log);
    EXPECT_EQ(gated.messages, all.messages);
    if (!c.removed.empty()) {
      // Confirms that the text is in the input at all; otherwise its absence from the output would
      // prove nothing. Looking at the gated output is enough, as it was just compared with the
      // other one.
      EXPECT_EQ(c.pdf.find(c.removed) != std::string::npos, true);
      EXPECT_EQ(gated.bytes.find(c.removed), std::string::npos);
    }
  }
}

// The walk that replaces a spared run reports what the font checks report.
TEST(PageGate, SparedPageStillReportsAnUnreadableFontProgram) {
  // Copied out of the temporary list, which is gone at the end of this statement. Index 3 is the
  // case whose /FontFile2 is not a font program.
  const Case c = cases()[3];
  const Saved gated = save(c.pdf, {}, true);
  // Asserted first, because a message from a page that did run would say nothing about the walk of
  // the resources.
  ASSERT_EQ(gated.spared, 1);
  EXPECT_FALSE(gated.messages.empty());
}

// What a spared page loses: content that fails to run is no longer logged.
TEST(PageGate, DamagedContentOfASparedPageIsNotLogged) {
  // The cm operator takes six numbers and gets three here, so running this content fails. Nothing
  // in the page needs changing, so the gate still spares it.
  const std::string pdf = checktest::one_page_file("", "q 1 2 3 cm Q", {});
  const Saved all = save(pdf, {}, false);
  const Saved gated = save(pdf, {}, true);
  // Shows that the message does appear when the page runs, so that its absence below is due to the
  // gate.
  EXPECT_NE(all.log.find("Page 0: content not interpreted"), std::string::npos);
  EXPECT_EQ(gated.spared, 1);
  EXPECT_EQ(gated.log.find("content not interpreted"), std::string::npos);
  EXPECT_TRUE(gated.bytes == all.bytes);
}

// Each page is judged by its own resources and content: of three pages the first, which draws
// an ICCBased space, runs; the two others are spared. The unreadable font program of the second
// is reported at that page, not at an element of the content run before it. The file written
// passes qpdf.
TEST(PageGate, PagesOfOneDocumentAreJudgedEach) {
  // Left open on purpose: each page adds its own resources and contents and the closing brackets.
  const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] ";
  // Objects are numbered from 1 in list order: pages 3 to 5, shared text content 6, Helvetica 7,
  // profile 8, content of the first page 9, and the broken font with its descriptor and program 10
  // to 12. The second and third pages share their content and differ only in the font behind /F1.
  const std::string pdf = vtest::make_pdf(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
       page + "/Resources << /ColorSpace << /C0 [/ICCBased 8 0 R] >> >> /Contents 9 0 R >>",
       page + "/Resources << /Font << /F1 10 0 R >> >> /Contents 6 0 R >>",
       page + "/Resources << /Font << /F1 7 0 R >> >> /Contents 6 0 R >>", stream_object("", kText),
       kHelvetica, stream_object("/N 1", "no profile"),
       stream_object("", "/C0 cs 0.5 sc 0 0 9 9 re f 0 0 5 5 re f"),
       "<< /Type /Font /Subtype /TrueType /BaseFont /Broken /FirstChar 97 /LastChar 99 "
       "/Widths [500 500 500] /FontDescriptor 11 0 R >>",
       "<< /Type /FontDescriptor /FontName /Broken /Flags 32 /FontBBox [0 0 1 1] /ItalicAngle 0 "
       "/Ascent 1 /Descent 0 /CapHeight 1 /StemV 80 /FontFile2 12 0 R >>",
       stream_object("", "not a font program")});
  const Saved all = save(pdf, {}, false);
  const Saved gated = save(pdf, {}, true);
  EXPECT_EQ(gated.spared, 2);
  EXPECT_TRUE(gated.bytes == all.bytes);
  // The first page paints two rectangles before the second is examined. If the element number of
  // that run were carried over, the font message would differ between the two saves or name an
  // element.
  EXPECT_EQ(gated.messages, all.messages);
  bool font_reported = false;
  // Pages count from 0, so this is the second page, with -1 for no element and the broken font as
  // object 10.
  for (const std::string& m : gated.messages)
    if (m.find("/1/-1/10") != std::string::npos) font_reported = true;
  EXPECT_TRUE(font_reported);
  // Reads the file on disk, which is the gated output because that save ran last.
  EXPECT_EQ(vtest::run_command("qpdf --check " + gated.out + " >/dev/null 2>&1").exit_code, 0);
}

} // namespace

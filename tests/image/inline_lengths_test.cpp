// The inline-image length pass of PDF 2.0 targets: missing and wrong lengths reported and
// written as /L (the content rendering as before), right ones and the text around them left
// alone, forms rewritten once, the count logged, and nothing of it for other targets.
#include <gtest/gtest.h>

#include "core/check_msg.h"
#include "core/resolve.h"
#include "support/check_fixture.h"
#include "support/pdf_files.h"
#include "support/support.h"
#include "support/value_builders.h"
#include "varnel.h"

using namespace varnel;
using checktest::Host;
namespace modes = checktest::modes;

namespace {

// Each test builds a small PDF in memory, or takes a corpus file, and runs a check under a target
// mode. It then reads the outcome from two places: the static counts and log of Host, and the
// content streams of the document that the check hands back. A Host is declared ahead of each run
// whose counts are read. The table test goes further and saves the file, checks the saved copy and
// compares both renderings. Object numbers passed to content_after must match the order in which
// the fixture lays out its objects.
constexpr int kNoLength = 428, kWrongLength = 429;

// Builds a reference to object num, generation 0, in the checked document and resolves it, so the
// text returned is that of the stream after the pass, not of the PDF given in.
std::string content_after(PDFDOC& doc, int num) {
  Value v = Value::adopt(ref_value(num, 0, &doc));
  resolve_ref(v);
  return vtest::stream_data(v);
}

// When in and out are equal the pass must leave the content alone; the table test derives from
// this whether a log line and a save are expected.
struct LengthCase {
  const char* name;
  std::string in;  // the image between "q 100 0 0 50 50 50 cm " and " Q"
  std::string out; // the same after the pass
  // How often codes 428 and 429 are expected. A report does not imply a rewrite: the cases with a
  // too long length count one wrong length and still keep their text.
  int no_length, wrong_length;
};

// Four grey pixels of 8 bits make 4 bytes of samples, so "abcd" fills the image exactly and the
// right unfiltered length is 4. The trailing space lets a case append further keys or ID directly.
const std::string kHead = "BI /W 4 /H 1 /CS /G /BPC 8 ";

// The length counts the data as written, before any filter: "61626364>" is 9 bytes and gets /L 9,
// though it decodes to 4. A length that is too short is replaced, and the new /L goes last before
// ID wherever the old key stood. In the last case the samples contain EI themselves, so the end
// cannot be taken from the first EI found.
const LengthCase kCases[] = {
    {"no length", kHead + "ID abcd EI", kHead + "/L 4 ID abcd EI", 1, 0},
    {"right length", kHead + "/L 4 ID abcd EI", kHead + "/L 4 ID abcd EI", 0, 0},
    {"short length", kHead + "/L 2 ID abcd EI", kHead + "/L 4 ID abcd EI", 0, 1},
    {"short length among the keys", "BI /W 4 /L 2 /H 1 /CS /G /BPC 8 ID abcd EI",
     "BI /W 4 /H 1 /CS /G /BPC 8 /L 4 ID abcd EI", 0, 1},
    {"white space before EI", kHead + "/L 4 ID abcd  EI", kHead + "/L 4 ID abcd  EI", 0, 0},
    {"long length kept", kHead + "/L 6 ID abcd  EI", kHead + "/L 6 ID abcd  EI", 0, 1},
    {"filtered, no length", kHead + "/F /AHx ID 61626364> EI",
     kHead + "/F /AHx /L 9 ID 61626364> EI", 1, 0},
    {"filtered, long /Length kept", kHead + "/F /AHx /Length 10 ID 6162 63> EI",
     kHead + "/F /AHx /Length 10 ID 6162 63> EI", 0, 1},
    {"/Length becomes /L", kHead + "/Length 2 ID abcd EI", kHead + "/L 4 ID abcd EI", 0, 1},
    {"EI inside the samples", kHead + "ID aEIb EI", kHead + "/L 4 ID aEIb EI", 1, 0},
};

// The expected content is compared whole, so the operators around the image must come through byte
// for byte. The matrix scales the unit square of the image to 100 by 50, which gives the
// renderings something to compare.
std::string page_content(const std::string& image) {
  return "q 100 0 0 50 50 50 cm " + image + " Q";
}

TEST(InlineLengths, TableOfLengthsRendersAsBefore) {
  // Without pdftoppm only the save and the rendering are left out; reports, content and log are
  // still tested for each case.
  const bool render = vtest::require_tool("pdftoppm");
  const std::string dir = vtest::temp_dir();
  int n = 0;
  for (const LengthCase& c : kCases) {
    SCOPED_TRACE(c.name);
    Host host;
    const std::string pdf = checktest::one_page_file("", page_content(c.in));
    auto r = checktest::check_text(pdf, modes::kPdf20);
    ASSERT_TRUE(r.doc);
    EXPECT_EQ(Host::code_count(kNoLength), c.no_length);
    EXPECT_EQ(Host::code_count(kWrongLength), c.wrong_length);
    EXPECT_EQ(content_after(*r.doc, 4), page_content(c.out));
    const bool fixed = c.in != c.out;
    // The log counts rewritten images, not reports, so a wrong length that is kept leaves no such
    // line.
    EXPECT_EQ(Host::log_count("inline images: 1"), fixed ? 1 : 0) << Host::log;
    if (!render || !fixed) continue;
    const std::string in = dir + "/len" + std::to_string(n) + ".pdf";
    // The number goes up only here, after the input name has used it, so the two files of a case
    // share it.
    const std::string out = dir + "/len" + std::to_string(n++) + "-out.pdf";
    vtest::write_file(in, pdf);
    VARNEL_CALLBACKS cb = Host::table(true);
    // The public calls take the target in the top byte of their integer argument, while check_text
    // takes the bare mode.
    const int32_t pdf20 = int32_t(modes::kPdf20 << 24);
    SavePDFA(&cb, in.c_str(), out.c_str(), "", pdf20);
    // The file written has its lengths: checked again, nothing is missing or too short.
    Host again;
    // This checks the saved file, so the pass must have reached the output and not just the
    // document in memory.
    CheckPDFA(&cb, out.c_str(), "", pdf20);
    EXPECT_EQ(Host::code_count(kNoLength), 0);
    EXPECT_EQ(Host::code_count(kWrongLength), c.out.find("/L 6") != std::string::npos ||
                                                      c.out.find("/Length 10") != std::string::npos
                                                  ? 1
                                                  : 0);
    const std::string before = vtest::render_page_ppm(in, 36);
    // Two failed renderings would both be empty and compare equal, so the first must hold
    // something.
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(vtest::render_page_ppm(out, 36), before);
  }
}

// The image has no length at all, which gives one report under a PDF 2.0 target, so zero here
// shows that the mode decides.
TEST(InlineLengths, OtherTargetsAreNotChecked) {
  for (uint32_t mode : {modes::kPdfA2b, modes::kPdfA1b}) {
    Host host;
    const std::string pdf = checktest::one_page_file("", page_content(kHead + "ID abcd EI"));
    auto r = checktest::check_text(pdf, mode);
    ASSERT_TRUE(r.doc);
    EXPECT_EQ(Host::code_count(kNoLength), 0);
    EXPECT_EQ(Host::code_count(kWrongLength), 0);
  }
}

TEST(InlineLengths, EveryPdf20TargetChecks) {
  for (uint32_t mode : {modes::kPdfA4, modes::kPdfA4e, modes::kPdfA4f, modes::kPdfUA2}) {
    Host host;
    const std::string pdf = checktest::one_page_file("", page_content(kHead + "ID abcd EI"));
    auto r = checktest::check_text(pdf, mode);
    ASSERT_TRUE(r.doc);
    EXPECT_EQ(Host::code_count(kNoLength), 1) << mode;
  }
}

TEST(InlineLengths, FormOnSeveralPagesRewrittenOnce) {
  Host host;
  // The form becomes object 3 of the file; the resources below and the content_after call both
  // rely on that number.
  const std::string form =
      vtest::stream_object("/Type /XObject /Subtype /Form /BBox [0 0 10 10]", kHead + "ID abcd EI");
  const std::string pdf =
      checktest::page_file("/Fm0 Do", 3, "", "1.4", {form}, "<< /XObject << /Fm0 3 0 R >> >>");
  auto r = checktest::check_text(pdf, modes::kPdf20);
  ASSERT_TRUE(r.doc);
  // All pages draw the same form, so a walk that did not remember it would report and count it
  // again for each page.
  EXPECT_EQ(Host::code_count(kNoLength), 1);
  EXPECT_EQ(content_after(*r.doc, 3), kHead + "/L 4 ID abcd EI");
  EXPECT_EQ(Host::log_count("inline images: 1"), 1) << Host::log;
}

// Operands the page's first stream leaves on the stack are no text of the second one; a form
// that draws itself is entered once.
TEST(InlineLengths, LeftOperandsAndSelfDrawingForms) {
  Host host;
  // Objects are numbered from 1 in list order: the page's two streams are 4 and 5, the form is 6
  // and names itself as /Fm0 in its own resources.
  const std::string pdf = vtest::make_pdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents [4 0 R 5 0 R] "
      "/Resources << /XObject << /Fm0 6 0 R >> >> >>",
      vtest::stream_object("", "1 2"),
      vtest::stream_object("", kHead + "ID abcd EI /Fm0 Do"),
      vtest::stream_object("/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << "
                           "/XObject << /Fm0 6 0 R >> >>",
                           "/Fm0 Do " + kHead + "ID wxyz EI"),
  });
  auto r = checktest::check_text(pdf, modes::kPdf20);
  ASSERT_TRUE(r.doc);
  EXPECT_EQ(content_after(*r.doc, 4), "1 2");
  EXPECT_EQ(content_after(*r.doc, 5), kHead + "/L 4 ID abcd EI /Fm0 Do");
  // The form's image comes after the /Fm0 Do that draws the form again, so the walk has to get
  // past that call and go on with the rest of the stream.
  EXPECT_EQ(content_after(*r.doc, 6), "/Fm0 Do " + kHead + "/L 4 ID wxyz EI");
  EXPECT_EQ(Host::log_count("inline images: 2"), 1) << Host::log;
}

TEST(InlineLengths, PatternsGlyphsAndAppearancesAreWalked) {
  Host host;
  const std::string image = kHead + "ID abcd EI";
  // The page content only fills a rectangle and never selects the pattern, the font or the
  // annotation. The walk must therefore find them through the resources and /Annots.
  const std::string pdf = vtest::make_pdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources << "
      "/Pattern << /P0 5 0 R >> /Font << /T3 6 0 R >> >> /Annots [8 0 R] >>",
      vtest::stream_object("", "0 0 10 10 re f"),
      vtest::stream_object("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] "
                           "/XStep 10 /YStep 10 /Resources << >>",
                           image),
      "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 10 10] /FontMatrix [0.1 0 0 0.1 0 0] "
      "/CharProcs << /a 7 0 R >> /Encoding << /Differences [97 /a] >> /FirstChar 97 /LastChar "
      "97 /Widths [10] /Resources << >> >>",
      vtest::stream_object("", "10 0 0 0 10 10 d1 " + image),
      "<< /Type /Annot /Subtype /Square /Rect [0 0 10 10] /F 4 /AP << /N 9 0 R >> >>",
      vtest::stream_object("/Type /XObject /Subtype /Form /BBox [0 0 10 10]", image),
  });
  auto r = checktest::check_text(pdf, modes::kPdf20);
  ASSERT_TRUE(r.doc);
  for (int num : {5, 9})
    EXPECT_EQ(content_after(*r.doc, num), kHead + "/L 4 ID abcd EI") << num;
  // The glyph's d1 operator and its operands in front of the image must stay as written.
  EXPECT_EQ(content_after(*r.doc, 7), "10 0 0 0 10 10 d1 " + kHead + "/L 4 ID abcd EI");
  EXPECT_EQ(Host::log_count("inline images: 3"), 1) << Host::log;
}

TEST(InlineLengths, ThreeFixedImagesAreCounted) {
  Host host;
  const std::string image = kHead + "ID abcd EI ";
  // Three images share one stream: two without a length and one with /L 1 for 4 bytes of data.
  // Each rewrite shifts the text behind it, yet all three must be counted.
  const std::string pdf =
      checktest::one_page_file("", image + image + "q " + kHead + "/L 1 ID abcd EI Q");
  auto r = checktest::check_text(pdf, modes::kPdf20);
  ASSERT_TRUE(r.doc);
  // One message a code at one place.
  EXPECT_EQ(Host::code_count(kNoLength), 1);
  EXPECT_EQ(Host::code_count(kWrongLength), 1);
  EXPECT_EQ(Host::log_count("inline images: 3"), 1) << Host::log;
}

// The PDF/A-4 files of the corpus that hold inline images: none gives a length, so each is
// reported once as missing one and never as wrong. PDF 2.0 asks for a length on every inline
// image, so the two pass files among them (named after a validator that does not check the
// length) fail by it too.
TEST(InlineLengths, VeraPdfA4FilesWithInlineImages) {
  const std::string dir = vtest::corpus_dir() + "/verapdf/PDF_A-4/";
  const char* colour = "6.2 Graphics/6.2.4 Colour spaces/6.2.4.3 Uncalibrated -Device colour "
                       "spaces/veraPDF test suite 6-2-4-3-";
  // The common start of the colour space file names; each entry below adds only its test number
  // and ending.
  const std::vector<std::string> files = {
      std::string(colour) + "t01-fail-e.pdf",
      std::string(colour) + "t01-fail-l.pdf",
      std::string(colour) + "t01-fail-m.pdf",
      std::string(colour) + "t01-pass-b.pdf",
      std::string(colour) + "t03-fail-c.pdf",
      std::string(colour) + "t04-fail-c.pdf",
      std::string(colour) + "t04-fail-e.pdf",
      std::string(colour) + "t04-fail-q.pdf",
      "6.2 Graphics/6.2.7 Images/6.2.7.1 General/veraPDF test suite 6-2-7-1-t03-pass-b.pdf",
      "6.1 File structure/6.1.9 Inline image dictionaries/veraPDF test suite 6-1-9-t01-fail-b.pdf",
      "6.1 File structure/6.1.9 Inline image dictionaries/veraPDF test suite 6-1-9-t01-fail-d.pdf",
  };
  for (const std::string& f : files) {
    SCOPED_TRACE(f);
    const std::string path = dir + f;
    // An empty read counts as a failure and not as a skip, and the loop goes on so that the other
    // files are still tested.
    if (vtest::read_file(path).empty()) {
      ADD_FAILURE() << "missing";
      continue;
    }
    Host host;
    VARNEL_CALLBACKS cb = Host::table(true);
    // The result is -1 for the files named pass as well, because the missing length alone makes
    // them fail.
    EXPECT_EQ(CheckPDFA(&cb, path.c_str(), "", int32_t(modes::kPdfA4 << 24)), -1);
    EXPECT_EQ(Host::code_count(kNoLength), 1);
    EXPECT_EQ(Host::code_count(kWrongLength), 0);
  }
}

} // namespace

// Real pages (the pdf.js corpus and files made with ghostscript): the images drawn and the
// transformation at each draw agree with mutool trace.
#include <cmath>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "content/interpreter.h"
#include "content/xobjects.h"
#include "core/document.h"
#include "core/document_ops.h"
#include "core/host_callbacks.h"
#include "core/open_document.h"
#include "core/varnel_int.h"
#include "support/support.h"

using namespace varnel;

namespace {

using Matrix = std::array<double, 6>;

std::vector<Matrix> g_draws;

void on_image(PDFDOC& doc, const PDFVALUE&) {
  Matrix m;
  for (int i = 0; i < 6; ++i)
    m[size_t(i)] = doc.gstate.ctm[i];
  g_draws.push_back(m);
}

// The transforms of the images mutool draws on the page (1-based), in order.
std::vector<Matrix> mutool_images(const std::string& path, int page) {
  auto r = vtest::run_command("mutool trace " + vtest::shell_quote(path) + " " +
                              std::to_string(page) + " 2>/dev/null");
  std::vector<Matrix> out;
  static const std::regex image("<fill_image(_mask)?[^>]*transform=\"([^\"]*)\"");
  for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), image);
       it != std::sregex_iterator(); ++it) {
    Matrix m{};
    std::istringstream in((*it)[2].str());
    for (double& x : m)
      in >> x;
    out.push_back(m);
  }
  return out;
}

double box_number(const Value& box, int i) {
  Value v = array_get(const_cast<Value&>(box).get(), i);
  resolve_ref(v);
  return value_to_number(v);
}

// Our draws in mutool's device space: y flipped at the top of the crop box.
std::vector<Matrix> our_images(PDFDOC& doc, int index) {
  Value page = get_page(doc, index);
  resolve_ref(page);
  Value box = get_inherited_attr(page, builtin_name(N_CropBox));
  resolve_ref(box);
  if (box.type() != PDF_ARRAY) {
    box = get_inherited_attr(page, builtin_name(N_MediaBox));
    resolve_ref(box);
  }
  const double x0 = std::min(box_number(box, 0), box_number(box, 2));
  const double y1 = std::max(box_number(box, 1), box_number(box, 3));
  g_draws.clear();
  IMAGE_DRAW_OBSERVER old = set_image_draw_observer(on_image);
  interpret_page(doc, page, index);
  set_image_draw_observer(old);
  std::vector<Matrix> out;
  for (const Matrix& m : g_draws) {
    // mutool reports the image's unit square flipped (rows run downwards), in device space.
    const Matrix f{m[0], m[1], -m[2], -m[3], m[2] + m[4], m[3] + m[5]};
    out.push_back({f[0], -f[1], f[2], -f[3], f[4] - x0, y1 - f[5]});
  }
  return out;
}

void compare_page(const std::string& path, int index) {
  SCOPED_TRACE(path + " page " + std::to_string(index + 1));
  std::unique_ptr<PDFDOC, DocumentDeleter> doc(open_document_file(path.c_str(), nullptr, 0xD6));
  ASSERT_TRUE(doc);
  std::vector<Matrix> ours;
  try {
    ours = our_images(*doc, index);
  } catch (const VarnelError& e) {
    FAIL() << "return code " << e.code;
  }
  std::vector<Matrix> theirs = mutool_images(path, index + 1);
  ASSERT_EQ(ours.size(), theirs.size());
  ASSERT_FALSE(ours.empty());
  for (size_t i = 0; i < ours.size(); ++i)
    for (size_t k = 0; k < 6; ++k) {
      const double tol = 1e-3 * std::max(1.0, std::fabs(theirs[i][k]));
      EXPECT_NEAR(ours[i][k], theirs[i][k], tol) << "image " << i << " element " << k;
    }
  EXPECT_EQ(opp, 0);
  EXPECT_EQ(doc->scope_depth, 0);
}

// Pages whose images mutool draws from what the page content alone does not (annotation
// appearances, soft-mask groups) or leaves out (images clipped away) are not in the sample.
TEST(RealPages, ImagesAndTransformsAgreeWithMutool) {
  if (!vtest::require_tool("mutool")) return;
  const std::string dir = vtest::corpus_dir() + "/pdfjs/";
  ASSERT_FALSE(vtest::corpus_dir().empty());
  for (const char* name :
       {"images.pdf", "S2.pdf", "issue1905.pdf", "canvas.pdf", "TAMReview.pdf",
        "pdfjs_wikipedia.pdf", "cmykjpeg.pdf", "ccitt_EndOfBlock_false.pdf", "issue16263.pdf",
        "bug1815476.pdf", "chrome-text-selection-markedContent.pdf", "issue8823.pdf",
        "smaskdim.pdf"})
    compare_page(dir + name, 0);
}

TEST(RealPages, GhostscriptImagesInlineAndInForms) {
  if (!vtest::require_tool("gs") || !vtest::require_tool("mutool")) return;
  const std::string dir = vtest::temp_dir();
  // Small images become inline images, larger ones image XObjects, execform a form XObject.
  const std::string ps = R"(%!PS
<< /PageSize [300 200] >> setpagedevice
gsave 20 30 translate 40 20 scale 4 2 8 [4 0 0 2 0 0] {<00408040c0ffa060>} image grestore
gsave 100 50 translate 30 rotate 60 30 scale
  8 4 8 [8 0 0 4 0 0] {<000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f>} image
grestore
gsave 200 120 translate 50 30 scale /DeviceRGB setcolorspace
  << /ImageType 1 /Width 40 /Height 40 /BitsPerComponent 8 /Decode [0 1 0 1 0 1]
     /ImageMatrix [40 0 0 -40 0 40] /DataSource 4800 string >> image grestore
gsave 10 150 translate 30 -20 scale 1 0 0 setrgbcolor
  8 2 true [8 0 0 2 0 0] {<ff00aa55>} imagemask grestore
/F << /FormType 1 /BBox [0 0 100 100] /Matrix [2 0 0 2 0 0]
      /PaintProc { pop gsave 10 10 translate 30 30 scale /DeviceRGB setcolorspace
        << /ImageType 1 /Width 40 /Height 40 /BitsPerComponent 8 /Decode [0 1 0 1 0 1]
           /ImageMatrix [40 0 0 -40 0 40] /DataSource 4800 string >> image grestore } >> def
gsave 150 10 translate 0.5 0.7 scale F execform grestore
showpage
)";
  vtest::write_file(dir + "/images.ps", ps);
  auto r = vtest::run_command("gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sOutputFile=" +
                                  vtest::shell_quote(dir + "/images.pdf") + " " +
                                  vtest::shell_quote(dir + "/images.ps"),
                              true);
  ASSERT_EQ(r.exit_code, 0) << r.out;
  compare_page(dir + "/images.pdf", 0);
}

} // namespace

namespace {

std::vector<std::pair<int, int>> g_progress;
void on_progress(int done, int total) { g_progress.push_back({done, total}); }

TEST(ContentOnlyPass, FontsTextAndImagesOnly) {
  const std::string image = vtest::stream_object(
      "/Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceGray "
      "/BitsPerComponent 8",
      "ab");
  const std::string pdf = vtest::make_pdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /Resources << /XObject << /Im 5 0 R >> "
      "/Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 6 0 R >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents [7 0 R null 8 0 R] >>",
      image,
      vtest::stream_object("", "1 0 0 RG 5 Tc 2 Tw BT /F1 12 Tf ET q 2 0 0 2 0 0 cm /Im Do Q"),
      vtest::stream_object("", "BI /W 2 /H 1 /CS /G /BPC 8 ID xy\nEI 3 Tw 1 2"),
      vtest::stream_object("", "/Im Do"),
  });
  const std::string path = vtest::temp_dir() + "/pass.pdf";
  vtest::write_file(path, pdf);
  std::unique_ptr<PDFDOC, DocumentDeleter> doc(open_document_file(path.c_str(), nullptr, 0xD7));
  ASSERT_TRUE(doc);
  ASSERT_TRUE(doc->targets.content_only);
  g_draws.clear();
  g_progress.clear();
  IMAGE_DRAW_OBSERVER old = set_image_draw_observer(on_image);
  host_callbacks().on_progress = on_progress;
  check_page_contents(*doc);
  set_image_draw_observer(old);
  reset_host_callbacks();
  EXPECT_EQ(doc->images_drawn, 3);
  ASSERT_EQ(g_draws.size(), 3u);
  EXPECT_EQ(g_draws[0][0], 1); // cm is not an operator of this pass
  // Tc is not kept by this pass, Tw is; the operands left at the end are dropped.
  EXPECT_EQ(doc->gstate.char_spacing, 0);
  EXPECT_EQ(doc->gstate.word_spacing, 3);
  EXPECT_EQ(doc->gstate.font.type, PDF_NULL); // reset for page 2
  EXPECT_EQ(opp, 0);
  EXPECT_EQ(doc->loc.page, -1);
  EXPECT_EQ(doc->inherited_resources.type, PDF_INTEGER);
  EXPECT_EQ(g_progress, (std::vector<std::pair<int, int>>{{0, 2}, {1, 2}}));
}

} // namespace

namespace {

// Every page of a slice of the pdf.js corpus runs to its end or to a return code: no crash,
// no hang, the operand stack and the nesting depth back at zero. VARNEL_CONTENT_SWEEP=all
// runs every file.
TEST(RealPages, CorpusSweepEndsCleanly) {
  std::vector<std::string> files = vtest::corpus_files("pdfjs", ".pdf");
  ASSERT_FALSE(files.empty());
  const char* all = std::getenv("VARNEL_CONTENT_SWEEP");
  const size_t step = all && std::string(all) == "all" ? 1 : 7;
  int pages = 0, failed = 0;
  for (size_t i = 0; i < files.size(); i += step) {
    std::unique_ptr<PDFDOC, DocumentDeleter> doc;
    try {
      doc.reset(open_document_file(files[i].c_str(), nullptr, 0xD6));
    } catch (const VarnelError&) {
      continue;
    }
    const int32_t n = std::min<int32_t>(doc->page_count, 5);
    for (int32_t p = 0; p < n; ++p) {
      try {
        Value page = get_page(*doc, p);
        interpret_page(*doc, page, p);
        ++pages;
      } catch (const VarnelError& e) {
        ++failed;
        if (all) std::printf("%s page %d: code %d\n", files[i].c_str(), p + 1, e.code);
        opstack_pop(opp);
      }
      EXPECT_EQ(opp, 0) << files[i];
      EXPECT_EQ(doc->scope_depth, 0) << files[i];
    }
  }
  EXPECT_GT(pages, 0);
  std::printf("content sweep: %d pages interpreted, %d ended with a return code\n", pages, failed);
}

} // namespace

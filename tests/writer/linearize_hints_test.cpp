// Hint tables of linearised output checked by qpdf on fixtures where a page's objects are also
// reached from elsewhere: links between pages, the form, the outlines, the open action and
// other document-level entries. Every output must also pass qpdf --check and render as the
// input does.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/rewrite_driver.h"
#include "support/support.h"

namespace {

using vtest::shell_quote;
using vtest::stream_object;

const char* const kPages3 =
    "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 200 200] >>";
const char* const kFont = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";

std::string text_content(const std::string& text) {
  return stream_object("", "BT /F1 24 Tf 20 100 Td (" + text + ") Tj ET");
}

std::string page(const std::string& contents, const std::string& extra) {
  return "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 6 0 R >> >> /Contents " +
         contents + " " + extra + " >>";
}

std::string link(const std::string& target) {
  return "<< /Type /Annot /Subtype /Link /Rect [0 0 100 100] " + target + " >>";
}

struct LinCase {
  const char* what;
  std::vector<std::string> objects;
};

std::vector<LinCase> cases() {
  std::vector<LinCase> c;
  // 1 catalog, 2 pages, 3..5 pages, 6 font, 7..9 contents, then the case's own objects.
  auto base = [](const std::string& catalog_extra, const std::string& p1, const std::string& p2,
                 const std::string& p3) {
    return std::vector<std::string>{"<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>",
                                    kPages3,
                                    p1,
                                    p2,
                                    p3,
                                    kFont,
                                    text_content("One"),
                                    text_content("Two"),
                                    text_content("Three")};
  };
  {
    // Pages link to a page whose dictionary lacks /Type: it is still a page, never one of the
    // linking page's objects.
    auto o = base("", page("7 0 R", "/Annots [10 0 R]"), page("8 0 R", "/Annots 12 0 R"),
                  "<< /Parent 2 0 R /Resources << >> /Contents 9 0 R /Annots [13 0 R] >>");
    o.push_back(link("/P 3 0 R /Dest [5 0 R /Fit]"));
    o.push_back(link("/P 4 0 R /A << /S /GoTo /D [5 0 R /XYZ 0 0 0] >>"));
    o.push_back("[11 0 R]");
    o.push_back(link("/P 5 0 R /Dest [3 0 R /Fit]"));
    c.push_back({"links to a page without a type", o});
  }
  {
    // The form's default font carries an embedded program that page 2 uses too.
    auto o = base("/AcroForm << /Fields [] /DR << /Font << /F2 10 0 R >> >> >>", page("7 0 R", ""),
                  "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 6 0 R /F2 10 0 R >> "
                  ">> /Contents 8 0 R >>",
                  page("9 0 R", ""));
    o.push_back("<< /Type /Font /Subtype /TrueType /BaseFont /Embedded /FirstChar 32 /LastChar 32 "
                "/Widths [500] /FontDescriptor 11 0 R >>");
    o.push_back("<< /Type /FontDescriptor /FontName /Embedded /Flags 32 /FontBBox [0 0 500 700] "
                "/ItalicAngle 0 /Ascent 700 /Descent 0 /CapHeight 700 /StemV 80 /FontFile2 12 0 "
                "R >>");
    o.push_back(stream_object("/Length1 4", "font"));
    c.push_back({"a form font program used by a page", o});
  }
  for (const char* mode : {"/PageMode /UseOutlines", ""}) {
    // Outlines held in the catalog; an outline item and page 2's link share an action and an
    // item's destination array is page 3's link destination.
    auto o = base(std::string("/Outlines << /Type /Outlines /First 10 0 R /Last 11 0 R /Count 2 "
                              ">> ") +
                      mode,
                  page("7 0 R", ""), page("8 0 R", "/Annots [13 0 R]"),
                  page("9 0 R", "/Annots [14 0 R]"));
    o.push_back("<< /Title (One) /Next 11 0 R /A 12 0 R >>");
    o.push_back("<< /Title (Two) /Prev 10 0 R /Dest 15 0 R >>");
    o.push_back("<< /S /GoTo /D [3 0 R /Fit] >>");
    o.push_back(link("/A 12 0 R"));
    o.push_back(link("/Dest 15 0 R"));
    o.push_back("[4 0 R /Fit]");
    c.push_back({*mode ? "direct outlines shown first" : "direct outlines", o});
  }
  {
    // An outline item that the outline tree's own links never lead to.
    auto o = base("/Outlines 10 0 R", page("7 0 R", ""), page("8 0 R", ""), page("9 0 R", ""));
    o.push_back("<< /Type /Outlines /Count 5 /First 11 0 R /Last 12 0 R >>");
    o.push_back("<< /Title (Lost) /Parent 13 0 R /Dest [4 0 R /Fit] >>");
    o.push_back("<< /Title (Kept) /Parent 10 0 R /Dest [5 0 R /Fit] >>");
    o.push_back("<< >>");
    c.push_back({"an outline item only the root names", o});
  }
  {
    // Page 2 shares an object with a catalog entry of its own, page 3's link destination is
    // a named destination's array, and the open action is page 1's link destination.
    auto o = base("/OpenAction 12 0 R /Moo 10 0 R /Dests << /There 11 0 R >>",
                  page("7 0 R", "/Annots [13 0 R]"), page("8 0 R", "/Moo 10 0 R"),
                  page("9 0 R", "/Annots [14 0 R]"));
    o.push_back("<< /One 1 >>");
    o.push_back("[4 0 R /Fit]");
    o.push_back("[5 0 R /Fit]");
    o.push_back(link("/Dest 12 0 R"));
    o.push_back(link("/Dest 11 0 R"));
    c.push_back({"document entries reaching page objects", o});
  }
  return c;
}

// Every page of a file as pixels.
std::string render_all(const std::string& path) {
  std::string dir = path + ".ppm";
  vtest::run_command("mkdir -p " + shell_quote(dir));
  auto r =
      vtest::run_command("pdftoppm -r 24 " + shell_quote(path) + " " + shell_quote(dir + "/p") +
                         " 2>/dev/null && cat " + shell_quote(dir) + "/p*.ppm");
  return r.exit_code == 0 ? r.out : std::string();
}

bool tools_present() { return vtest::require_tool("qpdf") && vtest::require_tool("pdftoppm"); }

TEST(LinearizeHints, QpdfAgreesWithTheHintTables) {
  if (!tools_present()) return;
  std::string dir = vtest::temp_dir();
  const std::vector<std::vector<std::string>> forms = {{}, {"XRef"}, {"XRef", "CompressObjects"}};
  int n = 0;
  for (const LinCase& c : cases()) {
    std::string in = dir + "/in" + std::to_string(n) + ".pdf";
    vtest::write_file(in, vtest::make_pdf(c.objects));
    // The inputs may draw warnings (a page without /Type), never errors.
    ASSERT_NE(vtest::run_command("qpdf --check " + shell_quote(in) + " >/dev/null 2>&1").exit_code,
              2)
        << c.what;
    const std::string pixels = render_all(in);
    ASSERT_FALSE(pixels.empty()) << c.what;
    for (size_t f = 0; f < forms.size(); ++f) {
      std::string out = dir + "/out" + std::to_string(n) + "-" + std::to_string(f) + ".pdf";
      std::string label = std::string(c.what) + ", form " + std::to_string(f);
      ASSERT_EQ(vtest::linearize_pdf(in, out, forms[f]), 0) << label;
      auto lin = vtest::run_command("qpdf --check-linearization " + shell_quote(out), true);
      EXPECT_NE(lin.out.find("no linearization errors"), std::string::npos) << label << lin.out;
      EXPECT_EQ(lin.out.find("WARNING"), std::string::npos) << label << lin.out;
      EXPECT_EQ(vtest::run_command("qpdf --check " + shell_quote(out) + " >/dev/null").exit_code, 0)
          << label;
      EXPECT_EQ(render_all(out), pixels) << label;
    }
    ++n;
  }
}

// A content stream whose /Length names the stream itself and whose data run straight into
// the endstream keyword: the data end there, not at the end of the file.
TEST(LinearizeHints, StreamWithoutUsableLengthEndsAtEndstream) {
  if (!tools_present()) return;
  std::string dir = vtest::temp_dir();
  const std::string content = "0 0 1 rg 10 10 50 50 re f";
  std::vector<std::string> o = {"<< /Type /Catalog /Pages 2 0 R >>",
                                "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] "
                                "/Contents 4 0 R >>",
                                "<< /Length 4 0 R >>\nstream\n" + content + "endstream",
                                "<< /Filler (" + std::string(200, 'x') + ") >>"};
  std::string in = dir + "/in.pdf";
  vtest::write_file(in, vtest::make_pdf(o));
  for (bool linearized : {false, true}) {
    std::string out = dir + "/out" + std::to_string(linearized) + ".pdf";
    ASSERT_EQ(linearized ? vtest::linearize_pdf(in, out, {}) : vtest::rewrite_pdf(in, out, {}), 0);
    auto pages = vtest::run_command("qpdf --show-pages " + shell_quote(out));
    size_t at = pages.out.find("content:");
    ASSERT_NE(at, std::string::npos) << pages.out;
    int num = std::atoi(pages.out.c_str() + pages.out.find_first_of("0123456789", at));
    auto data = vtest::run_command("qpdf --show-object=" + std::to_string(num) +
                                   " --raw-stream-data " + shell_quote(out));
    EXPECT_EQ(data.out, content) << linearized;
    EXPECT_EQ(vtest::run_command("qpdf --check " + shell_quote(out) + " >/dev/null").exit_code, 0);
  }
}

// A page tree whose only leaf is a loop back to a node yields no page, and neither does a
// /Pages entry naming a dictionary outside any tree: the file is written plain, as a document
// without pages is.
TEST(LinearizeHints, PageTreeWithoutAFirstPageIsWrittenPlain) {
  if (!tools_present()) return;
  std::string dir = vtest::temp_dir();
  const std::vector<std::vector<std::string>> inputs = {
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Pages /Kids [3 0 R] /Count 1 /Parent 2 0 R >>"},
      {"<< /Type /Catalog /Pages 2 0 R /OpenAction 2 0 R >>",
       "<< /S /JavaScript /JS (app.alert\\(1\\)) >>"}};
  for (size_t i = 0; i < inputs.size(); ++i) {
    std::string in = dir + "/in" + std::to_string(i) + ".pdf";
    std::string out = dir + "/out" + std::to_string(i) + ".pdf";
    vtest::write_file(in, vtest::make_pdf(inputs[i]));
    ASSERT_EQ(vtest::linearize_pdf(in, out, {}), 0) << i;
    std::string bytes = vtest::read_file(out);
    EXPECT_EQ(bytes.find("/Linearized"), std::string::npos) << i;
    EXPECT_NE(bytes.find("/Catalog"), std::string::npos) << i;
  }
}

// Page trees that readers mend as they read them are mended in the output: every case must
// pass qpdf's checks with the number of pages qpdf counts in the input.
TEST(LinearizeHints, PageTreeIsMendedAsReadersSeeIt) {
  if (!tools_present()) return;
  std::string dir = vtest::temp_dir();
  const std::string leaf = "/Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R";
  const std::string content = stream_object("", "0 0 1 rg 10 10 50 50 re f");
  struct TreeCase {
    const char* what;
    std::vector<std::string> objects;
    int pages;
  };
  const TreeCase tree_cases[] = {
      {"a page held directly in /Kids",
       {"<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R << " + leaf + " >>] /Count 2 >>", "<< " + leaf + " >>",
        content},
       2},
      {"a page listed twice",
       {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 3 0 R] /Count 2 >>",
        "<< " + leaf + " >>", content},
       2},
      {"a node that lists its parent",
       {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>",
        "<< " + leaf + " >>", content, "<< /Type /Pages /Parent 2 0 R /Kids [2 0 R] /Count 1 >>"},
       1},
      {"a catalog naming the page",
       {"<< /Type /Catalog /Pages 3 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< " + leaf + " >>", content},
       1},
      {"a node without its type",
       {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Kids [3 0 R] /Count 1 >>", "<< " + leaf + " >>",
        content},
       1},
  };
  int n = 0;
  for (const TreeCase& c : tree_cases) {
    std::string in = dir + "/tree" + std::to_string(n) + ".pdf";
    std::string out = dir + "/tree" + std::to_string(n++) + "-out.pdf";
    vtest::write_file(in, vtest::make_pdf(c.objects));
    ASSERT_EQ(vtest::linearize_pdf(in, out, {}), 0) << c.what;
    auto lin = vtest::run_command("qpdf --check-linearization " + shell_quote(out), true);
    EXPECT_NE(lin.out.find("no linearization errors"), std::string::npos) << c.what << lin.out;
    EXPECT_EQ(lin.out.find("WARNING"), std::string::npos) << c.what << lin.out;
    auto check = vtest::run_command("qpdf --check " + shell_quote(out), true);
    EXPECT_EQ(check.exit_code, 0) << c.what << check.out;
    auto pages = vtest::run_command("qpdf --show-pages " + shell_quote(out) + " | grep -c '^page'");
    EXPECT_EQ(std::atoi(pages.out.c_str()), c.pages) << c.what;
  }
}

} // namespace

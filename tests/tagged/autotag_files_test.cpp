// ReTag through the exports, judged by independent tools: the written files pass qpdf --check,
// render and read as their input, pdfinfo calls them tagged and prints their structure in the
// program's order, and our PDF/UA-1 check finds none of the tagging faults; conversions add the
// PDF/A-1a role map or the PDF 2.0 namespace; a split leaves ReTag out with a warning.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/check_fixture.h"
#include "support/support.h"
#include "varnel.h"

namespace {

// The callback has no argument for test data and hands out a pointer into this vector, so it lives
// at file level and must not change while a save runs.
std::vector<int> g_program;

// Returns the count of integers and points the caller at them. Any page but 0, including the
// closing call with -1, gets 0 and leaves the pointer alone.
int fixture_program(int page, int** program) {
  if (page != 0) return 0;
  *program = g_program.data();
  return int(g_program.size());
}

// "World" is drawn before "Hello"; a 2x2 table of four strings, an image, a path, a link and a
// check box widget.
std::string fixture() {
  // Each Td moves relative to the one before, so Name is at (20,130), Size at (80,130), Fig at
  // (80,110) and Box at (20,110). The second table row is thus drawn right to left, and World
  // before Hello, which makes drawing order differ from reading order in both places.
  const std::string content =
      "BT /F1 14 Tf 110 170 Td (World) Tj ET BT /F1 14 Tf 20 170 Td (Hello) Tj ET "
      "BT /F1 10 Tf 20 130 Td (Name) Tj 60 0 Td (Size) Tj 0 -20 Td (Fig) Tj -60 0 Td (Box) Tj ET "
      "q 40 0 0 40 20 40 cm /Im0 Do Q 0 0 1 RG 120 40 m 180 80 l S";
  // The place in the list, from 1, is the object number the references use: page 3, image 6, link
  // 7, check box 8. The image data needs its explicit length of 4 because its first byte is zero
  // and would otherwise end the string.
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R /Lang (en) /AcroForm << /Fields [8 0 R] >> "
      "/ViewerPreferences << /DisplayDocTitle true >> >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Tabs /S "
      "/Annots [7 0 R 8 0 R] /Resources << /Font << /F1 5 0 R >> /XObject << /Im0 6 0 R >> >> >>",
      vtest::stream_object("", content),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      vtest::stream_object("/Type /XObject /Subtype /Image /Width 2 /Height 2 "
                           "/ColorSpace /DeviceGray /BitsPerComponent 8",
                           std::string("\x00\xff\xff\x00", 4)),
      "<< /Type /Annot /Subtype /Link /Rect [100 160 160 190] /Border [0 0 0] /Contents (World "
      "link) /A << /S /URI /URI (http://example.com/) >> >>",
      "<< /Type /Annot /Subtype /Widget /FT /Btn /T (box) /TU (A box) /Rect [150 100 170 120] "
      "/P 3 0 R /F 4 >>",
  };
  return vtest::make_pdf(objects);
}

// Hello, World, the table (header row, data row), then the figure with its Alt and box.
const std::vector<int> kProgram = {1,  5,  -6,  0,  5,   -6,  -1, -2,  -3,  2,  4,  -6, -3, 3,
                                   4,  -6, -2,  -4, 4,   3,   -6, -4,  5,   3,  -6, -5, -7, 0,
                                   -8, 65, 110, 32, 105, 109, 97, 103, 101, -9, 20, 40, 60, 80};

struct Written {
  std::string path;
  int rc;
};

// Saves the input with the given items while the callback serves kProgram. The result code is
// returned unjudged, with the output path, so that each test decides what to expect of it.
Written save(const std::string& input, const std::string& name,
             const std::vector<std::string>& items) {
  checktest::Host host;
  VARNEL_CALLBACKS cb = checktest::Host::table();
  g_program = kProgram;
  cb.get_page_structure = fixture_program;
  // These pointers borrow from the caller's strings, which outlive the call.
  std::vector<const char*> argv;
  for (const std::string& item : items)
    argv.push_back(item.c_str());
  const std::string out = vtest::temp_dir() + "/" + name + ".pdf";
  const int rc =
      SaveVarnel(&cb, input.c_str(), out.c_str(), nullptr, int(argv.size()), argv.data());
  return {out, rc};
}

std::string run(const std::string& command) { return vtest::run_command(command, true).out; }

TEST(AutotagFiles, TaggedFilesPassTheToolsAndShowTheProgramsStructure) {
  for (const char* tool : {"qpdf", "pdfinfo", "pdftoppm", "pdftotext"})
    if (!vtest::require_tool(tool)) return;
  const std::string input = vtest::temp_dir() + "/in.pdf";
  vtest::write_file(input, fixture());
  const std::string before = vtest::read_file(input);
  // The rendering and the text of the input are taken once, before any save, and serve as the
  // reference for each combination of items.
  const std::string rendered = run(vtest::render_pages_command(input, 36));
  const std::string text = run("pdftotext -layout " + vtest::shell_quote(input) + " -");
  // Each combination must meet the same expectations, so ReTag together with RemoveTags still has
  // to come out tagged.
  for (const auto& items : std::vector<std::vector<std::string>>{{"ReTag"},
                                                                 {"ReTag", "Linearize"},
                                                                 {"ReTag", "RemoveTags"},
                                                                 {"ReTag", "CompressObjects"}}) {
    // The last item names the output file and the failure messages, so it must differ between
    // combinations.
    const std::string label = items.back();
    Written w = save(input, "out-" + label, items);
    // Ends the test on failure, since everything below reads the written file.
    ASSERT_EQ(w.rc, 0) << label;
    const std::string q = vtest::shell_quote(w.path);
    EXPECT_EQ(vtest::run_command("qpdf --check " + q + " >/dev/null 2>&1").exit_code, 0) << label;
    const std::string info = run("pdfinfo " + q);
    EXPECT_NE(info.find("Tagged:          yes"), std::string::npos) << label << info;
    EXPECT_TRUE(vtest::ppm_pages_match(rendered, run(vtest::render_pages_command(w.path, 36)), 0))
        << label;
    EXPECT_EQ(run("pdftotext -layout " + q + " -"), text) << label;
    if (label == "Linearize") {
      EXPECT_EQ(
          vtest::run_command("qpdf --check-linearization " + q + " >/dev/null 2>&1").exit_code, 0);
    }

    // The structure in the program's order: Hello before World, each in its P.
    const std::string s = run("pdfinfo -struct-text " + q);
    // The quotes belong to the search, so that the strings shown as content are found. Hello must
    // come first although the page draws World first.
    const size_t hello = s.find("\"Hello\""), world = s.find("\"World\"");
    EXPECT_NE(hello, std::string::npos) << s;
    EXPECT_LT(hello, world) << s;
    // Name stands in the header row and Box in the data row, so both rows must have kept their
    // text. Link and Form stand for the two annotations, which the page content does not draw.
    for (const char* part : {"Document", "P (block)", "Table (block)", "TR", "TH", "TD", "Figure",
                             "Link (inline)", "Form", "\"Name\"", "\"Box\""})
      EXPECT_NE(s.find(part), std::string::npos) << label << ": " << part << "\n" << s;

    // Our PDF/UA-1 check: no untagged annotation or content, no structure fault.
    checktest::Host host;
    VARNEL_CALLBACKS cb = checktest::Host::table();
    // The return value is not looked at: only the codes listed below decide, and other findings,
    // for instance about the font that has no embedded program, do not fail the test.
    CheckPDFA(&cb, w.path.c_str(), "", 0x0B000000);
    for (int code : {6, 131, 155, 156, 157, 158, 174, 492, 493})
      EXPECT_EQ(checktest::Host::code_count(code), 0) << label << ": message " << code;
  }
  // Compared after the last save, so one look covers all the combinations.
  EXPECT_EQ(vtest::read_file(input), before) << "the input is never changed";
}

TEST(AutotagFiles, FigureGetsItsAltAndLayoutBox) {
  if (!vtest::require_tool("qpdf")) return;
  const std::string input = vtest::temp_dir() + "/alt.pdf";
  vtest::write_file(input, fixture());
  Written w = save(input, "alt", {"ReTag"});
  ASSERT_EQ(w.rc, 0);
  const std::string json = run("qpdf --json=1 --json-key=objects " + vtest::shell_quote(w.path));
  // The text comes from the program's 65 110 32 105 109 97 103 101, the character codes of "An
  // image".
  EXPECT_NE(json.find("\"/Alt\": \"An image\""), std::string::npos) << json;
  // The line break after the bracket asks for an array with entries; an empty one is printed as []
  // on one line. The program's box 20 40 60 80 is where the content puts the image: 40 by 40 units
  // with its corner at (20,40).
  EXPECT_NE(json.find("\"/BBox\": [\n"), std::string::npos);
  EXPECT_NE(json.find("\"/O\": \"/Layout\""), std::string::npos);
}

TEST(AutotagFiles, ConversionsAddTheRoleMapOrTheNamespace) {
  if (!vtest::require_tool("qpdf")) return;
  const std::string input = vtest::temp_dir() + "/conv.pdf";
  vtest::write_file(input, fixture());
  struct Case {
    const char* target;
    const char* expect;
  } cases[] = {
      {"PDFA_1A", "\"/RoleMap\": {\n"},
      {"PDFUA_2", "\"/Namespaces\": ["},
  };
  for (const Case& c : cases) {
    // The target's name serves both as the conversion item and as the name of the output file.
    Written w = save(input, c.target, {c.target, "ReTag"});
    const std::string json = run("qpdf --json=1 --json-key=objects " + vtest::shell_quote(w.path));
    EXPECT_NE(json.find(c.expect), std::string::npos) << c.target;
    if (std::string(c.target) == "PDFA_1A") {
      // PDF/A-1 builds on PDF 1.4, which does not have the Annot structure type, so the role map
      // has to lead it to a type known there.
      EXPECT_NE(json.find("\"/Annot\": \"/P\""), std::string::npos);
    } else {
      // The key /NS appears in two forms: the namespace dictionary holds the URI as a string,
      // while a structure element holds a reference such as "12 0 R". This line looks for the
      // first form and the pattern below for the second.
      EXPECT_NE(json.find("\"/NS\": \"http://iso.org/pdf2/ssn\""), std::string::npos) << json;
      // The Document element names the namespace object.
      EXPECT_TRUE(std::regex_search(json, std::regex("\"/NS\": \"[0-9]+ 0 R\""))) << json;
    }
  }
}

TEST(AutotagFiles, SplitLeavesReTagOutWithAWarning) {
  if (!vtest::require_tool("pdfinfo")) return;
  const std::string input = vtest::temp_dir() + "/split.pdf";
  vtest::write_file(input, fixture());
  checktest::Host host;
  VARNEL_CALLBACKS cb = checktest::Host::table();
  // A prefix rather than a file name: the part is written with ".0001.pdf" added, and the one-page
  // fixture gives a part of that number.
  const std::string out = vtest::temp_dir() + "/part";
  const char* items[] = {"ReTag", "SplitPages:1"};
  // Leaving ReTag out is no failure: the split still returns 0, and only the log tells of it,
  // exactly once.
  ASSERT_EQ(SaveVarnel(&cb, input.c_str(), out.c_str(), nullptr, 2, items), 0);
  EXPECT_EQ(checktest::Host::log_count("ReTag is not applied when a file is split"), 1)
      << checktest::Host::log;
  const std::string info = run("pdfinfo " + vtest::shell_quote(out + ".0001.pdf"));
  EXPECT_NE(info.find("Tagged:          no"), std::string::npos) << info;
}

} // namespace

namespace {

// The C host's log of its page-structure callback: pages 0 to n - 1, then -1 with a null
// pointer once, also for a document without pages.
TEST(AutotagFiles, AHostIsAskedPageByPageThenOnceWithMinusOne) {
  if (!vtest::require_tool("qpdf")) return;
  const std::string dir = vtest::temp_dir();
  const std::string host = vtest::shell_quote(vtest::binary_dir() + "/tests/chost_page_structure");
  for (int pages : {0, 3}) {
    // The page tree's slot stays empty until the loop has collected the kids; it is filled in
    // afterwards.
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
    std::string kids, expected;
    for (int i = 0; i < pages; ++i) {
      // Each page takes two objects, itself at 3 + 2i and its content at 4 + 2i, so the third page
      // is object 7 with content 8. The two pushes below must keep that order.
      kids += std::to_string(3 + 2 * i) + " 0 R ";
      objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents " +
                        std::to_string(4 + 2 * i) +
                        " 0 R /Resources << /Font << /F1 << /Type "
                        "/Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> >>");
      objects.push_back(vtest::stream_object("", "BT /F1 12 Tf 10 50 Td (Page) Tj ET"));
      expected += std::to_string(i) + "\n";
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
    const std::string in = dir + "/pages" + std::to_string(pages) + ".pdf";
    const std::string out = dir + "/tagged" + std::to_string(pages) + ".pdf";
    vtest::write_file(in, vtest::make_pdf(objects));
    const vtest::CommandResult r =
        vtest::run_command(host + " " + vtest::shell_quote(in) + " " + vtest::shell_quote(out));
    // The whole output is compared, so an extra, missing or reordered call fails. Three pages
    // expect 0, 1, 2, then "-1 null" and "rc 0"; no pages expect just the last two lines.
    EXPECT_EQ(r.out, expected + "-1 null\nrc 0\n") << pages << " pages";
    EXPECT_EQ(vtest::run_command("qpdf --check " + vtest::shell_quote(out) + " >/dev/null 2>&1")
                  .exit_code,
              0);
    const std::string json = run("qpdf --json=1 --json-key=objects " + vtest::shell_quote(out));
    // The next key is the first one free in the parent tree. Three pages expect 1, not 3, so key 0
    // is the only one in use; without pages it stays 0.
    EXPECT_NE(json.find("\"/ParentTreeNextKey\": " + std::to_string(pages ? 1 : 0)),
              std::string::npos)
        << json;
    if (pages == 0) {
      // Even with nothing tagged the number tree has to be written, with an empty array.
      EXPECT_NE(json.find("\"/Nums\": []"), std::string::npos) << json;
    }
  }
}

} // namespace

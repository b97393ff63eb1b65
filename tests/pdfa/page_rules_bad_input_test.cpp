// Damaged and hostile pages, annotations, forms and actions under every kind of target: the
// check and the conversion give findings and a verdict (only a rectangle element that is not a
// number ends the run, with TYPECHECK), every cycle ends, and the input file is never changed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check_fixture.h"
#include "support/support.h"
#include "varnel.h"

using checktest::Host;
using checktest::one_page_file;

namespace {

// PDF/A-1b, -2b, -4, -4e, PDF/UA-1, PDF/X-1a, -4, PDF/E-1, PDF 2.0, accessibility.
const uint32_t kTargets[] = {0x08, 0x0D, 0x88, 0x89, 0x0B, 0x1A, 0x1F, 0x5F, 0x0F, 0x0A};

std::string chain_of_references(int first, int links, std::vector<std::string>& objects) {
  for (int i = 0; i < links; ++i)
    objects.push_back(std::to_string(first + i + 1) + " 0 R");
  objects.push_back("[]");
  return std::to_string(first) + " 0 R";
}

TEST(PageRulesBadInput, FindingsNotCrashes) {
  std::vector<std::string> long_chain;
  const std::string chain = chain_of_references(5, 5000, long_chain);
  std::string nested = "<< /S /URI >>";
  for (int i = 0; i < 200; ++i)
    nested = "[" + nested + "]";
  const struct {
    const char* what;
    std::string page;
    std::vector<std::string> objects; // objects 5...
    int code;                         // what PDF/A-2b answers (0: a verdict, 0 or -1)
  } cases[] = {
      {"annotations that are not dictionaries", "/Annots [null 5 (text) 99 0 R 5 0 R]", {"7"}, 0},
      {"an /Annots that is a number", "/Annots 12", {}, 0},
      {"appearances of every kind",
       "/Annots [5 0 R 6 0 R]",
       {"<< /Type /Annot /Subtype /Widget /FT /Btn /Rect [0 0 9 9] /AP 5 >>",
        "<< /Type /Annot /Subtype /Square /Rect [0 0 9 9] /AS /On /AP << /N << /On 7 /Off null "
        ">> /D 3 >> >>"},
       0},
      {"actions of every kind",
       "/Annots [5 0 R] /AA [1 2]",
       {"<< /Type /Annot /Subtype /Link /Rect [0 0 9 9] /A 6 0 R /AA << /E 8 /X [null 6 0 R] "
        ">> >>",
        "<< /S /JavaScript /Next [6 0 R 6 0 R << /Next 6 0 R >>] >>"},
       0},
      {"action arrays nested deeply",
       "/Annots [5 0 R]",
       {"<< /Type /Annot /Subtype /Link /Rect [0 0 9 9] /A " + nested + " >>"},
       0},
      {"a popup cycle",
       "/Annots [5 0 R]",
       {"<< /Type /Annot /Subtype /Text /Rect [0 0 9 9] /Popup 6 0 R >>",
        "<< /Type /Annot /Subtype /Popup /Rect [0 0 40 40] /Popup 5 0 R /Parent 5 0 R >>"},
       0},
      {"resources that are not dictionaries",
       "/Resources << /XObject 7 /Font << /F1 8 /F2 (x) >> /ExtGState << /G1 9 /G2 << /HT 4 >> >> "
       ">> /Group 3",
       {},
       0},
      {"a form listing and drawing itself",
       "/Resources << /XObject << /X 5 0 R >> >>",
       {"<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Group << /CS 9 >> /Resources << "
        "/XObject << /X 5 0 R >> >> /Length 5 >>\nstream\n/X Do\nendstream"},
       0},
      {"contents of every kind", "/Contents [null 7 4 0 R (x) 99 0 R]", {}, 0},
      {"boxes that are not rectangles",
       "/MediaBox 7 /CropBox [0 0] /TrimBox (x) /BleedBox [1 2 3]",
       {},
       0},
      {"a reference chain of 5,000 links", "/Annots " + chain, long_chain, 0},
      {"an annotation rectangle element that is not a number",
       "/Annots [5 0 R]",
       {"<< /Type /Annot /Subtype /Square /F 4 /Rect [0 0 /W 9] >>"},
       TYPECHECK},
  };
  const std::string dir = vtest::temp_dir();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string in = dir + "/bad.pdf", out = dir + "/bad-out.pdf";
    std::string pdf = one_page_file(c.page, "0 0 10 10 re f", c.objects);
    vtest::write_file(in, pdf);
    for (uint32_t target : kTargets) {
      SCOPED_TRACE(target);
      Host host;
      VARNEL_CALLBACKS cb = Host::table(true);
      const int32_t word = int32_t(target << 24);
      const int check = CheckPDFA(&cb, in.c_str(), "", word);
      if (c.code && target == 0x0D)
        EXPECT_EQ(check, c.code);
      else
        EXPECT_TRUE(check == 0 || check == -1 || (c.code && check == c.code)) << check;
      const int save = SavePDFA(&cb, in.c_str(), out.c_str(), "", word);
      EXPECT_TRUE(save == 0 || save == -1 || save == check) << save;
      EXPECT_EQ(vtest::read_file(in), pdf); // the input is never changed
    }
  }
}

// A plain save checks the forms each page's resources list: damaged content in one ends that
// page's run only, and the file is written.
TEST(PageRulesBadInput, PlainSaveWritesPagesWithDamagedForms) {
  const std::string dir = vtest::temp_dir();
  const std::string in = dir + "/form.pdf", out = dir + "/form-out.pdf";
  vtest::write_file(
      in, one_page_file("/Resources << /XObject << /X 5 0 R >> >>", "/X Do",
                        {vtest::stream_object("/Type /XObject /Subtype /Form /BBox [0 0 9 9]",
                                              "/G0 gs 0 0 1 1 re f")}));
  Host host;
  VARNEL_CALLBACKS cb = Host::table();
  EXPECT_EQ(SaveVarnel(&cb, in.c_str(), out.c_str(), "", 0, nullptr), 0);
  if (vtest::require_tool("qpdf")) {
    EXPECT_EQ(vtest::run_command("qpdf --check " + vtest::shell_quote(out)).exit_code, 0);
  }
}

} // namespace

// A plain save runs a form from the page's resources and takes that run for the form's draws
// where the draw could do nothing else: a draw whose content reads what the drawing content
// set (the font, the fill colour), or that draws another form, runs again. Shown by a fault
// that only the draw meets: it ends the page's run, so the inline image after the draw keeps
// the /OPI key that a complete run removes.
#include <gtest/gtest.h>

#include <string>

#include "support/check_fixture.h"
#include "support/support.h"
#include "varnel.h"

namespace {

// Objects 3 to 9: a font whose widths are damaged, the forms and a tiling pattern whose
// content fails.
std::vector<std::string> objects() {
  const std::string form = "/Type /XObject /Subtype /Form /BBox [0 0 10 10]";
  return {
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 65 /LastChar 65 "
      "/Widths [(x)] >>",
      vtest::stream_object(form, "BT 10 10 Td (A) Tj ET"), // 4: page's font
      vtest::stream_object(form, "0 0 5 5 re f"),          // 5: page's fill
      vtest::stream_object(form, "0 g 0 0 5 5 re f"),      // 6: own fill
      vtest::stream_object(form + " /Resources << /XObject << /Fm1 4 0 R >> >>", "/Fm1 Do"), // 7
      vtest::stream_object("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 5 5] "
                           "/XStep 5 /YStep 5 /Resources << >>",
                           "0 cm"),                  // 8: a matrix without operands
      vtest::stream_object(form, "BT /F1 12 Tf ET"), // 9: own font, nothing shown
  };
}

const char* const kResources = "<< /Font << /F1 3 0 R >> /XObject << /Fm1 4 0 R /Fm2 5 0 R "
                               "/Fm3 6 0 R /Fm4 7 0 R /Fm5 9 0 R >> /Pattern << /P1 8 0 R >> >>";
const char* const kInlineImage = " BI /W 1 /H 1 /BPC 8 /CS /G /OPI << /Version 1.3 >> ID x EI";

bool keeps_opi(const std::string& page) {
  const std::string in = vtest::temp_dir() + "/form_runs_in.pdf";
  const std::string out = vtest::temp_dir() + "/form_runs_out.pdf";
  const std::string qdf = vtest::temp_dir() + "/form_runs_qdf.pdf";
  vtest::write_file(in,
                    checktest::page_file(page + kInlineImage, 1, "", "1.4", objects(), kResources));
  checktest::Host host;
  VARNEL_CALLBACKS cb = checktest::Host::table();
  EXPECT_EQ(SaveVarnel(&cb, in.c_str(), out.c_str(), "", 0, nullptr), 0);
  auto r = vtest::run_command("qpdf --qdf --object-streams=disable " + vtest::shell_quote(out) +
                              " " + vtest::shell_quote(qdf));
  EXPECT_EQ(r.exit_code, 0) << r.out;
  return vtest::read_file(qdf).find("/OPI") != std::string::npos;
}

} // namespace

TEST(FormRuns, DrawsThatReadTheDrawingStateRunAgain) {
  if (!vtest::require_tool("qpdf")) return;
  const struct {
    const char* label;
    const char* page;
    bool fails;
  } cases[] = {
      {"text in the page's damaged font", "BT /F1 12 Tf ET /Fm1 Do", true},
      {"text drawn before the page sets the font", "/Fm1 Do BT /F1 12 Tf ET", false},
      {"a fill in the page's failing pattern", "/Pattern cs /P1 scn /Fm2 Do", true},
      {"a fill in the form's own colour", "/Pattern cs /P1 scn /Fm3 Do", false},
      {"a form drawing a form in the page's font", "BT /F1 12 Tf ET /Fm4 Do", true},
      {"a form setting the font itself", "BT /F1 12 Tf ET /Fm5 Do /Fm5 Do", false},
      {"the page's own fault", "BT /F1 12 Tf (A) Tj ET", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(keeps_opi(c.page), c.fails);
  }
}

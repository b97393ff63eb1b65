// An Info date of the day alone converted to PDF/A-1b: Info and XMP state one instant for our
// check and for PDFBox Preflight.
#include <gtest/gtest.h>

#include <string>

#include "check_fixture.h"
#include "support/support.h"
#include "varnel.h"

using checktest::Host;

namespace {

TEST(InfoDates, DayOnlyCreationDateAgreesWithXmpAfterConversion) {
  if (!vtest::require_tool("qpdf") || !vtest::require_tool("java")) return;
  const std::string dir = vtest::temp_dir();
  const std::string in = dir + "/day.pdf", out = dir + "/day-a1b.pdf";
  std::string pdf = checktest::one_page_file("/Resources << >>", "0 0 1 rg 10 10 50 50 re f",
                                             {"<< /CreationDate (D:20130116) /Title (Day) >>"});
  // The trailer names the Info dictionary (object 5).
  const size_t root = pdf.find("/Root 1 0 R");
  ASSERT_NE(root, std::string::npos);
  pdf.insert(root, "/Info 5 0 R ");
  vtest::write_file(in, pdf);
  Host host;
  VARNEL_CALLBACKS cb = Host::table(true);
  ASSERT_EQ(SavePDFA(&cb, in.c_str(), out.c_str(), "", 0x08000000), 0) << Host::log;
  EXPECT_EQ(CheckPDFA(&cb, out.c_str(), "", 0x08000000), 0);
  EXPECT_EQ(vtest::qpdf_json_query(out, "R(j['trailer']['value']['/Info'])['/CreationDate']"),
            "\"u:D:20130116000000Z\"\n");
  const auto preflight = vtest::run_command(vtest::preflight_a1b_command(out), true);
  EXPECT_EQ(preflight.out.find("CreationDate"), std::string::npos) << preflight.out;
  EXPECT_EQ(preflight.exit_code, 0) << preflight.out;
}

} // namespace

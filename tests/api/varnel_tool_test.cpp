// The command-line host: the return code with its name on standard output, readable messages
// on standard error, and the password taken from the file VARNEL_PASSWORD_FILE names.
#include <gtest/gtest.h>

#include <string>

#include "support/support.h"

namespace {

std::string tool() { return vtest::shell_quote(vtest::binary_dir() + "/tools/varnel"); }
std::string q(const std::string& s) { return vtest::shell_quote(s); }

TEST(VarnelTool, PrintsCodesAndMessages) {
  if (!vtest::require_tool("qpdf")) return;
  const std::string dir = vtest::temp_dir();
  const std::string sample = vtest::source_dir() + "/tests/fixtures/sample.pdf";
  const std::string encrypted = dir + "/encrypted.pdf";
  ASSERT_EQ(vtest::run_command("qpdf --encrypt '' secret 256 -- " + q(sample) + " " + q(encrypted))
                .exit_code,
            0);
  vtest::write_file(dir + "/pw", "secret\n");
  vtest::write_file(dir + "/xfa.pdf",
                    vtest::make_pdf({"<< /Type /Catalog /Pages 2 0 R /AcroForm << /XFA (x) >> >>",
                                     "<< /Type /Pages /Kids [] /Count 0 >>"}));

  auto r = vtest::run_command(tool() + " save " + q(sample) + " " + q(dir + "/o.pdf") +
                              " XRef 2>/dev/null");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "0 OK\n");

  r = vtest::run_command(tool() + " save " + q(encrypted) + " " + q(dir + "/o.pdf") +
                         " 2>/dev/null");
  EXPECT_NE(r.exit_code, 0);
  EXPECT_EQ(r.out, "14 ACCESS_RIGHTS\n");
  r = vtest::run_command("VARNEL_PASSWORD_FILE=" + q(dir + "/pw") + " " + tool() + " save " +
                         q(encrypted) + " " + q(dir + "/o.pdf") + " 2>/dev/null");
  EXPECT_EQ(r.out, "0 OK\n");

  r = vtest::run_command(
      tool() + " save " + q(dir + "/xfa.pdf") + " " + q(dir + "/x.pdf") + " AbortOnXFA", true);
  EXPECT_NE(r.out.find("check: error 394\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Exception: ABORT_ON_XFA\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("13 ABORT_ON_XFA\n"), std::string::npos) << r.out;

  r = vtest::run_command(tool() + " linearize " + q(dir + "/missing.pdf") + " " +
                         q(dir + "/l.pdf") + " 2>/dev/null");
  EXPECT_EQ(r.out, "3 IOERROR\n");
}

} // namespace

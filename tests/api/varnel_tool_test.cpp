// The command-line host: the return code with its name on standard output, readable messages
// on standard error, the password taken from the file VARNEL_PASSWORD_FILE names, and the
// host's colour profiles from VARNEL_RGB_PROFILE and VARNEL_CMYK_PROFILE.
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

TEST(VarnelTool, CmykProfileFromTheEnvironment) {
  if (!vtest::require_tool("qpdf")) return;
  const std::string dir = vtest::temp_dir();
  const std::string in = dir + "/cmyk.pdf";
  vtest::write_file(in, vtest::make_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                         "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] "
                                         "/Contents 4 0 R >>",
                                         vtest::stream_object("", "0 0 0 1 k")}));
  // The page's content after a grey conversion with the environment given.
  auto content = [&](const std::string& env) {
    const std::string out = dir + "/gray.pdf";
    auto r = vtest::run_command(env + " " + tool() + " save " + q(in) + " " + q(out) +
                                " ConvertToGray 2>/dev/null");
    EXPECT_EQ(r.out, "0 OK\n") << env;
    return vtest::run_command("qpdf --show-object=4 --filtered-stream-data " + q(out)).out;
  };
  const std::string cmyk = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
  // Without a CMYK profile DeviceCMYK cannot be converted; with one it is.
  EXPECT_EQ(content(""), "0 0 0 1 k");
  EXPECT_EQ(content("VARNEL_CMYK_PROFILE="), "0 0 0 1 k");
  EXPECT_EQ(content("VARNEL_RGB_PROFILE=" + q(cmyk)), "0 0 0 1 k");
  const std::string gray = content("VARNEL_CMYK_PROFILE=" + q(cmyk));
  EXPECT_EQ(gray.substr(gray.size() - 2), " g") << gray;
}

} // namespace

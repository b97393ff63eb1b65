// The command-line host: the return code with its name on standard output, readable messages
// on standard error, the password taken from the file VARNEL_PASSWORD_FILE names, and the
// host's colour profiles from VARNEL_RGB_PROFILE and VARNEL_CMYK_PROFILE.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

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

namespace {

// Every well-formed PDF/A-1b file of the veraPDF corpus reads without a cross-reference layout
// fault (message 180) under its own target.
TEST(VarnelTool, PdfA1bPassFilesReadWithoutLayoutFault) {
  std::vector<std::string> pass;
  for (const std::string& f : vtest::corpus_files("verapdf/PDF_A-1b", ".pdf"))
    if (f.find("-pass-") != std::string::npos) pass.push_back(f);
  if (pass.empty()) GTEST_SKIP() << "no corpus";
  std::string list;
  for (const std::string& f : pass)
    list += f + '\0';
  const std::string list_path = vtest::temp_dir() + "/pass-files";
  vtest::write_file(list_path, list);
  // Prints the name of every file whose check reports message 180, and of every file the tool
  // did not answer for.
  const std::string script = tool() +
                             " check \"$1\" 0x08000000 >out.$$ 2>&1; grep -q '^check: [a-z]* 180 ' "
                             "out.$$ && echo \"180: $1\"; grep -q '^-\\?[0-9]* ' out.$$ || echo "
                             "\"no answer: $1\"; rm -f out.$$";
  auto r = vtest::run_command("cd " + q(vtest::temp_dir()) + " && xargs -0 -P4 -n1 sh -c " +
                              q(script) + " _ < " + q(list_path));
  EXPECT_EQ(r.out, "") << "of " << pass.size() << " files";
  std::printf("PDF/A-1b pass files read without message 180: %zu\n", pass.size());
}

} // namespace

namespace {

struct BadPasswordFile {
  const char* name;
  const char* reason; // in the message after the path
};

// A password file that cannot be read, or holds no password, stops the tool: a message names
// the file and why, the exit code is not 0 and no output appears.
TEST(VarnelTool, UnreadablePasswordFileWritesNothing) {
  const std::string dir = vtest::temp_dir();
  const std::string sample = vtest::source_dir() + "/tests/fixtures/sample.pdf";
  vtest::write_file(dir + "/empty", "");
  vtest::write_file(dir + "/blank", "\n");
  ASSERT_EQ(vtest::run_command("mkdir -p " + q(dir + "/folder")).exit_code, 0);
  const BadPasswordFile cases[] = {
      {"missing", "No such file or directory"},
      {"folder", "Is a directory"},
      {"empty", "no password"},
      {"blank", "no password"},
  };
  for (const BadPasswordFile& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string pwfile = dir + "/" + c.name;
    const std::string out = dir + "/out-" + c.name + ".pdf";
    auto r = vtest::run_command("VARNEL_PASSWORD_FILE=" + q(pwfile) + " " + tool() + " save " +
                                    q(sample) + " " + q(out) + " Sec256",
                                true);
    EXPECT_EQ(r.exit_code, 2) << r.out;
    EXPECT_NE(r.out.find(pwfile), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.reason), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("OK"), std::string::npos) << r.out;
    EXPECT_NE(vtest::run_command("test -e " + q(out)).exit_code, 0) << "output written";
  }
}

// Restricted permissions with no owner password of their own are lifted by anyone who opens
// the file: the log says so; a distinct owner password keeps quiet.
TEST(VarnelTool, WarnsWhenPermissionsCanBeLifted) {
  if (!vtest::require_tool("qpdf")) return;
  const std::string dir = vtest::temp_dir();
  const std::string sample = vtest::source_dir() + "/tests/fixtures/sample.pdf";
  vtest::write_file(dir + "/pw", "user-pw\n");
  const std::string run = "VARNEL_PASSWORD_FILE=" + q(dir + "/pw") + " " + tool() + " save " +
                          q(sample) + " " + q(dir + "/o.pdf") + " Sec256 ";
  const char* kWarning = "WARNING: 'Permissions restricted without an owner password";
  auto r = vtest::run_command(run + "Permissions:4", true);
  EXPECT_NE(r.out.find("0 OK"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(kWarning), std::string::npos) << r.out;
  EXPECT_NE(vtest::run_command("qpdf --check " + q(dir + "/o.pdf") + " >/dev/null 2>&1").exit_code,
            0)
      << "opens without the password";
  EXPECT_EQ(vtest::run_command("qpdf --check --password=user-pw " + q(dir + "/o.pdf") +
                               " >/dev/null 2>&1")
                .exit_code,
            0);
  r = vtest::run_command(run + "Permissions:4 OwnerPassword:user-pw", true);
  EXPECT_NE(r.out.find(kWarning), std::string::npos) << r.out;
  r = vtest::run_command(run + "Permissions:4 OwnerPassword:owner-pw", true);
  EXPECT_EQ(r.out.find(kWarning), std::string::npos) << r.out;
  r = vtest::run_command(run + "Permissions:-1", true);
  EXPECT_EQ(r.out.find(kWarning), std::string::npos) << r.out;
}

} // namespace

namespace {

// An export that fails while it writes removes the file it created and says why; a file that
// was there before is never removed.
TEST(VarnelTool, FailedWritesRemoveWhatTheyCreated) {
  const std::string dir = vtest::temp_dir();
  const std::string sample = vtest::source_dir() + "/tests/fixtures/sample.pdf";
  // Files of at most 2 KiB: the output's first flush fails (the signal is ignored so that the
  // write reports the error instead).
  const std::string limited = "trap '' XFSZ; ulimit -f 2; ";
  for (const char* mode : {"save", "linearize"}) {
    SCOPED_TRACE(mode);
    const std::string out = dir + "/" + mode + ".pdf";
    auto r =
        vtest::run_command(limited + tool() + " " + mode + " " + q(sample) + " " + q(out), true);
    EXPECT_NE(r.out.find("3 IOERROR"), std::string::npos) << r.out;
    // The linearise export takes no callback table: only SaveVarnel has a log to say why.
    if (std::string(mode) == "save")
      EXPECT_NE(r.out.find("WARNING: 'cannot write output file " + out + ": File too large'"),
                std::string::npos)
          << r.out;
    EXPECT_NE(vtest::run_command("test -e " + q(out)).exit_code, 0) << "partial output left";
    vtest::write_file(out, "before");
    r = vtest::run_command(limited + tool() + " " + mode + " " + q(sample) + " " + q(out), true);
    EXPECT_NE(r.out.find("3 IOERROR"), std::string::npos) << r.out;
    EXPECT_EQ(vtest::run_command("test -e " + q(out)).exit_code, 0) << "an older file removed";
  }
  const std::string parts = dir + "/parts";
  auto r =
      vtest::run_command(limited + tool() + " split " + q(sample) + " " + q(parts) + " 0 1", true);
  EXPECT_NE(r.out.find("3 IOERROR"), std::string::npos) << r.out;
  EXPECT_EQ(vtest::run_command("ls " + q(dir) + " | grep -c parts").out, "0\n");
}

} // namespace

namespace {

// A file nested 100,000 levels deep (arrays under the catalog, dictionaries in a page) through
// every mode of the corpus sweep and the splitter: no crash or sanitizer report, LIMITCHECK,
// and no output left.
TEST(VarnelTool, DeepNestingEndsWithLimitcheckAndNoOutput) {
  const std::string dir = vtest::temp_dir();
  const size_t deep = 100000;
  std::string dicts;
  for (size_t i = 0; i < deep; ++i)
    dicts += "<</A ";
  dicts += "1" + std::string(2 * deep, '>');
  const std::string in = dir + "/deep.pdf";
  vtest::write_file(in,
                    vtest::make_pdf({"<< /Type /Catalog /Pages 2 0 R /Deep " +
                                         std::string(deep, '[') + std::string(deep, ']') + " >>",
                                     "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Deep " +
                                         dicts + " >>"}));
  vtest::write_file(dir + "/pw", "user\n");
  const std::string out = dir + "/out.pdf";
  const struct {
    const char* mode;
    std::string command;
  } modes[] = {
      {"plain", " save " + q(in) + " " + q(out)},
      {"xref", " save " + q(in) + " " + q(out) + " XRef CompressObjects"},
      {"sec256", " save " + q(in) + " " + q(out) + " Sec256 OwnerPassword:owner"},
      {"linearize", " linearize " + q(in) + " " + q(out)},
      {"linearize streams", " save " + q(in) + " " + q(out) + " Linearize XRef CompressObjects"},
      {"split", " split " + q(in) + " " + q(out) + " 0 1"},
  };
  for (const auto& m : modes) {
    SCOPED_TRACE(m.mode);
    auto r = vtest::run_command("VARNEL_PASSWORD_FILE=" + q(dir + "/pw") + " " + tool() + m.command,
                                true);
    EXPECT_EQ(r.exit_code, 1) << r.out.substr(0, 2000);
    EXPECT_NE(r.out.find("4 LIMITCHECK\n"), std::string::npos) << r.out.substr(0, 2000);
    EXPECT_EQ(r.out.find("Sanitizer"), std::string::npos) << r.out.substr(0, 2000);
    EXPECT_EQ(r.out.find("runtime error"), std::string::npos) << r.out.substr(0, 2000);
    EXPECT_EQ(vtest::run_command("ls " + q(dir) + " | grep -c out").out, "0\n");
  }
}

} // namespace

// Conversions of the veraPDF identification and Info dictionary folders to PDF/A-1b, -2b and
// -4e (-4f asks for an embedded file these have not): every file (pass and fail, whose findings
// there are all fixable) converts with nothing left, the output checks 0 again, passes qpdf
// --check, renders as the input, and exempi reads the target's identification from its packet;
// PDFBox Preflight finds the PDF/A-1b outputs of the PDF/A-1b pass files valid.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/check_fixture.h"
#include "support/support.h"
#include "support/xmp_support.h"
#include "varnel.h"

namespace {

using checktest::Host;

const char* const kFolders[] = {
    "verapdf/PDF_A-1a/6.7 Metadata/6.7.11 Version and conformance level identification",
    "verapdf/PDF_A-1b/6.7 Metadata/6.7.11 Version and conformance level identification",
    "verapdf/PDF_A-1b/6.7 Metadata/6.7.3 Document information dictionary",
    "verapdf/PDF_A-2a/6.6 Metadata/6.6.4 Version and conformance level identification",
    "verapdf/PDF_A-2b/6.6 Metadata/6.6.4 Version and conformance level identification",
    "verapdf/PDF_A-4/6.7 Metadata/6.7.3 Version identification",
    "verapdf/PDF_A-4e/6.7 Metadata/6.7.3 Version identification",
    "verapdf/PDF_A-4f/6.7 Metadata/6.7.3 Version identification",
};

struct Target {
  int32_t conformance;
  const char* part;
  const char* conformance_letter;
  const char* rev;
};

const Target kTargets[] = {
    {0x08000000, "1", "B", ""},
    {0x0D000000, "2", "B", ""},
    {int32_t(0x89000000u), "4", "E", "2020"},
};

struct Converted {
  std::string in, out, packet;
  const Target* target;
  bool preflight;
};

TEST(IdentificationCorpus, ConvertedToEachTargetWithItsIdentification) {
  for (const char* tool : {"qpdf", "pdftoppm", "exempi", "java"})
    if (!vtest::require_tool(tool)) return;
  const std::string dir = vtest::temp_dir();
  std::vector<Converted> done;
  for (const char* folder : kFolders) {
    const std::vector<std::string> files = vtest::corpus_files(folder, ".pdf");
    for (const std::string& in : files) {
      const bool a1b_pass = std::string(folder).find("PDF_A-1b/") != std::string::npos &&
                            in.find("-pass-") != std::string::npos;
      for (const Target& t : kTargets) {
        // The PDF/A-4f files embed a file that is no PDF/A-1 or -2 file: under PDF/A-2b that is
        // 266, which no repair removes (PDF/A-1b drops the embedded files instead).
        if (t.conformance == 0x0D000000 &&
            std::string(folder).find("PDF_A-4f/") != std::string::npos)
          continue;
        SCOPED_TRACE(in + " to " + t.part + t.conformance_letter);
        Host host;
        VARNEL_CALLBACKS cb = Host::table(true);
        const std::string n = std::to_string(done.size());
        const std::string out = dir + "/" + n + ".pdf", packet = dir + "/" + n + ".xmp";
        EXPECT_EQ(SavePDFA(&cb, in.c_str(), out.c_str(), "", t.conformance), 0) << Host::log;
        EXPECT_EQ(CheckPDFA(&cb, out.c_str(), "", t.conformance), 0) << Host::log;
        vtest::write_file(packet, vtest::catalog_packet(out));
        done.push_back({in, out, packet, &t, a1b_pass && t.conformance == 0x08000000});
      }
    }
  }
  if (done.empty()) GTEST_SKIP() << "no corpus";
  std::vector<std::string> commands;
  for (const Converted& c : done) {
    const std::string p = vtest::shell_quote(c.packet);
    commands.push_back("qpdf --check " + vtest::shell_quote(c.out) + " >/dev/null");
    commands.push_back("exempi -R -X -g pdfaid:part " + p +
                       "; exempi -R -X -g pdfaid:conformance " + p +
                       "; exempi -R -X -g pdfaid:rev " + p);
    commands.push_back(c.preflight ? vtest::preflight_a1b_command(c.out) : std::string("true"));
    commands.push_back(vtest::render_pages_command(c.in, 20));
    commands.push_back(vtest::render_pages_command(c.out, 20));
  }
  const std::vector<vtest::CommandResult> results = vtest::run_commands(commands, 6);
  int preflight = 0;
  for (size_t i = 0; i < done.size(); ++i) {
    const Converted& c = done[i];
    SCOPED_TRACE(c.in + " to " + c.target->part + c.target->conformance_letter);
    const vtest::CommandResult* r = &results[5 * i];
    EXPECT_EQ(r[0].exit_code, 0) << "qpdf --check";
    EXPECT_EQ(r[1].out, std::string(c.target->part) + "\n" + c.target->conformance_letter + "\n" +
                            c.target->rev + "\n");
    if (c.preflight) {
      EXPECT_EQ(r[2].exit_code, 0) << r[2].out;
      ++preflight;
    }
    EXPECT_TRUE(vtest::ppm_pages_match(r[3].out, r[4].out, 8)) << "rendered differently";
  }
  std::printf("%zu conversions: all check 0, pass qpdf --check, render as their input and state "
              "the target to exempi; %d PDF/A-1b outputs pass Preflight\n",
              done.size(), preflight);
}

} // namespace

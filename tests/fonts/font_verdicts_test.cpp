// The font checks over the font folders of the veraPDF corpus: under its top folder's target
// every -fail- file reports a font message and every -pass- file none (a host answering
// get_cmap_path from poppler-data). Files that differ for now are listed with the reason in
// font_verdict_expectations.txt.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

#include "support/check_fixture.h"
#include "support/cmap_host.h"
#include "support/support.h"
#include "support/verdicts.h"

namespace {

const std::set<int32_t> kFontCodes = {20,  24,  25,  26,  29,  30,  31,  32,  33,  35,  44,
                                      123, 124, 134, 146, 159, 160, 247, 275, 276, 280, 329,
                                      330, 390, 406, 443, 444, 474, 485, 486, 497};

const struct {
  const char* folder;
  int32_t conformance;
} kFolders[] = {
    {"verapdf/PDF_A-1b/6.3 Fonts", 0x08000000},
    {"verapdf/PDF_A-1a/6.3 Fonts", 0x09000000},
    {"verapdf/PDF_A-2b/6.2 Graphics/6.2.11 Fonts", 0x0D000000},
    {"verapdf/PDF_A-2u/6.2 Graphics/6.2.11 Fonts", 0x0C000000},
    {"verapdf/PDF_A-2a/6.2 Graphics/6.2.11 Fonts", 0x0E000000},
    {"verapdf/PDF_A-4/6.2 Graphics/6.2.10 Fonts", int32_t(0x88000000u)},
    {"verapdf/PDF_UA-1/7.21 Fonts", 0x0B000000},
    {"verapdf/PDF_UA-2/8.4 Text representation for content/8.4.5 Fonts", int32_t(0x8B000000u)},
};

} // namespace

TEST(FontVerdicts, FontFoldersReportFontMessagesExactlyOnFailFiles) {
  if (vtest::corpus_dir().empty()) GTEST_SKIP() << "no corpus";
  int files = 0, agree = 0;
  for (const auto& f : kFolders) {
    SCOPED_TRACE(f.folder);
    const vtest::VerdictTally t = vtest::check_code_verdicts(
        f.folder, f.conformance, kFontCodes, "tests/fonts/font_verdict_expectations.txt");
    EXPECT_GT(t.files, 0);
    files += t.files;
    agree += t.agree;
    for (const std::string& name : t.unexpected)
      ADD_FAILURE() << "font verdict differs: " << name;
    for (const std::string& name : t.stale)
      ADD_FAILURE() << "listed but agrees now (remove it from the list): " << name;
  }
  std::printf("font folders: %d files, %d verdicts agree\n", files, agree);
}

// Width repair: SavePDFA of the font-metrics -fail- files to their targets writes files in which
// our check finds no width message (44), that pass qpdf --check and, for PDF/A-1b, in which
// PDFBox Preflight finds no font error (3.1.x).
TEST(FontVerdicts, WidthRepairOfFontMetricsFiles) {
  if (vtest::corpus_dir().empty()) GTEST_SKIP() << "no corpus";
  if (!vtest::require_tool("qpdf") || !vtest::require_tool("java")) return;
  const struct {
    const char* folder;
    int32_t conformance;
  } folders[] = {
      {"verapdf/PDF_A-1b/6.3 Fonts/6.3.6 Font metrics", 0x08000000},
      {"verapdf/PDF_A-2b/6.2 Graphics/6.2.11 Fonts/6.2.11.5 Font metrics", 0x0D000000},
      {"verapdf/PDF_A-4/6.2 Graphics/6.2.10 Fonts/6.2.10.5 Font metrics", int32_t(0x88000000u)},
      {"verapdf/PDF_UA-1/7.21 Fonts/7.21.5 Font metrics", 0x0B000000},
  };
  int repaired = 0;
  for (const auto& f : folders) {
    for (const std::string& in : vtest::corpus_files(f.folder, ".pdf")) {
      if (in.find("-fail-") == std::string::npos) continue;
      SCOPED_TRACE(in);
      const std::string out = vtest::temp_dir() + "/widths.pdf";
      checktest::Host host;
      VARNEL_CALLBACKS cb = checktest::Host::table();
      cb.get_cmap_path = vtest::poppler_cmap_answer;
      SavePDFA(&cb, in.c_str(), out.c_str(), "", f.conformance);
      ASSERT_FALSE(vtest::read_file(out).empty());
      checktest::Host::messages.clear();
      CheckPDFA(&cb, out.c_str(), "", f.conformance);
      EXPECT_EQ(checktest::Host::code_count(44), 0);
      auto q = vtest::run_command("qpdf --check " + vtest::shell_quote(out), true);
      EXPECT_NE(q.exit_code, 2) << q.out;
      if (f.conformance == 0x08000000) {
        auto p = vtest::run_command(vtest::preflight_a1b_command(out), true);
        EXPECT_NE(p.out.find("PDF/A-1b file"), std::string::npos) << p.out;
        EXPECT_EQ(p.out.find("3.1."), std::string::npos) << p.out;
      }
      ++repaired;
    }
  }
  std::printf("width repair: %d files written free of width messages\n", repaired);
}

// The font checks over the font folders of the veraPDF corpus: under its top folder's target
// every -fail- file reports a font message and every -pass- file none (a host answering
// get_cmap_path from poppler-data). Files that differ for now are listed with the reason in
// font_verdict_expectations.txt.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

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

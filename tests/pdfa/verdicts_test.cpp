// CheckPDFA over folders of the veraPDF corpus: the verdict of every file agrees with its name,
// apart from the reviewed expectations. Each rule issue adds the folders it decides.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/support.h"
#include "support/verdicts.h"

namespace {

constexpr int32_t kPdfA1b = 0x08000000;
constexpr int32_t kPdfA2b = 0x0D000000;
constexpr int32_t kPdfA4 = int32_t(0x88000000u);
constexpr int32_t kPdfA1a = 0x09000000;
constexpr int32_t kPdfA2a = 0x0E000000;
constexpr int32_t kPdfUA1 = 0x0B000000;

// Folders decided by the reader, the driver's own rules, the content and colour checks and the
// tag check; files whose names begin with a skipped prefix are decided by rules not built yet.
const struct {
  const char* folder;
  int32_t conformance;
  std::vector<std::string> skipped;
} kFolders[] = {
    {"verapdf/PDF_A-1b/6.1 File structure/6.1.2 File header", kPdfA1b},
    {"verapdf/PDF_A-1b/6.1 File structure/6.1.4 Cross reference table", kPdfA1b},
    {"verapdf/PDF_A-1b/6.1 File structure/6.1.6 String objects", kPdfA1b},
    {"verapdf/PDF_A-1b/6.2 Graphics/6.2.8 Extended graphics state", kPdfA1b},
    {"verapdf/PDF_A-2b/6.1 File structure/6.1.10 Inline image dictionaries", kPdfA2b},
    {"verapdf/PDF_A-2b/6.1 File structure/6.1.2 File header", kPdfA2b},
    {"verapdf/PDF_A-2b/6.1 File structure/6.1.4 Cross reference table", kPdfA2b},
    {"verapdf/PDF_A-2b/6.1 File structure/6.1.6 String objects", kPdfA2b},
    {"verapdf/PDF_A-2b/6.1 File structure/6.1.8 Name objects", kPdfA2b},
    {"verapdf/PDF_A-2b/6.1 File structure/6.1.9 Indirect objects", kPdfA2b},
    {"verapdf/PDF_A-2b/6.2 Graphics/6.2.2 Content streams", kPdfA2b},
    {"verapdf/PDF_A-2b/6.2 Graphics/6.2.4.4 Separation and DeviceN colour spaces", kPdfA2b},
    {"verapdf/PDF_A-2b/6.2 Graphics/6.2.4.5 Indexed and Pattern colour spaces", kPdfA2b},
    {"verapdf/PDF_A-2b/6.2 Graphics/6.2.9 XObjects/6.2.9.3 PostScript XObjects", kPdfA2b},
    {"verapdf/PDF_A-4/6.1 File structure/6.1.4 Cross reference table", kPdfA4},
    {"verapdf/PDF_A-4/6.1 File structure/6.1.5 String objects", kPdfA4},
    {"verapdf/PDF_A-4/6.1 File structure/6.1.7 Name objects", kPdfA4},
    {"verapdf/PDF_A-4/6.1 File structure/6.1.8 Indirect objects", kPdfA4},
    {"verapdf/PDF_A-4/6.1 File structure/6.1.9 Inline image dictionaries", kPdfA4},
    {"verapdf/PDF_A-4/6.2 Graphics/6.2.3 Output intent", kPdfA4},
    {"verapdf/PDF_A-4/6.2 Graphics/6.2.4 Colour spaces/6.2.4.2 ICCBased colour spaces", kPdfA4},
    {"verapdf/PDF_A-4/6.2 Graphics/6.2.4 Colour spaces/6.2.4.4 Separation and DeviceN colour "
     "spaces",
     kPdfA4},
    {"verapdf/PDF_A-4/6.2 Graphics/6.2.4 Colour spaces/6.2.4.5 Indexed and Pattern colour spaces",
     kPdfA4},
    {"verapdf/PDF_A-1a/6.8 Logical structure/6.8.2 Tagged PDF/6.8.2.2 Mark information "
     "dictionary",
     kPdfA1a},
    {"verapdf/PDF_A-1a/6.8 Logical structure/6.8.3 Artifacts/6.8.3.4 Structure types", kPdfA1a},
    {"verapdf/PDF_A-2a/6.7 Logical structure/6.7.2 Tagged PDF/6.7.2.2 Mark information "
     "dictionary",
     kPdfA2a},
    {"verapdf/PDF_A-2a/6.7 Logical structure/6.7.3 Artefacts/6.7.3.4 Structure types", kPdfA2a},
    // Tests 7.1-t08 to t10 are decided by the document and page rules, the tables of 7.2 and
    // the form XObjects of 7.20-t01 by the table and page rules.
    {"verapdf/PDF_UA-1/7.1 General", kPdfUA1, {"7.1-t08-", "7.1-t09-", "7.1-t10-"}},
    {"verapdf/PDF_UA-1/7.2 Text", kPdfUA1, {"7.2-t15-", "7.2-t41-", "7.2-t42-", "7.2-t43-"}},
    {"verapdf/PDF_UA-1/7.3 Graphics", kPdfUA1},
    {"verapdf/PDF_UA-1/7.4 Headings", kPdfUA1},
    {"verapdf/PDF_UA-1/7.7 Mathematical expressions", kPdfUA1},
    {"verapdf/PDF_UA-1/7.9 Notes and references", kPdfUA1},
    {"verapdf/PDF_UA-1/7.20 XObjects", kPdfUA1, {"7.20-t01-"}},
};

TEST(Verdicts, VeraPdfFoldersAgreeWithTheFileNames) {
  if (vtest::corpus_dir().empty()) GTEST_SKIP() << "no corpus";
  int files = 0, agree = 0;
  for (const auto& f : kFolders) {
    SCOPED_TRACE(f.folder);
    const vtest::VerdictTally t = vtest::check_verdicts(f.folder, f.conformance, f.skipped);
    EXPECT_GT(t.files, 0);
    files += t.files;
    agree += t.agree;
    for (const auto& name : t.unexpected)
      ADD_FAILURE() << "verdict differs from the name: " << name;
    for (const auto& name : t.stale)
      ADD_FAILURE() << "listed in verdict_expectations.txt but agrees now: " << name;
  }
  std::printf("%d files, %d verdicts agree\n", files, agree);
}

} // namespace

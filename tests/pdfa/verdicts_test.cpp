// CheckPDFA over folders of the veraPDF corpus: the verdict of every file agrees with its name,
// apart from the reviewed expectations. Each rule issue adds the folders it decides.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "page_rule_folders.h"
#include "support/support.h"
#include "support/verdicts.h"

namespace {

using pdfatest::page_rule_folders;
using pdfatest::RuleFolder;
using namespace pdfatest::conformance;

// Folders decided by the reader, the driver's own rules, the content and colour checks and the
// tag check; files whose names begin with a skipped prefix are decided by rules not built yet.
const RuleFolder kFolders[] = {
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
    // The JPEG 2000 inspection and the embedded-file pass.
    {"verapdf/PDF_A-2b/6.2 Graphics/6.2.8 Images/6.2.8.3 JPEG2000", kPdfA2b},
    {"verapdf/PDF_A-4/6.9 Embedded files", kPdfA4},
    {"verapdf/PDF_A-4e/6.9 Embedded files", kPdfA4e},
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
    // Tests 7.1-t08 and t09 (but the tab order of 7.1-t09-pass-a) are decided by rules not built
    // yet, the form XObjects of 7.20-t01 by the page rules; of 7.18, the tool tips,
    // media and file attachments by the annotation and form rules.
    {"verapdf/PDF_UA-1/7.1 General", kPdfUA1, {}, {"7.1-t08-", "7.1-t09-fail-"}},
    {"verapdf/PDF_UA-1/7.2 Text", kPdfUA1},
    {"verapdf/PDF_UA-1/7.5 Tables", kPdfUA1},
    {"verapdf/PDF_UA-1/7.18 Annotations", kPdfUA1, {}, {"7.18.1-t03-", "7.18.6", "7.18.7-"}},
    {"verapdf/PDF_UA-1/7.3 Graphics", kPdfUA1},
    {"verapdf/PDF_UA-1/7.4 Headings", kPdfUA1},
    {"verapdf/PDF_UA-1/7.7 Mathematical expressions", kPdfUA1},
    {"verapdf/PDF_UA-1/7.9 Notes and references", kPdfUA1},
    {"verapdf/PDF_UA-1/7.20 XObjects", kPdfUA1, {}, {"7.20-t01-"}},
    // Conformance identification and the Info dictionary.
    {"verapdf/PDF_A-1a/6.7 Metadata/6.7.11 Version and conformance level identification", kPdfA1a},
    {"verapdf/PDF_A-1b/6.7 Metadata/6.7.11 Version and conformance level identification", kPdfA1b},
    {"verapdf/PDF_A-1b/6.7 Metadata/6.7.3 Document information dictionary", kPdfA1b},
    {"verapdf/PDF_A-2a/6.6 Metadata/6.6.4 Version and conformance level identification", kPdfA2a},
    {"verapdf/PDF_A-2b/6.6 Metadata/6.6.4 Version and conformance level identification", kPdfA2b},
    {"verapdf/PDF_A-4/6.7 Metadata/6.7.3 Version identification", kPdfA4},
    {"verapdf/PDF_A-4e/6.7 Metadata/6.7.3 Version identification", kPdfA4e},
    {"verapdf/PDF_A-4f/6.7 Metadata/6.7.3 Version identification", kPdfA4f},
    {"verapdf/PDF_UA-1/5 Version identification", kPdfUA1},
    {"verapdf/PDF_UA-2/5 Version identification", kPdfUA2},
    {"verapdf/PDF_UA-2/8.11 Metadata/8.11.1 General", kPdfUA2},
    // The schema folders besides the two large ones (6.7.2 Properties of PDF/A-1b, 6.6.2.3.1
    // General of PDF/A-2b), whose findings the schema tests compare code by code.
    {"verapdf/PDF_A-1b/6.7 Metadata/6.7.8 Extension schemas", kPdfA1b},
    {"verapdf/PDF_A-1b/6.7 Metadata/6.7.9 Validation", kPdfA1b},
    {"verapdf/PDF_A-2b/6.6 Metadata/6.6.2 Metadata streams/6.6.2.1 General", kPdfA2b},
    {"verapdf/PDF_A-2b/6.6 Metadata/6.6.2 Metadata streams/6.6.2.3 Schemas/6.6.2.3.2 Extension "
     "schemas",
     kPdfA2b},
    {"verapdf/PDF_A-2b/6.6 Metadata/6.6.2 Metadata streams/6.6.2.3 Schemas/6.6.2.3.3 Extension "
     "schema container schemas",
     kPdfA2b},
    {"verapdf/PDF_A-2b/6.6 Metadata/6.6.6 File provenance information", kPdfA2b},
    {"verapdf/PDF_A-4/6.7 Metadata/6.7.2 Metadata streams/6.7.2.1 General", kPdfA4},
    {"verapdf/PDF_A-4/6.7 Metadata/6.7.5 File provenance information", kPdfA4},
    // The PDF/UA-2 structure rules (namespaces, containment, tables, figures, links), the
    // language of the text, annotations and forms, one tally line per subfolder.
    {"verapdf/PDF_UA-2/8.2 Logical structure/8.2.2 Real content", kPdfUA2},
    {"verapdf/PDF_UA-2/8.2 Logical structure/8.2.4 Structure types", kPdfUA2},
    {"verapdf/PDF_UA-2/8.2 Logical structure/8.2.5 Additional requirements for specific "
     "structure types/8.2.5.12 Heading (Hn) and (H)",
     kPdfUA2},
    {"verapdf/PDF_UA-2/8.2 Logical structure/8.2.5 Additional requirements for specific "
     "structure types/8.2.5.20 Link and Reference",
     kPdfUA2},
    {"verapdf/PDF_UA-2/8.2 Logical structure/8.2.5 Additional requirements for specific "
     "structure types/8.2.5.26 Table (Table, TR, TH, TD, THead, TBody, TFoot)",
     kPdfUA2},
    {"verapdf/PDF_UA-2/8.2 Logical structure/8.2.5 Additional requirements for specific "
     "structure types/8.2.5.28 Figure",
     kPdfUA2},
    {"verapdf/PDF_UA-2/8.2 Logical structure/8.2.5 Additional requirements for specific "
     "structure types/8.2.5.29 Formula",
     kPdfUA2},
    {"verapdf/PDF_UA-2/8.4 Text representation for content/8.4.4 Declaring natural language",
     kPdfUA2},
    {"verapdf/PDF_UA-2/8.9 Annotations", kPdfUA2},
    {"verapdf/PDF_UA-2/8.10 Forms", kPdfUA2},
};

TEST(Verdicts, VeraPdfFoldersAgreeWithTheFileNames) {
  if (vtest::corpus_dir().empty()) GTEST_SKIP() << "no corpus";
  int files = 0, agree = 0;
  std::vector<RuleFolder> folders(std::begin(kFolders), std::end(kFolders));
  for (const RuleFolder& f : page_rule_folders())
    folders.push_back(f);
  for (const auto& f : folders) {
    SCOPED_TRACE(f.folder);
    const vtest::VerdictTally t =
        vtest::check_verdicts(f.folder, f.conformance, f.names, f.skipped);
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

// XMP validation over the veraPDF metadata folders: the catalog packet of every file validated
// for the folder's target reports a repair or an error exactly for the -fail- files. Every
// repaired packet is written again, satisfies xmllint and validates again without repairs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/support.h"
#include "support/verdicts.h"
#include "support/xmp_support.h"

namespace {

struct Folder {
  const char* name; // of the test
  const char* path; // below the corpus
  uint32_t conformance_mode;
};

const Folder kFolders[] = {
    {"PdfA1_Properties", "verapdf/PDF_A-1b/6.7 Metadata/6.7.2 Properties", 0x08},
    {"PdfA1_ExtensionSchemas", "verapdf/PDF_A-1b/6.7 Metadata/6.7.8 Extension schemas", 0x08},
    {"PdfA1_Validation", "verapdf/PDF_A-1b/6.7 Metadata/6.7.9 Validation", 0x08},
    {"PdfA2_General",
     "verapdf/PDF_A-2b/6.6 Metadata/6.6.2 Metadata streams/6.6.2.3 Schemas/6.6.2.3.1 General",
     0x0D},
    {"PdfA2_ExtensionSchemas",
     "verapdf/PDF_A-2b/6.6 Metadata/6.6.2 Metadata streams/6.6.2.3 Schemas/"
     "6.6.2.3.2 Extension schemas",
     0x0D},
    {"PdfA2_ContainerSchemas",
     "verapdf/PDF_A-2b/6.6 Metadata/6.6.2 Metadata streams/6.6.2.3 Schemas/"
     "6.6.2.3.3 Extension schema container schemas",
     0x0D},
};

class SchemaCorpus : public testing::TestWithParam<Folder> {};

TEST_P(SchemaCorpus, FindingsExactlyForFailingFiles) {
  const Folder& folder = GetParam();
  if (vtest::corpus_files(folder.path, ".pdf").empty()) GTEST_SKIP() << "no corpus";
  ASSERT_TRUE(vtest::require_tool("xmllint"));
  const std::string dir = vtest::temp_dir();
  std::vector<std::string> repaired;
  const vtest::VerdictTally tally = vtest::judge_verdicts(
      folder.path, "tests/xmp/schema_verdict_expectations.txt",
      [&](const std::string& path, int& answer) {
        std::string written;
        {
          vtest::XmpPacket p;
          p.validate(vtest::catalog_packet(path), folder.conformance_mode, 1);
          answer = 0;
          for (const vtest::XmpFinding& f : p.findings())
            if (f.flags == 1 || f.flags == 3 || f.flags == 4) {
              answer = f.code;
              break;
            }
          if (!p.has_fault()) return true;
          if (!p.has_fixable()) return false;
          written = p.write();
        }
        vtest::XmpPacket again;
        again.validate(written, folder.conformance_mode, 1);
        EXPECT_FALSE(again.has_fixable()) << path;
        repaired.push_back(dir + "/" + std::to_string(repaired.size()) + ".xmp");
        vtest::write_file(repaired.back(), written);
        return false;
      });
  EXPECT_EQ(tally.unexpected, std::vector<std::string>{});
  EXPECT_EQ(tally.stale, std::vector<std::string>{});
  if (repaired.empty()) return;
  std::string lint = "xmllint --noout";
  for (const std::string& f : repaired)
    lint += " " + vtest::shell_quote(f);
  const vtest::CommandResult r = vtest::run_command(lint, true);
  EXPECT_EQ(r.exit_code, 0) << r.out.substr(0, 2000);
  std::printf("%zu repaired packets, xmllint %s\n", repaired.size(),
              r.exit_code == 0 ? "accepts all" : "rejects some");
}

INSTANTIATE_TEST_SUITE_P(Folders, SchemaCorpus, testing::ValuesIn(kFolders),
                         [](const testing::TestParamInfo<Folder>& info) {
                           return std::string(info.param.name);
                         });

} // namespace

// XMP validation over the veraPDF metadata folders: the catalog packet of every file validated
// for the folder's target reports a repair or an error exactly for the -fail- files. Every
// repaired packet is written again, satisfies xmllint and exempi and validates again without
// repairs.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/pdf_files.h"
#include "support/support.h"
#include "support/verdicts.h"
#include "support/xmp_support.h"

namespace {

struct Folder {
  // Becomes the suffix of the test name, so it has to be unique and may hold only letters, digits
  // and underscores, unlike the path with its blanks and dots.
  const char* name; // of the test
  const char* path; // below the corpus
  // 0x08 for the PDF/A-1b folders and 0x0D for those of PDF/A-2b.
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

// Runs once per folder. Each file is validated and judged first, and the repaired packets are
// collected on the way, so that the outside tools run once over all of them at the end.
TEST_P(SchemaCorpus, FindingsExactlyForFailingFiles) {
  const Folder& folder = GetParam();
  // Without the corpus the test is skipped, but with it a missing xmllint is a failure, so the
  // outside check cannot drop out unnoticed.
  if (vtest::corpus_files(folder.path, ".pdf").empty()) GTEST_SKIP() << "no corpus";
  ASSERT_TRUE(vtest::require_tool("xmllint"));
  const std::string dir = vtest::temp_dir();
  std::vector<std::string> repaired;
  // The callback returns true when the file passes and false when it has a fault, and hands back
  // the code of the first fault in answer. The expectation file takes part in the judgement.
  const vtest::VerdictTally tally = vtest::judge_verdicts(
      folder.path, "tests/xmp/schema_verdict_expectations.txt",
      [&](const std::string& path, int& answer) {
        // Declared outside the block because the text must outlive the first document, which is
        // gone before the second is made.
        std::string written;
        {
          vtest::XmpPacket p;
          p.validate(vtest::catalog_packet(path), folder.conformance_mode, 1);
          // Stays 0 if no finding has one of the flags 1, 3 or 4; a finding with another flag does
          // not count as the answer.
          answer = 0;
          for (const vtest::XmpFinding& f : p.findings())
            if (f.flags == 1 || f.flags == 3 || f.flags == 4) {
              answer = f.code;
              break;
            }
          if (!p.has_fault()) return true;
          // The file fails, but there is no repair to write, so it adds no packet to the checks
          // below.
          if (!p.has_fixable()) return false;
          written = p.write();
        }
        vtest::XmpPacket again;
        again.validate(written, folder.conformance_mode, 1);
        EXPECT_FALSE(again.has_fixable()) << path;
        // Files are numbered by the size of the list before the new name goes in: 0.xmp, then
        // 1.xmp. The name is added first because the next line writes to the last entry.
        repaired.push_back(dir + "/" + std::to_string(repaired.size()) + ".xmp");
        vtest::write_file(repaired.back(), written);
        return false;
      });
  EXPECT_EQ(tally.unexpected, std::vector<std::string>{});
  EXPECT_EQ(tally.stale, std::vector<std::string>{});
  // A folder without any repair leaves nothing to hand to the tools.
  if (repaired.empty()) return;
  // All files go into one command, so a single bad packet makes the exit code differ from 0, and
  // the output tells which.
  std::string lint = "xmllint --noout";
  for (const std::string& f : repaired)
    lint += " " + vtest::shell_quote(f);
  const vtest::CommandResult r = vtest::run_command(lint, true);
  EXPECT_EQ(r.exit_code, 0) << r.out.substr(0, 2000);
  const std::set<std::string> dumped = vtest::exempi_dumped(repaired);
  // Checked file by file, so that the message names each packet that exempi could not read.
  for (const std::string& f : repaired)
    EXPECT_TRUE(dumped.count(f)) << "exempi does not read " << f;
  std::printf("%zu repaired packets, xmllint %s, exempi reads %zu\n", repaired.size(),
              r.exit_code == 0 ? "accepts all" : "rejects some", dumped.size());
}

INSTANTIATE_TEST_SUITE_P(Folders, SchemaCorpus, testing::ValuesIn(kFolders),
                         [](const testing::TestParamInfo<Folder>& info) {
                           return std::string(info.param.name);
                         });

// The language alternatives the standard wants, judged by PDFBox Preflight: each file's
// metadata error is gone once its packet is replaced by the repaired one (an incremental
// update), and the library reads the repaired packet back from the updated file.
TEST(SchemaCorpusFiles, RepairedLanguageAlternativesSatisfyPreflight) {
  const std::string folder =
      vtest::corpus_dir() + "/verapdf/PDF_A-1b/6.7 Metadata/6.7.2 Properties";
  if (vtest::corpus_files("verapdf/PDF_A-1b/6.7 Metadata/6.7.2 Properties", ".pdf").empty())
    GTEST_SKIP() << "no corpus";
  const std::string dir = vtest::temp_dir();
  std::vector<std::string> commands;
  std::vector<std::string> packets;
  // (Preflight does not judge items without a language, t08-fail-d.)
  for (const char* name : {"t06-fail-e", "t14-fail-t", "t14-fail-y", "t15-fail-i"}) {
    const std::string path = folder + "/veraPDF test suite 6-7-2-" + name + ".pdf";
    const std::string pdf = vtest::read_file(path);
    // The matches point into pdf, which is why the file text is kept in a variable of its own as
    // long as m is used.
    std::smatch m;
    // Finds the object number of the first metadata reference with generation 0. In "/Metadata 12
    // 0 R" the captured group is 12, and the update below replaces the object with that number.
    ASSERT_TRUE(std::regex_search(pdf, m, std::regex("/Metadata\\s+(\\d+)\\s+0\\s+R"))) << name;
    vtest::XmpPacket p;
    p.validate(vtest::catalog_packet(path), 0x08, 1);
    ASSERT_TRUE(p.has_fixable()) << name;
    packets.push_back(p.write());
    const std::string updated = dir + "/" + name + ".pdf";
    vtest::write_file(updated,
                      vtest::append_update(
                          pdf, std::stoi(m[1]),
                          vtest::stream_object("/Type /Metadata /Subtype /XML", packets.back())));
    // Reads the packet back through the catalog, which shows that the appended object takes
    // precedence over the old one and that its text is unchanged.
    EXPECT_EQ(vtest::catalog_packet(updated), packets.back()) << name;
    // Two commands per file, first the untouched file and then the updated one. The loop over the
    // results depends on this order.
    commands.push_back(vtest::preflight_a1b_command(path));
    commands.push_back(vtest::preflight_a1b_command(updated));
  }
  const std::vector<vtest::CommandResult> results = vtest::run_commands(commands, 4);
  // Matches a line that starts with an error number of group 7, such as "7.1 : ". The alternative
  // with \n is there to find such a line anywhere in the output and not just at its start.
  const std::regex metadata_error("(^|\\n)7\\.[0-9.]* : ");
  for (size_t i = 0; i < results.size(); i += 2) {
    // The original file has to show the error first; otherwise its absence in the updated file
    // would prove nothing about the repair.
    EXPECT_TRUE(std::regex_search(results[i].out, metadata_error)) << results[i].out;
    EXPECT_FALSE(std::regex_search(results[i + 1].out, metadata_error)) << results[i + 1].out;
  }
}

} // namespace

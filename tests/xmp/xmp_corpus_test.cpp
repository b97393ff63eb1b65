// Real packets: the catalog metadata of the veraPDF metadata folders and of the pdf.js files,
// read and written again. Every written packet must satisfy xmllint and exempi, read back to
// the same statements, and (where the input is well-formed XML) have the same top-level
// properties as the input by lxml. The files are split into shards that run in parallel.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "support/support.h"
#include "support/xmp_graph.h"
#include "support/xmp_support.h"

namespace {

// Each shard takes its share of one common file list, reads and rewrites every packet it finds,
// and compares the statements of the two readings at once. The written files are collected on the
// way and handed to the outside tools in batches after the loop. A missing corpus skips the tests,
// but a missing tool fails them. The last two tests read chosen files directly and do not depend
// on the shards.
constexpr int kShards = 8;

// Built once, on first use. The shards pick files by position, so they cover the corpus without
// gaps only if each of them sees the same list in the same order.
const std::vector<std::string>& corpus_pdfs() {
  static const std::vector<std::string> files = [] {
    std::vector<std::string> out;
    for (const std::string& f : vtest::corpus_files("verapdf", ".pdf"))
      if (f.find("Metadata") != std::string::npos) out.push_back(f);
    for (const std::string& f : vtest::corpus_files("pdfjs", ".pdf"))
      out.push_back(f);
    return out;
  }();
  return files;
}

class XmpCorpus : public testing::TestWithParam<int> {};

TEST_P(XmpCorpus, PacketsWrittenAgainAreAcceptedAndKeepTheirProperties) {
  const std::vector<std::string>& pdfs = corpus_pdfs();
  if (pdfs.empty()) GTEST_SKIP() << "no corpus";
  const std::string python = vtest::python_with_lxml();
  ASSERT_TRUE(vtest::require_tool("xmllint"));
  ASSERT_FALSE(python.empty());
  const std::string dir = vtest::temp_dir();
  std::vector<std::string> written;
  std::string pairs;
  // Starting at the shard number and stepping by the shard count gives shard 3 the files 3, 11, 19
  // and so on, so no file is read twice.
  for (size_t i = size_t(GetParam()); i < pdfs.size(); i += kShards) {
    const std::string packet = vtest::catalog_packet(pdfs[i]);
    if (packet.empty()) continue;
    SCOPED_TRACE(pdfs[i]);
    std::string out, graph;
    {
      // The inner block ends this document before the second reading, so only the two strings
      // carry over. The graph is taken after writing and so describes the table as the writer left
      // it.
      vtest::XmpPacket p;
      p.read(packet);
      out = p.write();
      graph = vtest::xmp_graph_text(p.xmp());
    }
    vtest::XmpPacket again;
    again.read(out);
    EXPECT_EQ(again.codes(), std::vector<int32_t>{});
    EXPECT_EQ(vtest::xmp_graph_text(again.xmp()), graph);
    // Positions in the whole list are unique, so the file names cannot collide even between
    // shards.
    const std::string base = dir + "/" + std::to_string(i);
    vtest::write_file(base + ".in.xmp", packet);
    vtest::write_file(base + ".out.xmp", out);
    written.push_back(base + ".out.xmp");
    pairs += base + ".in.xmp\t" + base + ".out.xmp\n";
  }
  // Files without a packet are passed over silently; this floor keeps a shard from passing with
  // next to nothing tested.
  ASSERT_GT(written.size(), 50u);

  std::string lint = "xmllint --noout";
  for (const std::string& f : written)
    lint += " " + vtest::shell_quote(f);
  // All files go into one run, so a single rejected file fails the whole batch and the output has
  // to tell which.
  const vtest::CommandResult r = vtest::run_command(lint, true);
  EXPECT_EQ(r.exit_code, 0) << r.out.substr(0, 2000);

  const std::set<std::string> dumped = vtest::exempi_dumped(written);
  for (const std::string& f : written)
    EXPECT_TRUE(dumped.count(f)) << "exempi does not read " << f;

  vtest::write_file(dir + "/pairs.txt", pairs);
  const vtest::CommandResult cmp = vtest::run_command(
      python + " " + vtest::shell_quote(vtest::source_dir() + "/tests/support/xmp_properties.py") +
          " " + vtest::shell_quote(dir + "/pairs.txt"),
      true);
  EXPECT_EQ(cmp.exit_code, 0) << cmp.out.substr(0, 4000);
  std::printf("shard %d: %zu packets written; xmllint %s, exempi read %zu; lxml: %s", GetParam(),
              written.size(), r.exit_code == 0 ? "accepts all" : "rejects some", dumped.size(),
              cmp.out.substr(cmp.out.rfind("compared")).c_str());
}

// The end of the range is excluded, giving 0 to 7, which matches the step used in the loop.
INSTANTIATE_TEST_SUITE_P(Shards, XmpCorpus, testing::Range(0, kShards));

TEST(XmpCorpusFiles, OnePacketInSeventeenEncodingsGivesTheSameStatements) {
  const std::vector<std::string> files =
      vtest::corpus_files("verapdf/PDF_A-1b/6.7 Metadata/6.7.9 Validation", ".pdf");
  if (files.empty()) GTEST_SKIP() << "no corpus";
  ASSERT_EQ(files.size(), 17u);
  std::vector<std::string> first;
  std::set<int32_t> encodings;
  for (const std::string& f : files) {
    SCOPED_TRACE(f);
    const std::string packet = vtest::catalog_packet(f);
    ASSERT_FALSE(packet.empty());
    vtest::XmpPacket p;
    p.read(packet);
    encodings.insert(p.xmp().encoding);
    EXPECT_EQ(p.codes(), std::vector<int32_t>{});
    if (first.empty()) {
      first = p.triples();
      // An empty list also marks that no reference has been taken yet, so the first file must
      // yield statements for the comparison to mean anything.
      EXPECT_GT(first.size(), 5u);
    } else {
      EXPECT_EQ(p.triples(), first);
    }
  }
  // 0 is UTF-8; 16 and 32 are the unit widths, negative for big-endian. All five must occur, or
  // the files would not cover every encoding.
  EXPECT_EQ(encodings, (std::set<int32_t>{0, 16, -16, 32, -32}));
}

TEST(XmpCorpusFiles, FreeCultureKeepsItsLicenceUri) {
  const std::string pdf = vtest::corpus_dir() + "/pdfjs/freeculture.pdf";
  const std::string packet = vtest::catalog_packet(pdf);
  if (packet.empty()) GTEST_SKIP() << "no corpus";
  vtest::XmpPacket p;
  p.read(packet);
  // The licence must come back as a resource attribute; the same address written as element text
  // would not match.
  EXPECT_NE(p.write().find("<cc:license "
                           "rdf:resource=\"http://creativecommons.org/licenses/by-nc/1.0/\" />"),
            std::string::npos);
}

} // namespace

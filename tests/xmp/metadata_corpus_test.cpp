// Plain saves of the veraPDF metadata folders and of 50 pdf.js files: in every written file
// the Info dictionary and the catalog packet agree by pdfinfo, qpdf, lxml and exempi, the
// packet is written unfiltered in UTF-8, and the first page renders as the input's. The files
// are split into shards that run in parallel.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/support.h"
#include "support/xmp_support.h"
#include "varnel.h"

namespace {

constexpr int kShards = 8;
constexpr size_t kPdfjsFiles = 50;

const std::vector<std::string>& corpus_pdfs() {
  static const std::vector<std::string> files = [] {
    std::vector<std::string> out;
    for (const std::string& f : vtest::corpus_files("verapdf", ".pdf"))
      if (f.find("Metadata") != std::string::npos) out.push_back(f);
    const std::vector<std::string> pdfjs = vtest::corpus_files("pdfjs", ".pdf");
    const size_t step = pdfjs.size() / kPdfjsFiles + 1;
    for (size_t i = 0, taken = 0; i < pdfjs.size() && taken < kPdfjsFiles; i += step, ++taken)
      out.push_back(pdfjs[i]);
    return out;
  }();
  return files;
}

// Outputs that render otherwise than their inputs whatever their metadata (the writer's
// handling of their damage; a save without the metadata steps renders the same).
const char* const kKnownRenderDifferences[] = {"multiple-filters-length-zero.pdf"};

bool known_render_difference(const std::string& path) {
  for (const char* name : kKnownRenderDifferences)
    if (path.size() >= std::strlen(name) &&
        path.compare(path.size() - std::strlen(name), std::string::npos, name) == 0)
      return true;
  return false;
}

std::string g_log;

class MetadataCorpus : public testing::TestWithParam<int> {};

TEST_P(MetadataCorpus, InfoAndPacketAgreeAfterAPlainSave) {
  const std::vector<std::string>& pdfs = corpus_pdfs();
  if (pdfs.empty()) GTEST_SKIP() << "no corpus";
  for (const char* tool : {"pdfinfo", "qpdf", "exempi", "pdftoppm"})
    ASSERT_TRUE(vtest::require_tool(tool));
  const std::string python = vtest::python_with_lxml();
  ASSERT_FALSE(python.empty());
  const std::string dir = vtest::temp_dir();
  VARNEL_CALLBACKS cb{};
  cb.on_log_text = [](const char* text) { g_log += text; };
  std::string pairs;
  int written = 0, refused = 0;
  for (size_t i = size_t(GetParam()); i < pdfs.size(); i += kShards) {
    const std::string out = dir + "/" + std::to_string(i) + ".pdf";
    g_log.clear();
    if (SaveVarnel(&cb, pdfs[i].c_str(), out.c_str(), "", 0, nullptr) != 0) {
      ++refused; // encrypted without the owner password, or not readable
      continue;
    }
    ++written;
    std::string flags;
    if (g_log.find("metadata stream kept as it is") != std::string::npos) flags += "kept ";
    if (vtest::read_file(out).compare(0, 8, "%PDF-2.0") == 0) flags += "pdf20 ";
    if (known_render_difference(pdfs[i])) flags += "render ";
    pairs += pdfs[i] + "\t" + out + "\t" + flags + "\n";
  }
  ASSERT_GT(written, 50);
  vtest::write_file(dir + "/pairs.txt", pairs);
  const vtest::CommandResult r = vtest::run_command(
      python + " " + vtest::shell_quote(vtest::source_dir() + "/tests/support/metadata_agree.py") +
          " " + vtest::shell_quote(dir + "/pairs.txt"),
      true);
  EXPECT_EQ(r.exit_code, 0) << r.out.substr(0, 6000);
  const size_t tally = r.out.rfind("compared ");
  std::printf("shard %d: %d written, %d not written; %s", GetParam(), written, refused,
              tally == std::string::npos ? "\n" : r.out.substr(tally).c_str());
}

INSTANTIATE_TEST_SUITE_P(Shards, MetadataCorpus, testing::Range(0, kShards));

} // namespace

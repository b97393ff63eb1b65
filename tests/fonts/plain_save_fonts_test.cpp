// A plain save leaves every font as it was: for the pdfjs files, pdffonts lists the same fonts
// (name, type, encoding and the emb column) in the output as in the input. Every fourth file
// by default, every file with VARNEL_CONTENT_SWEEP=all.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <thread>

#include "support/rewrite_driver.h"
#include "support/support.h"

namespace {

// Files whose fonts the rewrite loses for a reason outside the font code: a font dictionary
// the object reader cannot read from the damaged input (the same before the font checks).
const char* const kKnownLosses[] = {"operator-in-TJ-array.pdf", "issue11549_reduced.pdf"};

bool known_loss(const std::string& path) {
  for (const char* name : kKnownLosses)
    if (path.size() >= std::strlen(name) &&
        path.compare(path.size() - std::strlen(name), std::string::npos, name) == 0)
      return true;
  return false;
}

// pdffonts' table without the columns that a rewrite may change (sub, uni, object numbers).
std::string font_table(const std::string& path) {
  auto r = vtest::run_command("pdffonts " + vtest::shell_quote(path) + " 2>/dev/null");
  std::istringstream lines(r.out);
  std::string line, out;
  while (std::getline(lines, line))
    out += line.substr(0, std::min<size_t>(line.size(), 76)) + "\n";
  return out;
}

} // namespace

TEST(PlainSaveFonts, PdfjsFilesKeepTheirFonts) {
  if (vtest::corpus_dir().empty()) GTEST_SKIP() << "no corpus";
  if (!vtest::require_tool("pdffonts")) return;
  const char* sweep = std::getenv("VARNEL_CONTENT_SWEEP");
  const bool all = sweep && std::string(sweep) == "all";
  const std::vector<std::string> files = vtest::corpus_files("pdfjs", ".pdf");
  struct Job {
    std::string input, output;
  };
  std::vector<Job> jobs;
  const std::string dir = vtest::temp_dir();
  for (size_t i = 0; i < files.size(); ++i) {
    if (!all && i % 4 != 0) continue;
    Job job{files[i], dir + "/" + std::to_string(i) + ".pdf"};
    if (vtest::rewrite_pdf(job.input, job.output, {}) == 0) jobs.push_back(job);
  }
  std::atomic<size_t> next{0};
  std::mutex mu;
  std::vector<std::string> faults;
  std::vector<std::thread> pool;
  for (int t = 0; t < 4; ++t)
    pool.emplace_back([&] {
      for (size_t i; (i = next++) < jobs.size();) {
        const std::string a = font_table(jobs[i].input), b = font_table(jobs[i].output);
        // pdffonts cannot read some damaged inputs at all: nothing to compare.
        if (a == b || a.empty() || known_loss(jobs[i].input)) continue;
        std::lock_guard<std::mutex> lock(mu);
        faults.push_back(jobs[i].input + ":\n" + a + "---\n" + b);
      }
    });
  for (auto& t : pool)
    t.join();
  for (const std::string& f : faults)
    ADD_FAILURE() << f;
  std::printf("plain save: %zu files keep their fonts (%zu differ)\n", jobs.size() - faults.size(),
              faults.size());
  EXPECT_GE(jobs.size(), all ? 600u : 150u);
}

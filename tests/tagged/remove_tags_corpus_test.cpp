// RemoveTags over the tagged files of the veraPDF corpus (PDF/UA-1, PDF/UA-2, PDF/A-1a and
// PDF/A-2a): every file a plain save writes is written untagged plain, linearised and split
// into single pages, and each output is judged by qpdf, pdfinfo, pdftoppm and pdftotext. The
// command-line host runs in parallel processes (the library itself runs one call at a time).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "support/support.h"
#include "untag_checks.h"

namespace {

// Saves each corpus PDF from these folders through the command-line host, once per variant, and
// keeps one fault text per file and variant. A first parallel pass writes the outputs and judges
// them against the look of their input. A second pass checks the leftover keys in batches and
// fills only fault slots that are still empty. The sequential tail then counts and prints, and a
// single fault left on a file that a plain save can write fails the test. The passes must run in
// this order, because the second works from the output paths the first one stored.
const char* const kFolders[] = {"verapdf/PDF_UA-1", "verapdf/PDF_UA-2", "verapdf/PDF_A-1a",
                                "verapdf/PDF_A-2a"};

struct Variant {
  const char* name;
  const char* items;
  bool split, linearized;
};
const Variant kVariants[] = {
    {"plain", "RemoveTags", false, false},
    {"Linearize", "RemoveTags Linearize", false, true},
    {"SplitPages:1", "RemoveTags SplitPages:1", true, true},
};
// Sizes the arrays in Result, so a new row in kVariants gets its slots without further edits.
constexpr int kVariantCount = int(sizeof kVariants / sizeof kVariants[0]);

// The return code the command-line host prints, or -100 when it printed none.
int save(const std::string& input, const std::string& output, const std::string& items) {
  // The paths are quoted but items is not, so the shell splits "RemoveTags Linearize" into two
  // arguments and an empty string adds none.
  auto r = vtest::run_command(vtest::shell_quote(vtest::binary_dir() + "/tools/varnel") + " save " +
                              vtest::shell_quote(input) + " " + vtest::shell_quote(output) + " " +
                              items + " 2>/dev/null");
  return r.out.empty() ? -100 : std::atoi(r.out.c_str());
}

// An empty fault means the variant passed. The outputs of a variant stay empty when its save
// failed, so the batch check has nothing to look at for it.
struct Result {
  bool written = true; // a plain save writes the file
  std::string fault[kVariantCount];
  std::vector<std::string> outputs[kVariantCount];
};

// Runs work(i) for i = 0 .. n - 1 on a few threads.
template <typename Work> void in_parallel(size_t n, Work work) {
  // The shared counter hands each index to exactly one thread, which lets work(i) write to element
  // i without a lock.
  std::atomic<size_t> next{0};
  // hardware_concurrency() may return 0, which gives 2 threads here; 4 cores give 4 and 16 give 6.
  const unsigned threads = std::max(2u, std::min(6u, std::thread::hardware_concurrency()));
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      for (size_t i; (i = next++) < n;)
        work(i);
    });
  // The threads hold references to next, n and work, so they must all end before this function
  // returns.
  for (std::thread& t : pool)
    t.join();
}

TEST(RemoveTagsCorpus, TaggedVeraPdfFilesComeOutUntaggedLookingAndReadingTheSame) {
  if (vtest::corpus_dir().empty()) GTEST_SKIP() << "no corpus";
  for (const char* tool : {"qpdf", "pdfinfo", "pdftoppm", "pdftotext", "python3"})
    if (!vtest::require_tool(tool)) return;
  std::vector<std::string> files;
  for (const char* folder : kFolders)
    for (const std::string& f : vtest::corpus_files(folder, ".pdf"))
      files.push_back(f);
  // Without this an empty file list would pass with nothing tested.
  ASSERT_FALSE(files.empty());
  const std::string dir = vtest::temp_dir();
  std::vector<Result> results(files.size());
  in_parallel(files.size(), [&](size_t i) {
    const std::string& input = files[i];
    Result& r = results[i];
    const std::string base = dir + "/" + std::to_string(i);
    tagtest::UntagJudgement how;
    how.keys = false; // untagged_check.py runs once over all outputs below
    // Taken once per input and reused for its three variants.
    const tagtest::InputLook look = tagtest::look_of(input, how.dpi);
    for (int v = 0; v < kVariantCount; ++v) {
      const Variant& variant = kVariants[v];
      // File 12 gives 12.0.pdf and 12.1.pdf, while the split variant gets the bare prefix 12.2 for
      // its parts.
      const std::string output = base + "." + std::to_string(v) + (variant.split ? "" : ".pdf");
      const int rc = save(input, output, variant.items);
      if (rc != 0) {
        // A failed variant counts against RemoveTags only if a plain save of the same input works.
        // Otherwise the whole file is marked as not written, its remaining variants are skipped
        // and the tail leaves it out of the counts.
        if (save(input, base + ".plain.pdf", "") != 0) {
          r.written = false;
          return;
        }
        r.fault[v] = "returned " + std::to_string(rc);
        continue;
      }
      r.outputs[v] =
          variant.split ? tagtest::split_parts(output) : std::vector<std::string>{output};
      how.linearized = variant.linearized;
      r.fault[v] = tagtest::judge_untagged(look, r.outputs[v], how);
    }
  });
  // The keys and marks left, in batches of outputs.
  struct Output {
    size_t file;
    int variant;
    std::string path;
  };
  // Flattened so that batches can cut across files; the file and variant indexes lead a fault back
  // to its slot in results.
  std::vector<Output> all;
  for (size_t i = 0; i < files.size(); ++i)
    for (int v = 0; v < kVariantCount; ++v)
      for (const std::string& path : results[i].outputs[v])
        all.push_back({i, v, path});
  constexpr size_t kBatch = 100;
  std::mutex lock;
  // Rounds up: 250 outputs give (250 + 99) / 100 = 3 batches, and the min below ends the last one
  // at 250.
  in_parallel((all.size() + kBatch - 1) / kBatch, [&](size_t b) {
    std::vector<std::string> paths;
    for (size_t k = b * kBatch; k < std::min(all.size(), (b + 1) * kBatch); ++k)
      paths.push_back(all[k].path);
    // Runs before the lock is taken, so batches are checked side by side. The lock is needed for
    // the writes because the parts of one split file can fall into two batches that share a fault
    // slot.
    const auto faults = tagtest::untagged_faults(paths);
    std::lock_guard<std::mutex> hold(lock);
    for (size_t k = b * kBatch; k < std::min(all.size(), (b + 1) * kBatch); ++k) {
      auto f = faults.find(all[k].path);
      std::string& fault = results[all[k].file].fault[all[k].variant];
      // The fault from the first pass wins, and among several faulty parts the first one recorded
      // stays.
      if (f != faults.end() && fault.empty()) fault = f->second;
    }
  });

  size_t not_written = 0;
  size_t clean[kVariantCount] = {};
  std::string failures;
  for (size_t i = 0; i < files.size(); ++i) {
    if (!results[i].written) {
      ++not_written;
      continue;
    }
    for (int v = 0; v < kVariantCount; ++v) {
      if (results[i].fault[v].empty())
        ++clean[v];
      else
        failures += "  [" + std::string(kVariants[v].name) + "] " +
                    files[i].substr(vtest::corpus_dir().size() + 1) + ": " + results[i].fault[v] +
                    "\n";
    }
  }
  // The denominator for every variant: a file no plain save can write is neither a success nor a
  // failure.
  const size_t written = files.size() - not_written;
  std::printf("RemoveTags over %zu tagged veraPDF files (%zu not written by a plain save):\n",
              files.size(), not_written);
  for (int v = 0; v < kVariantCount; ++v)
    std::printf("  %-13s %zu of %zu untagged, rendering and reading like the input\n",
                kVariants[v].name, clean[v], written);
  std::printf("%s", failures.c_str());
  EXPECT_TRUE(failures.empty()) << failures;
}

} // namespace

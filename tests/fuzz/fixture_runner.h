// Runs the inputs that once broke a fuzz target through that target's own entry point, in the
// sanitized test build: tests/fixtures/fuzz/TARGET/* (a sanitizer report fails the run).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/support.h"

namespace fuzztest {

using Entry = int (*)(const uint8_t* data, size_t size);

inline std::vector<std::string> fixtures(const std::string& target) {
  std::vector<std::string> files;
  std::filesystem::path dir =
      std::filesystem::path(vtest::source_dir()) / "tests" / "fixtures" / "fuzz" / target;
  if (!std::filesystem::is_directory(dir)) return files;
  for (auto& e : std::filesystem::directory_iterator(dir))
    if (e.is_regular_file()) files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

// Runs every fixture of the target and, as a baseline, the empty input; returns the count run.
inline size_t run_fixtures(const std::string& target, Entry entry) {
  EXPECT_EQ(entry(nullptr, 0), 0);
  size_t n = 0;
  for (const std::string& path : fixtures(target)) {
    SCOPED_TRACE(path);
    std::string bytes = vtest::read_file(path);
    EXPECT_EQ(entry(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
    ++n;
  }
  return n;
}

} // namespace fuzztest

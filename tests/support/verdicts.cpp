#include "support/verdicts.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>

#include "support/support.h"
#include "varnel.h"

namespace vtest {

namespace {

// FILE -> reason, from the expectations file (comments and blank lines skipped; FILE and
// REASON separated by two spaces or more).
const std::map<std::string, std::string>& expected_disagreements() {
  static const std::map<std::string, std::string> table = [] {
    std::map<std::string, std::string> t;
    std::ifstream in(source_dir() + "/tests/pdfa/verdict_expectations.txt");
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      const size_t gap = line.find("  ");
      t[line.substr(0, gap)] = gap == std::string::npos ? "" : line.substr(gap + 2);
    }
    return t;
  }();
  return table;
}

} // namespace

VerdictTally check_verdicts(const std::string& folder, int32_t conformance,
                            const std::vector<std::string>& skipped) {
  VerdictTally tally;
  const std::string root = corpus_dir();
  if (root.empty()) return tally;
  VARNEL_CALLBACKS cb;
  std::memset(&cb, 0, sizeof cb);
  for (const std::string& path : corpus_files(folder, ".pdf")) {
    const std::string name = path.substr(path.rfind('/') + 1);
    bool skip = false;
    for (const std::string& prefix : skipped)
      skip = skip || name.rfind(prefix, 0) == 0;
    if (skip) continue;
    const bool conforms = name.find("-pass-") != std::string::npos;
    const int rc = CheckPDFA(&cb, path.c_str(), "", conformance);
    const bool agrees = (rc == 0) == conforms;
    const std::string relative = path.substr(root.size() + 1);
    const bool listed = expected_disagreements().count(relative) != 0;
    ++tally.files;
    if (agrees) ++tally.agree;
    if (!agrees && !listed) tally.unexpected.push_back(relative + " (" + std::to_string(rc) + ")");
    if (agrees && listed) tally.stale.push_back(relative);
    if (!agrees && listed) tally.expected.push_back(relative);
  }
  std::printf("%-70s %3d files, %3d verdicts agree\n", folder.c_str(), tally.files, tally.agree);
  for (const std::string& name : tally.expected)
    std::printf("  differs, as listed: %s\n", name.c_str());
  return tally;
}

} // namespace vtest

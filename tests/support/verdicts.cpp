/*
 * Checks PDF/A verdicts over corpus folders whose file names say whether each file should conform.
 * The three public functions differ only in the judge they pass to tally_folder, which selects the
 * files, compares each answer with the name and sorts disagreements by a list of expected ones.
 * The list is read once per process and then reused. The tally is printed as well as returned.
 */
#include "support/verdicts.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>

#include "support/cmap_host.h"
#include "support/support.h"
#include "varnel.h"

namespace vtest {

namespace {

// FILE -> reason, from an expectations file below the source folder (comments and blank lines
// skipped; FILE and REASON separated by two spaces or more).
const std::map<std::string, std::string>&
expected_disagreements(const std::string& file = "tests/pdfa/verdict_expectations.txt") {
  // One table per expectations file. Adding to a std::map leaves its other elements in place, so
  // references returned earlier stay valid.
  static std::map<std::string, std::map<std::string, std::string>> tables;
  auto found = tables.find(file);
  if (found != tables.end()) return found->second;
  std::map<std::string, std::string>& t = tables[file];
  std::ifstream in(source_dir() + "/" + file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t gap = line.find("  ");
    // A line "a.pdf  why" gives the key a.pdf and the reason why. Without a double space the whole
    // line is the key and the reason is empty.
    t[line.substr(0, gap)] = gap == std::string::npos ? "" : line.substr(gap + 2);
  }
  return t;
}

// The message callback captures nothing, so it finds the current list through this pointer. It is
// set only around one check, which means that files must be judged one at a time.
std::vector<int32_t>* g_codes = nullptr; // codes reported by the file being checked

// The folder's files judged one by one: judge gives the answer (rc) and whether the file
// conforms by that measure.
template <class Judge>
VerdictTally tally_folder(const std::string& folder, const std::vector<std::string>& names,
                          const std::vector<std::string>& skipped, const std::string& expectations,
                          Judge&& judge) {
  VerdictTally tally;
  const std::string root = corpus_dir();
  // Without a corpus the tally is all zeros and nothing is printed.
  if (root.empty()) return tally;
  for (const std::string& path : corpus_files(folder, ".pdf")) {
    const std::string name = path.substr(path.rfind('/') + 1);
    // names match anywhere in the file name, while skipped entries match only at its start; an
    // empty names list selects every file.
    if (!names.empty() && std::none_of(names.begin(), names.end(), [&](const std::string& n) {
          return name.find(n) != std::string::npos;
        }))
      continue;
    bool skip = false;
    for (const std::string& prefix : skipped)
      skip = skip || name.rfind(prefix, 0) == 0;
    if (skip) continue;
    // The name is the reference verdict: anything without "-pass-" is expected to fail.
    const bool conforms = name.find("-pass-") != std::string::npos;
    int rc = 0;
    const bool said_conforms = judge(path, rc);
    const bool agrees = said_conforms == conforms;
    // Expectations are keyed by the path below the corpus root, so the root and the slash after it
    // are cut off.
    const std::string relative = path.substr(root.size() + 1);
    const bool listed = expected_disagreements(expectations).count(relative) != 0;
    ++tally.files;
    ++(conforms ? tally.pass_files : tally.fail_files);
    if (agrees) ++tally.agree;
    if (agrees && said_conforms) ++tally.pass_agree;
    if (!conforms && !said_conforms) ++tally.fail_agree;
    if (!agrees) tally.disagreeing.push_back(name + " (" + std::to_string(rc) + ")");
    // A disagreement goes to expected or unexpected according to the list. A listed file that now
    // agrees is stale, which shows that its entry can go.
    if (!agrees && !listed) tally.unexpected.push_back(relative + " (" + std::to_string(rc) + ")");
    if (agrees && listed) tally.stale.push_back(relative);
    if (!agrees && listed) tally.expected.push_back(relative);
  }
  // Drops the first folder level; without a slash find gives npos, npos + 1 wraps to 0 and the
  // whole name stays.
  std::string label = folder.substr(folder.find('/') + 1);
  if (!names.empty()) label += " [" + names.front() + (names.size() > 1 ? ", ...]" : "]");
  std::printf("%-66s %3d files: %3d/%3d pass agree, %3d/%3d fail agree\n", label.c_str(),
              tally.files, tally.pass_agree, tally.pass_files, tally.fail_agree, tally.fail_files);
  for (const std::string& name : tally.disagreeing)
    std::printf("    disagrees: %s\n", name.c_str());
  return tally;
}

} // namespace

VerdictTally check_verdicts(const std::string& folder, int32_t conformance,
                            const std::vector<std::string>& names,
                            const std::vector<std::string>& skipped) {
  VARNEL_CALLBACKS cb;
  std::memset(&cb, 0, sizeof cb);
  return tally_folder(folder, names, skipped, "tests/pdfa/verdict_expectations.txt",
                      [&](const std::string& path, int& rc) {
                        rc = CheckPDFA(&cb, path.c_str(), "", conformance);
                        return rc == 0;
                      });
}

VerdictTally check_code_verdicts(const std::string& folder, int32_t conformance,
                                 const std::set<int32_t>& codes, const std::string& expectations,
                                 const std::vector<std::string>& skipped) {
  VARNEL_CALLBACKS cb;
  std::memset(&cb, 0, sizeof cb);
  cb.get_cmap_path = poppler_cmap_answer;
  cb.on_check_message = [](CHECKMSG* m) {
    if (g_codes) g_codes->push_back(m->code);
  };
  return tally_folder(folder, {}, skipped, expectations, [&](const std::string& path, int& rc) {
    std::vector<int32_t> seen;
    g_codes = &seen;
    rc = CheckPDFA(&cb, path.c_str(), "", conformance);
    g_codes = nullptr;
    // The first reported code that is in the set makes the file fail and replaces rc, so the tally
    // shows that code. The check's own return code does not decide the verdict here.
    for (int32_t c : seen)
      if (codes.count(c)) {
        rc = c;
        return false;
      }
    return true;
  });
}

VerdictTally judge_verdicts(const std::string& folder, const std::string& expectations,
                            const std::function<bool(const std::string&, int&)>& judge) {
  return tally_folder(folder, {}, {}, expectations, judge);
}

} // namespace vtest

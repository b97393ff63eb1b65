// The verdicts of the PDF/A check over folders of the veraPDF corpus: every file is checked
// with CheckPDFA and its answer compared with its name (-pass- conforms, -fail- does not).
// Files whose verdict is known to differ for now are listed, with the reason, in the reviewed
// expectations file tests/pdfa/verdict_expectations.txt ("FILE  REASON" per line, FILE relative
// to the corpus). Each rule issue adds its folders to the one table of tests/pdfa/verdicts_test.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace vtest {

struct VerdictTally {
  int files = 0;                        // files checked
  int agree = 0;                        // verdicts that agree with the name
  int pass_files = 0, pass_agree = 0;   // -pass- files, and those that gave 0
  int fail_files = 0, fail_agree = 0;   // -fail- files, and those that gave -1
  std::vector<std::string> disagreeing; // every disagreement (name and answer), listed or not
  std::vector<std::string> unexpected;  // disagreements not in the expectations file
  std::vector<std::string> stale;       // listed disagreements that agree now
  std::vector<std::string> expected;    // listed disagreements that still differ
};

// Checks every PDF file below the corpus folder with the conformance word (the target byte in
// bits 24 to 31) and prints one tally line (files, pass files giving 0, fail files giving -1)
// and a line for each disagreeing file. With names given, only the files whose name holds one
// of them are checked; files whose names begin with a skipped prefix are not. An empty tally
// when the corpus is not there.
VerdictTally check_verdicts(const std::string& folder, int32_t conformance,
                            const std::vector<std::string>& names = {},
                            const std::vector<std::string>& skipped = {});

// The verdicts by messages: a file conforms when CheckPDFA, with a host that answers
// get_cmap_path from poppler-data, reports none of the codes. Disagreements known for now
// are listed in the expectations file (a path below the source folder, the same format).
// The answer kept for a disagreement is the first such code reported.
VerdictTally check_code_verdicts(const std::string& folder, int32_t conformance,
                                 const std::set<int32_t>& codes, const std::string& expectations,
                                 const std::vector<std::string>& skipped = {});

// The verdicts by any judge: judge(path, answer) says whether the file conforms and sets the
// answer kept for a disagreement. Disagreements known for now are listed in the expectations
// file (a path below the source folder, the same format).
VerdictTally judge_verdicts(const std::string& folder, const std::string& expectations,
                            const std::function<bool(const std::string& path, int& answer)>& judge);

} // namespace vtest

// Judging files written with RemoveTags by independent tools: qpdf (structure, linearisation
// and, through tests/support/untagged_check.py, the keys and marks that must be gone), pdfinfo
// ("Tagged: no"), pdftoppm (every page renders as the input's) and pdftotext (the same text).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace tagtest {

struct UntagJudgement {
  bool linearized = false; // the outputs must be linearised, with sound hint tables
  int dpi = 20;            // rendering resolution of the page comparison
  bool keys = true;        // run untagged_check.py (else the caller batches untagged_faults)
};

// How the input looks and reads: its pages rendered, its text.
struct InputLook {
  std::string rendered, text;
};
InputLook look_of(const std::string& input, int dpi);

// The outputs together hold the input's pages in order (one file, or the parts of a split).
// Returns what is wrong with them, or an empty text.
std::string judge_untagged(const InputLook& input, const std::vector<std::string>& outputs,
                           const UntagJudgement& how);
inline std::string judge_untagged(const std::string& input, const std::vector<std::string>& outputs,
                                  const UntagJudgement& how) {
  return judge_untagged(look_of(input, how.dpi), outputs, how);
}

// untagged_check.py over the files: for each file that is not untagged, what is left.
std::map<std::string, std::string> untagged_faults(const std::vector<std::string>& paths);

// The parts OUT.0001.pdf, OUT.0002.pdf, ... that a split wrote, in order.
std::vector<std::string> split_parts(const std::string& output);

} // namespace tagtest

/*
 * Runs external PDF tools over written files and turns their results into a fault text, empty when
 * nothing is wrong. judge_untagged looks at each output by itself first, then runs the key check
 * over all of them together, and last compares their joined pages and text with the look of the
 * input. The first fault found ends the judgement.
 */
#include "untag_checks.h"

#include <sys/stat.h>

#include <cstdio>

#include "support/support.h"

namespace tagtest {

namespace {

std::string q(const std::string& s) { return vtest::shell_quote(s); }

// Every page of the file at the resolution, as PPM images one after another.
std::string render(const std::string& path, int dpi) {
  auto r =
      vtest::run_command("pdftoppm -r " + std::to_string(dpi) + " " + q(path) + " 2>/dev/null");
  return r.exit_code == 0 ? r.out : std::string();
}

std::string text(const std::string& path) {
  return vtest::run_command("pdftotext " + q(path) + " - 2>/dev/null").out;
}

} // namespace

std::vector<std::string> split_parts(const std::string& output) {
  std::vector<std::string> parts;
  // Counts up from .0001.pdf and stops at the first missing number, so parts after a gap are not
  // returned.
  for (int k = 1;; ++k) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%04d.pdf", k);
    struct stat st;
    if (stat((output + suffix).c_str(), &st) != 0) break;
    parts.push_back(output + suffix);
  }
  return parts;
}

std::map<std::string, std::string> untagged_faults(const std::vector<std::string>& paths) {
  std::map<std::string, std::string> faults;
  std::string list;
  for (const std::string& p : paths) {
    list += " " + q(p);
    // Each file starts out as faulty and only its own OK line clears it, so a script that dies
    // early or skips a file can't pass.
    faults[p] = "untagged_check.py printed nothing";
  }
  auto r = vtest::run_command("python3 " +
                              q(vtest::source_dir() + "/tests/support/untagged_check.py") + list);
  for (size_t at = 0; at < r.out.size();) {
    size_t end = r.out.find('\n', at);
    if (end == std::string::npos) end = r.out.size();
    const std::string line = r.out.substr(at, end - at);
    at = end + 1;
    if (line.rfind("OK ", 0) == 0) {
      faults.erase(line.substr(3));
    } else if (line.rfind("FAIL ", 0) == 0) {
      // Matching the known path with its colon, instead of splitting the line, keeps paths with
      // spaces or colons intact.
      for (auto& [path, fault] : faults)
        if (line.compare(5, path.size() + 1, path + ":") == 0) fault = line.substr(5, 400);
    }
  }
  return faults;
}

// The resolution must be the one in the later UntagJudgement, or equal pages would compare as
// different.
InputLook look_of(const std::string& input, int dpi) { return {render(input, dpi), text(input)}; }

std::string judge_untagged(const InputLook& input, const std::vector<std::string>& outputs,
                           const UntagJudgement& how) {
  if (outputs.empty()) return "no output";
  for (const std::string& out : outputs) {
    // On a linearised file --check runs the checks of --check-linearization too: a fault in
    // the hint tables is a warning, exit code 3.
    auto check = vtest::run_command("qpdf --check " + q(out), true);
    if (check.exit_code != 0) return "qpdf --check " + out + ": " + check.out.substr(0, 300);
    if (how.linearized && check.out.find("\nFile is linearized\n") == std::string::npos)
      return "not linearised: " + out;
    auto info = vtest::run_command("pdfinfo " + q(out) + " 2>/dev/null");
    // The newlines on both sides make this match a whole line, column spacing included.
    if (info.out.find("\nTagged:          no\n") == std::string::npos)
      return "pdfinfo does not say \"Tagged: no\" of " + out;
  }
  if (how.keys) {
    const auto faults = untagged_faults(outputs);
    if (!faults.empty()) return faults.begin()->second;
  }
  std::string rendered, read;
  // Joined in order, parts of two pages and one page give the same image sequence as an input of
  // three.
  for (const std::string& out : outputs) {
    rendered += render(out, how.dpi);
    read += text(out);
  }
  if (rendered != input.rendered) return "pages render differently";
  if (read != input.text) return "pdftotext reads different text";
  return "";
}

} // namespace tagtest

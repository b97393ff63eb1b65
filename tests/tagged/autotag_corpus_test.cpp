// ReTag over a sample of the untagged corpus files (pdfjs and qpdf), each with the programs
// tests/tagged/page_programs.py writes from its decoded content (every string a paragraph,
// every image a figure with an alternate text), through the command-line host. Every output
// must pass qpdf --check, render and read as its input (first pages), be tagged for pdfinfo,
// and give our PDF/UA-1 check none of the tagging findings.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/support.h"

namespace {

// Files tried: every STRIDE-th of the folders, up to this many bytes each.
constexpr int kStride = 9;
constexpr long kMaxBytes = 400000;
constexpr size_t kWanted = 52;
constexpr size_t kAtLeast = 50;
// Pages compared by rendering and text.
constexpr int kPagesCompared = 2;
// Commands that judge one file.
constexpr size_t kJudged = 8;

std::string q(const std::string& s) { return vtest::shell_quote(s); }

std::string first_pages(const std::string& tool, const std::string& args, const std::string& f) {
  return tool + " -l " + std::to_string(kPagesCompared) + " " + args + " " + q(f) +
         (tool == "pdftotext" ? " -" : "") + " 2>/dev/null";
}

TEST(AutotagCorpus, UntaggedFilesWithProgramsComeOutTaggedLookingAndReadingTheSame) {
  for (const char* tool : {"qpdf", "pdfinfo", "pdftoppm", "pdftotext", "python3"})
    if (!vtest::require_tool(tool)) return;
  if (vtest::corpus_dir().empty()) GTEST_SKIP() << "no corpus";
  std::vector<std::string> candidates;
  int n = 0;
  for (const char* folder : {"pdfjs", "qpdf"})
    for (const std::string& f : vtest::corpus_files(folder, ".pdf")) {
      if (n++ % kStride) continue;
      FILE* fp = std::fopen(f.c_str(), "rb");
      if (!fp) continue;
      std::fseek(fp, 0, SEEK_END);
      const long size = std::ftell(fp);
      std::fclose(fp);
      if (size > 0 && size <= kMaxBytes) candidates.push_back(f);
    }
  const std::string script = q(vtest::source_dir() + "/tests/tagged/page_programs.py");
  std::vector<std::string> commands;
  for (const std::string& f : candidates)
    commands.push_back("timeout 60 python3 " + script + " " + q(f));
  const std::vector<vtest::CommandResult> programs = vtest::run_commands(commands, 4);

  const std::string dir = vtest::temp_dir();
  const std::string varnel = q(vtest::binary_dir() + "/tools/varnel");
  std::vector<std::string> inputs, outputs, saves;
  for (size_t i = 0; i < candidates.size() && inputs.size() < kWanted; ++i) {
    const std::string& p = programs[i].out;
    if (programs[i].exit_code != 0 || p.rfind("SKIP", 0) == 0 || p.empty()) continue;
    const std::string base = dir + "/" + std::to_string(i);
    vtest::write_file(base + ".txt", p);
    inputs.push_back(candidates[i]);
    outputs.push_back(base + ".pdf");
    saves.push_back("VARNEL_PAGE_STRUCTURE=" + q(base + ".txt") + " " + varnel + " save " +
                    q(candidates[i]) + " " + q(base + ".pdf") + " ReTag >/dev/null 2>&1");
  }
  const std::vector<vtest::CommandResult> saved = vtest::run_commands(saves, 4);

  // Per file: check, info, UA check, and the looks of input and output.
  std::vector<std::string> judge;
  for (size_t i = 0; i < inputs.size(); ++i) {
    judge.push_back("qpdf --check " + q(outputs[i]) + " >/dev/null 2>&1");
    judge.push_back("pdfinfo " + q(outputs[i]) + " 2>/dev/null");
    judge.push_back(varnel + " check " + q(outputs[i]) + " 0x0B000000 2>&1 >/dev/null");
    judge.push_back(first_pages("pdftoppm", "-r 20", inputs[i]));
    judge.push_back(first_pages("pdftoppm", "-r 20", inputs[i]));
    judge.push_back(first_pages("pdftoppm", "-r 20", outputs[i]));
    judge.push_back(first_pages("pdftotext", "", inputs[i]));
    judge.push_back(first_pages("pdftotext", "", outputs[i]));
  }
  const std::vector<vtest::CommandResult> r = vtest::run_commands(judge, 4);
  const std::set<int> tagging_codes = {6, 131, 155, 156, 157, 158, 174, 492, 493};
  const std::regex message("check: [a-z]+ ([0-9]+)");
  size_t written = 0, good = 0, unstable = 0;
  std::string faults;
  for (size_t i = 0; i < inputs.size(); ++i) {
    if (saved[i].exit_code != 0) continue; // the input cannot be written at all
    ++written;
    const vtest::CommandResult* j = &r[kJudged * i];
    std::string fault;
    if (j[0].exit_code != 0) fault += " qpdf";
    if (j[1].out.find("Tagged:          yes") == std::string::npos) fault += " untagged";
    for (std::sregex_iterator m(j[2].out.begin(), j[2].out.end(), message), end; m != end; ++m)
      if (tagging_codes.count(std::stoi((*m)[1].str()))) fault += " message " + (*m)[1].str();
    // A file that pdftoppm does not render the same twice is not compared by rendering.
    if (j[3].out != j[4].out)
      ++unstable;
    else if (!vtest::ppm_pages_match(j[3].out, j[5].out, 0))
      fault += " rendering";
    if (j[6].out != j[7].out) fault += " text";
    if (fault.empty())
      ++good;
    else
      faults += inputs[i] + ":" + fault + "\n";
  }
  std::printf("ReTag over %zu untagged corpus files with programs: %zu written, %zu tagged, "
              "checked, rendering and reading like the input (%zu not compared by rendering: "
              "pdftoppm renders their input differently from run to run)\n",
              inputs.size(), written, good, unstable);
  EXPECT_GE(written, kAtLeast);
  EXPECT_EQ(good, written) << faults;
}

} // namespace

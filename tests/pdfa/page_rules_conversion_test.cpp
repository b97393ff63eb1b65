// SavePDFA on the fail files of the folders the page rules decide: where every finding of the
// check is fixable the conversion answers 0, its output checks clean, passes qpdf --check (and,
// for PDF/A-1b, PDFBox Preflight) and renders page by page as the input, unless a repair
// changes the drawing by design; streams whose length is repaired keep their data.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "check_fixture.h"
#include "page_rule_folders.h"
#include "support/support.h"
#include "varnel.h"

using checktest::Host;

namespace {

// Repairs that change what is drawn: annotation flags and removed annotations, new empty
// appearances, transfer functions, transparency removed, interpolation, and NeedAppearances
// (without it viewers no longer draw field appearances of their own).
bool changes_drawing(int code) {
  return (code >= 10 && code <= 13) || code == 5 || code == 7 || code == 431 || code == 279 ||
         (code >= 165 && code <= 172) || code == 42 || code == 4 || code == 447;
}

struct Converted {
  std::string name, in, out;
  int32_t conformance;
  bool same_drawing;
  std::set<int32_t> lengths; // objects whose stream length is repaired (138, 466)
};

TEST(PageRulesConversion, FixableFailFilesConvertClean) {
  if (vtest::corpus_dir().empty()) GTEST_SKIP() << "no corpus";
  if (!vtest::require_tool("qpdf") || !vtest::require_tool("pdftoppm")) return;
  const std::string root = vtest::corpus_dir() + "/";
  const std::string dir = vtest::temp_dir();
  std::vector<Converted> done;
  int skipped = 0, refused = 0;
  for (const pdfatest::RuleFolder& f : pdfatest::page_rule_folders()) {
    for (const std::string& path : vtest::corpus_files(f.folder, ".pdf")) {
      const std::string name = path.substr(path.rfind('/') + 1);
      if (name.find("-fail-") == std::string::npos) continue;
      bool wanted = f.names.empty();
      for (const std::string& n : f.names)
        wanted = wanted || name.find(n) != std::string::npos;
      for (const std::string& prefix : f.skipped)
        wanted = wanted && name.rfind(prefix, 0) != 0;
      if (!wanted) continue;
      SCOPED_TRACE(path.substr(root.size()));
      // Only files whose findings are all fixable.
      Host host;
      VARNEL_CALLBACKS cb = Host::table(true);
      CheckPDFA(&cb, path.c_str(), "", f.conformance);
      bool fixable = !Host::messages.empty();
      bool same = true, encrypted = false;
      std::set<int32_t> lengths;
      for (const CHECKMSG& m : Host::messages) {
        fixable = fixable && ((m.flags & 0x10) || (m.flags & 1));
        if (changes_drawing(m.code)) same = false;
        if ((m.code == 138 || m.code == 466) && m.object > 0) lengths.insert(m.object);
        encrypted = encrypted || m.code == 38;
      }
      if (!fixable) {
        ++skipped;
        continue;
      }
      // An encrypted file opened without the owner password is not rewritten (ACCESS_RIGHTS).
      if (encrypted) {
        EXPECT_EQ(SavePDFA(&cb, path.c_str(), (dir + "/refused.pdf").c_str(), "", f.conformance),
                  ACCESS_RIGHTS);
        ++refused;
        continue;
      }
      const std::string out = dir + "/" + std::to_string(done.size()) + ".pdf";
      EXPECT_EQ(SavePDFA(&cb, path.c_str(), out.c_str(), "", f.conformance), 0);
      EXPECT_EQ(CheckPDFA(&cb, out.c_str(), "", f.conformance), 0);
      done.push_back({name, path, out, f.conformance, same, lengths});
    }
  }
  // The outside tools, several at a time.
  std::vector<std::string> commands;
  for (const Converted& c : done) {
    commands.push_back("qpdf --check " + vtest::shell_quote(c.out) + " >/dev/null");
    commands.push_back(c.conformance == pdfatest::conformance::kPdfA1b
                           ? vtest::preflight_a1b_command(c.out)
                           : std::string("true"));
    commands.push_back(vtest::render_pages_command(c.in, 20));
    commands.push_back(vtest::render_pages_command(c.out, 20));
    // Every stream whose length was repaired holds the input's data, as qpdf decodes both.
    std::string kept = "python3 " +
                       vtest::shell_quote(vtest::source_dir() + "/tests/support/streams_kept.py") +
                       " " + vtest::shell_quote(c.in) + " " + vtest::shell_quote(c.out);
    for (int32_t num : c.lengths)
      kept += " " + std::to_string(num);
    commands.push_back(c.lengths.empty() ? std::string("true") : kept);
  }
  const std::vector<vtest::CommandResult> results = vtest::run_commands(commands, 6);
  int preflight = 0, same = 0, repaired = 0;
  for (size_t i = 0; i < done.size(); ++i) {
    const Converted& c = done[i];
    SCOPED_TRACE(c.name);
    const vtest::CommandResult* r = &results[5 * i];
    EXPECT_EQ(r[0].exit_code, 0) << "qpdf --check";
    EXPECT_EQ(r[4].exit_code, 0) << r[4].out;
    repaired += int(c.lengths.size());
    if (c.conformance == pdfatest::conformance::kPdfA1b) {
      EXPECT_EQ(r[1].exit_code, 0) << r[1].out;
      ++preflight;
    }
    if (c.same_drawing) {
      // Output intents the colour checks add may shift colour-managed samples a little.
      EXPECT_TRUE(vtest::ppm_pages_match(r[2].out, r[3].out, 8)) << "rendered differently";
      ++same;
    }
  }
  std::printf("%zu fixable fail files converted (%d with unfixable findings passed over, %d "
              "encrypted refused): all "
              "check 0 and pass qpdf --check; %d PDF/A-1b outputs pass Preflight; %d render as "
              "their input, %zu change the drawing by design; %d repaired stream lengths keep the "
              "input's data\n",
              done.size(), skipped, refused, preflight, same, done.size() - size_t(same), repaired);
}

} // namespace

// The readers against fontTools over every FontFile2 and FontFile3 program of the pdfjs and
// verapdf corpus folders that fontTools reads: per glyph, our advance width equals fontTools'
// (hmtx x 1000 / unitsPerEm, CFF widths from its Type 2 width extractor and the FontMatrix);
// for non-symbolic simple TrueType fonts under WinAnsi or MacRoman the code -> glyph table
// equals fontTools' cmap under the subtable choice. The programs are extracted once into the
// build tree (font_corpus.py); every program that differs is named, with the reason, in
// font_corpus_expectations.txt.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "core/checked.h"
#include "core/errors.h"
#include "fonts/cff_reader.h"
#include "fonts/truetype_reader.h"
#include "support/support.h"

using namespace varnel;

namespace {

// Tries the interpreters in order and returns the first whose import of fontTools exits with 0. An
// empty result means that neither can, which the test below turns into a failure.
std::string python_with_fonttools() {
  for (const char* py : {"python3", "/usr/bin/python3"})
    if (vtest::run_command(std::string(py) + " -c 'import fontTools' 2>/dev/null").exit_code == 0)
      return py;
  return "";
}

// Reads from wherever the caller left the stream, so the leading words of the line must be taken
// off first. It stops at the end or at the first token that is not an integer.
std::vector<int64_t> numbers(std::istringstream& in) {
  std::vector<int64_t> v;
  int64_t x;
  while (in >> x)
    v.push_back(x);
  return v;
}

std::vector<uint8_t> bytes_of(const std::string& path) {
  std::string s = vtest::read_file(path);
  return std::vector<uint8_t>(s.begin(), s.end());
}

// Per glyph, our width of a program; empty with the return code when the reader fails.
std::vector<int32_t> our_widths(const std::string& kind, const std::string& path, int& code) {
  std::vector<int32_t> out;
  code = 0;
  try {
    // Any kind but "ttf" takes the CFF branch, including the empty kind of a name that had no
    // program line.
    if (kind == "ttf") {
      TTSTREAM ts;
      ts.program = bytes_of(path);
      read_tt_directory(ts);
      // Adding 0.5 before truncating rounds a non-negative width to the nearest integer: 556.6
      // becomes 557.1, then 557.
      for (int32_t g = 0; g < ts.num_glyphs; ++g)
        out.push_back(truncate_real_to_i32(tt_glyph_width(ts, g) * ts.scale + 0.5));
    } else {
      CFFFONT f;
      f.program = bytes_of(path);
      cff_attach_program(f);
      parse_cff(f);
      for (int32_t g = 0; g < f.charstrings.count; ++g) {
        const double w = cff_glyph_width(f, g);
        out.push_back(truncate_real_to_i32(w * f.width_factor + 0.5));
      }
    }
  } catch (const VarnelError& e) {
    code = e.code;
    // Drops the widths gathered before the throw, so a failure halfway shows up as a glyph count
    // mismatch and not as a short but plausible list.
    out.clear();
  }
  return out;
}

std::map<std::string, std::string> read_expectations() {
  std::map<std::string, std::string> m;
  std::ifstream in(vtest::source_dir() + "/tests/fonts/font_corpus_expectations.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // A line is a program name, a space and the reason. Without a space the whole line is the name
    // and the reason is empty; for a repeated name the last line wins.
    const size_t sp = line.find(' ');
    m[line.substr(0, sp)] = sp == std::string::npos ? "" : line.substr(sp + 1);
  }
  return m;
}

} // namespace

TEST(FontCorpus, WidthsAndCodeTablesAgreeWithFontTools) {
  const std::string corpus = vtest::corpus_dir();
  ASSERT_FALSE(corpus.empty()) << "the corpus is not beside the project";
  if (!vtest::require_tool("mutool")) return;
  const std::string py = python_with_fonttools();
  ASSERT_FALSE(py.empty()) << "python3-fonttools is not installed (scripts/install-deps.sh)";
  const std::string dir = vtest::binary_dir() + "/font_corpus";
  auto r = vtest::run_command(
      py + " " + vtest::shell_quote(vtest::source_dir() + "/tests/fonts/font_corpus.py") + " " +
          vtest::shell_quote(corpus) + " " + vtest::shell_quote(dir),
      true);
  ASSERT_EQ(r.exit_code, 0) << r.out;

  const auto expected_differences = read_expectations();
  std::ifstream manifest(dir + "/manifest.txt");
  ASSERT_TRUE(manifest.good());
  // Filled by the "program" lines, so a program's line has to come before its "widths" line, which
  // looks the kind up here.
  std::map<std::string, std::string> kinds;
  int programs = 0, skipped = 0, glyphs = 0, glyph_diffs = 0, tables = 0, table_diffs = 0;
  std::set<std::string> differing;
  std::string line;
  while (std::getline(manifest, line)) {
    std::istringstream in(line);
    std::string what, name;
    in >> what >> name;
    const std::string path = dir + "/programs/" + name;
    if (what == "program") {
      std::string kind, status;
      in >> kind >> status;
      kinds[name] = kind;
      if (status == "ok")
        ++programs;
      else
        ++skipped;
    } else if (what == "widths") {
      const std::vector<int64_t> theirs = numbers(in);
      int code = 0;
      const std::vector<int32_t> ours = our_widths(kinds[name], path, code);
      // With different counts a comparison by index would mean little, so the program is marked as
      // differing and its glyphs enter neither glyph total.
      if (ours.size() != theirs.size()) {
        differing.insert(name);
        std::printf("  %s: %zu glyphs read (code %d), fontTools %zu\n", name.c_str(), ours.size(),
                    code, theirs.size());
        continue;
      }
      int diffs = 0;
      for (size_t g = 0; g < ours.size(); ++g) {
        ++glyphs;
        if (ours[g] == theirs[g]) continue;
        // Prints the first three differences of a program but goes on counting the rest.
        if (diffs++ < 3)
          std::printf("  %s glyph %zu: %d, fontTools %lld\n", name.c_str(), g, ours[g],
                      static_cast<long long>(theirs[g]));
      }
      glyph_diffs += diffs;
      if (diffs) differing.insert(name);
    } else if (what == "codes") {
      // The platform stands before the glyph numbers and must be read first, or numbers() would
      // take it as the entry for code 0.
      int32_t platform = 0;
      in >> platform;
      const std::vector<int64_t> theirs = numbers(in);
      ++tables;
      TTSTREAM ts;
      ts.program = bytes_of(path);
      int32_t table[256];
      try {
        read_tt_directory(ts);
        prepare_post_names(ts);
        select_cmap_subtable(ts, table, platform, 256);
      } catch (const VarnelError&) {
        // A table our reader throws on counts as one differing table, and no line is printed for
        // it.
        differing.insert(name);
        ++table_diffs;
        continue;
      }
      int diffs = 0;
      for (int c = 0; c < 256 && size_t(c) < theirs.size(); ++c) {
        // Every negative entry becomes -1, the manifest's value for an unmapped code, so -2 here
        // agrees with -1 there.
        const int64_t ours = table[c] < 0 ? -1 : table[c];
        // fontTools leaves out the codes whose subtable entry is glyph 0 (.notdef).
        if (ours == theirs[size_t(c)] || (ours == 0 && theirs[size_t(c)] == -1)) continue;
        if (diffs++ < 3)
          std::printf("  %s platform %d code %d: %lld, fontTools %lld\n", name.c_str(), platform, c,
                      static_cast<long long>(ours), static_cast<long long>(theirs[size_t(c)]));
      }
      if (diffs) {
        // Counts tables, not codes: a table with 40 wrong codes adds one.
        ++table_diffs;
        differing.insert(name);
      }
    }
  }
  std::printf("font corpus: %d programs compared (%d not read by fontTools), %d glyph widths "
              "(%d differ), %d code tables (%d differ), %zu programs differ\n",
              programs, skipped, glyphs, glyph_diffs, tables, table_diffs, differing.size());
  // Keeps a nearly empty manifest from passing just because nothing was compared.
  EXPECT_GT(programs, 500);
  // One expectation line excuses a program for widths and code tables alike.
  for (const std::string& name : differing)
    EXPECT_TRUE(expected_differences.count(name))
        << name << " differs from fontTools and is not explained in the expectations";
  // An outdated expectation only prints a note and fails nothing; names the manifest does not list
  // are passed over.
  for (const auto& [name, why] : expected_differences)
    if (kinds.count(name) && !differing.count(name))
      std::printf("  note: %s now agrees (%s)\n", name.c_str(), why.c_str());
}

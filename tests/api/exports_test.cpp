// The shared library exposes exactly the nine exports.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "support/support.h"

TEST(SharedLibrary, ExportsExactlyTheNineFunctions) {
  if (!vtest::require_tool("nm")) return;
  std::string lib = vtest::binary_dir() + "/src/libvarnel.so";
  auto r = vtest::run_command("nm -D --defined-only " + vtest::shell_quote(lib));
  ASSERT_EQ(r.exit_code, 0) << r.out;
  std::set<std::string> functions;
  std::istringstream in(r.out);
  std::string addr, kind, name;
  while (in >> addr >> kind >> name) {
    if (kind == "T") functions.insert(name);
  }
  std::set<std::string> expected = {"CheckPDFA",     "SavePDFA",    "LinearizePDFA",
                                    "LinearizePDFW", "SplitPDFA",   "SplitPDFW",
                                    "SplitPDFExA",   "SplitPDFExW", "SaveVarnel"};
  EXPECT_EQ(functions, expected);
}

// A C host linked against the shared library alone sees the return codes of the path limits,
// a missing input, an unwritable output and an unparsable input, and its option list parsed
// through its own debug callback, the secret left out.
TEST(SharedLibrary, CHostReturnCodes) {
  const std::string garbage = vtest::temp_dir() + "/garbage.pdf";
  vtest::write_file(garbage, "not a PDF\n");
  auto r = vtest::run_command(
      vtest::shell_quote(vtest::binary_dir() + "/tests/chost_return_codes") + " " +
      vtest::shell_quote(vtest::source_dir() + "/tests/fixtures/sample.pdf") + " " +
      vtest::shell_quote(garbage));
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out, "LinearizePDFW-780 1\n"
                   "SplitPDFW-wide 1\n"
                   "SplitPDFExW-output 1\n"
                   "debug: !!! UNKNOWN PARAMETER: OwnerPasswrd\n"
                   "debug: c.compression: 5\n"
                   "debug: c.quality: 50\n"
                   "SaveVarnel 3\n" // the input does not exist
                   "SaveVarnel-unwritable -1\n"
                   "debug: Exception: SYNTAXERROR\n"
                   "SaveVarnel-unparsable 8\n");
}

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

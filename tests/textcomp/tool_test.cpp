/*
 * Runs the jbig2 command-line tool as a separate process on a small drawn page and judges it by
 * exit code, printed report and written stream. Lossless-looking runs come first, with the
 * stream's instance count read back through the library, then two refused calls, then a tolerant
 * run.
 */
#include <gtest/gtest.h>

#include "support/bilevel_support.h"
#include "support/support.h"
#include "textcomp/symbol_stream.h"

namespace {

TEST(Jbig2Tool, SymbolModeCodesAPbm) {
  const std::string dir = vtest::temp_dir();
  vtest::Bitmap page(90, 40);
  // Even k gives one shape and odd k adds a diagonal, so the six marks have two distinct bitmaps.
  // The last mark ends at column 3 + 70 + 6 = 79, inside the 90.
  for (int k = 0; k < 6; ++k)
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 7; ++x)
        if (x == 0 || y == 0 || (k % 2 && x == y % 7)) page.set(3 + 14 * k + x, 5 + y);
  vtest::write_pbm(dir + "/in.pbm", page);
  // The header promises 10 rows of 2 bytes, but no pixel data follow.
  vtest::write_file(dir + "/bad.pbm", "P4\n10 10\n");
  const std::string tool = vtest::shell_quote(vtest::binary_dir() + "/tools/jbig2");
  for (const char* q : {"98", "99"}) {
    SCOPED_TRACE(q);
    auto r = vtest::run_command(tool + " symbols --verify -q " + q + " " +
                                vtest::shell_quote(dir + "/in.pbm") + " " +
                                vtest::shell_quote(dir + "/out.stream"));
    EXPECT_EQ(0, r.exit_code) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("redraw: identical")) << r.out;
    // At 98 equal marks share a symbol; at 99 each of the six instances has its own.
    EXPECT_NE(std::string::npos, r.out.find(std::string(q) == "98" ? "2 symbols, 6 instances"
                                                                   : "6 symbols, 6 instances"))
        << r.out;
    const std::string stream = vtest::read_file(dir + "/out.stream");
    uint32_t count = 0;
    ASSERT_EQ(0, TC_CountInstances(reinterpret_cast<const uint8_t*>(stream.data()),
                                   static_cast<uint32_t>(stream.size()), &count));
    EXPECT_EQ(6u, count);
  }
  auto bad = vtest::run_command(tool + " symbols " + vtest::shell_quote(dir + "/bad.pbm"), true);
  EXPECT_EQ(1, bad.exit_code) << bad.out;
  // An out-of-range quality gives 2, distinct from the 1 for unreadable input.
  EXPECT_EQ(2, vtest::run_command(tool + " symbols -q 100 x.pbm", true).exit_code);
  // A lossy quality: tolerant matching and merging, the same symbols for these clean shapes.
  auto lossy =
      vtest::run_command(tool + " symbols --verify -q 75 " + vtest::shell_quote(dir + "/in.pbm"));
  EXPECT_EQ(0, lossy.exit_code) << lossy.out;
  EXPECT_NE(std::string::npos, lossy.out.find("classes: 2 before merging, 2 after")) << lossy.out;
  EXPECT_NE(std::string::npos, lossy.out.find("redraw: 0 pixels differ")) << lossy.out;
}

} // namespace

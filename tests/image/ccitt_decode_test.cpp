// The CCITT fax decoding filter: libtiff's Group 4 and Group 3 strips of a table of bitmaps
// decode to exactly their pixels with every matching parameter set; the edge cases of the
// format (end-of-block codes, row limits, the push back, damaged rows and their allowance,
// BlackIs1, the defaults); hostile data that must end quickly with IOERROR or the end of the
// data; and the CCITT images of real files against what poppler extracts from them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ccitt_fixture.h"
#include "core/dict.h"
#include "core/errors.h"
#include "core/limits.h"
#include "core/names.h"
#include "support/debug_capture.h"
#include "support/support.h"

using namespace varnel;
using namespace ccitttest;

namespace {

struct Coding {
  const char* options; // pamtotiff
  int k;
  bool end_of_line;
  bool byte_align;
};
const Coding kCodings[] = {
    {"-g4", -1, false, false},   {"-g3", 0, true, false},          {"-g3 -fill", 0, true, true},
    {"-g3 -2d", 4, true, false}, {"-g3 -2d -fill", 4, true, true},
};

std::vector<std::pair<std::string, Bitmap>> bitmap_table() {
  std::vector<std::pair<std::string, Bitmap>> table;
  for (Pattern p : {Pattern::kWhite, Pattern::kBlack, Pattern::kChecker, Pattern::kNoise})
    for (int width : {1, 7, 8, 9, 1728, 2550})
      table.emplace_back(std::string(pattern_name(p)) + " " + std::to_string(width),
                         pattern(p, width, 13));
  Bitmap page = page_042();
  if (page.width > 0) table.emplace_back("042.bmp", page);
  return table;
}

TEST(CCITTFaxDecode, LibtiffStripsDecodeToTheirPixels) {
  for (const char* tool : {"pamtotiff", "tiffinfo"})
    if (!vtest::require_tool(tool)) return;
  int decoded = 0;
  for (const auto& [name, bitmap] : bitmap_table()) {
    for (const Coding& c : kCodings) {
      SCOPED_TRACE(name + " " + c.options);
      const std::string strip = libtiff_strip(bitmap, c.options);
      ASSERT_FALSE(strip.empty());
      // With and without /Rows, BlackIs1 both ways; Group 3 also without EndOfLine (the code
      // before each row, fill included, is then read at the row's start).
      for (int variant = 0; variant < (c.k >= 0 ? 3 : 2); ++variant) {
        const bool black_is_1 = variant == 1;
        const bool end_of_line = variant == 2 ? false : c.end_of_line;
        Value p = parms({{"K", int_value(c.k)},
                         {"Columns", int_value(bitmap.width)},
                         {"EndOfLine", bool_value(end_of_line)},
                         {"EncodedByteAlign", bool_value(c.byte_align && end_of_line)},
                         {"BlackIs1", bool_value(black_is_1)}});
        if (variant == 0) dict_put(p, intern_name("Rows"), int_value(bitmap.height));
        Decoded d = decode(strip, p);
        ASSERT_EQ(d.code, 0) << "variant " << variant;
        ASSERT_EQ(d.rows.size(), bitmap.bits.size()) << "variant " << variant;
        EXPECT_TRUE(bitmap_of_rows(d.rows, bitmap.width, bitmap.height, black_is_1) == bitmap)
            << "variant " << variant;
        ++decoded;
      }
    }
  }
  EXPECT_GE(decoded, 24 * 13);
}

} // namespace

// The exact path's JBIG2 output: symbol dictionary and text region of a page at qualities 98 and
// 99, decoded with jbig2dec back to the input page bit for bit.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "jbig2/err/vek_state.h"
#include "jbig2/g4/g4_compress.h"
#include "jbig2/image/vek_image.h"
#include "support/bilevel_support.h"
#include "support/support.h"
#include "tc_test_util.h"
#include "textcomp/exact_page.h"

namespace {

using vtest::Bitmap;

// The page's G4 code size, for comparison.
uint64_t g4Size(const Bitmap& bm, Vek_State* vek) {
  const int32_t wpr = VekImage_wordsPerRow(bm.width);
  std::vector<uint32_t> rows(static_cast<size_t>(wpr) * bm.height, 0);
  // Packs pixels with the leftmost in the highest bit of a 32-bit word: x = 33 sets 0x40000000 in
  // the second word of its row.
  for (int y = 0; y < bm.height; ++y)
    for (int x = 0; x < bm.width; ++x)
      if (bm.get(x, y)) rows[static_cast<size_t>(y) * wpr + x / 32] |= 0x80000000u >> (x % 32);
  // A quarter byte per pixel is twice the raw bitmap size, and 64 KiB more covers tiny pages,
  // leaving room for input that G4 coding makes larger. The length goes in as the capacity and
  // comes back as the coded size.
  std::vector<uint8_t> out(static_cast<size_t>(bm.width) * bm.height / 4 + 65536);
  uint64_t length = out.size();
  EXPECT_EQ(0, g4Encode(rows.data(), bm.width, bm.height, wpr, out.data(), &length, 1, vek));
  return length;
}

Bitmap decodeWithJbig2dec(const std::string& bytes, const std::string& name) {
  const std::string dir = vtest::temp_dir();
  // File names are built from the given name, so it must differ for each page and level sharing a
  // directory.
  const std::string in = dir + "/" + name + ".jb2", out = dir + "/" + name + "_dec.pbm";
  vtest::write_file(in, bytes);
  const vtest::CommandResult r = vtest::run_command(
      "jbig2dec -q -e -t pbm -o " + vtest::shell_quote(out) + " " + vtest::shell_quote(in), true);
  EXPECT_EQ(0, r.exit_code) << r.out;
  return vtest::read_pbm(out);
}

// Carries just the page parameter; the states are set up in the test body.
class SymbolSegments : public testing::TestWithParam<tctest::TestPage> {};

TEST_P(SymbolSegments, ExactQualitiesDecodeBitExactly) {
  if (!vtest::require_tool("/usr/bin/convert") || !vtest::require_tool("jbig2dec")) return;
  ASSERT_FALSE(vtest::corpus_dir().empty()) << "corpus not found";
  std::string pbm;
  const Bitmap bm = tctest::make_test_page(GetParam(), vtest::temp_dir(), &pbm);
  ASSERT_GT(bm.width, 0);
  Vek_State* vek = nullptr;
  ASSERT_EQ(0, Vek_InitVekState(&vek, nullptr, nullptr, nullptr, nullptr, 0, 0));
  // Level 0 stands for quality 98 and level 1 for 99. Each level gets a fresh compressor state,
  // while the library state is shared.
  for (int level : {0, 1}) {
    SCOPED_TRACE(level);
    tctest::State st;
    tctest::Page page(st.s, bm);
    TC_ExactPage exact;
    ASSERT_EQ(0, TC_BuildExactPage(st.s, page.image, level, &exact));
    uint8_t* bytes = nullptr;
    uint64_t length = 0;
    ASSERT_EQ(0, TC_EncodeSymbolSegments(st.s, &exact, vek, &bytes, &length));
    // The page can go as soon as it is encoded, because the output is a separate block from the
    // library state's allocator and is returned through its free_fn.
    TC_FreeExactPage(st.s, &exact);
    const std::string name =
        std::string(tctest::page_name(GetParam())) + "_q" + std::to_string(98 + level);
    EXPECT_TRUE(bm == decodeWithJbig2dec(std::string(bytes, bytes + length), name));
    vek->free_fn(bytes);
    if (level == 0) {
      const uint64_t g4 = g4Size(bm, vek);
      std::printf("%s quality 98: JBIG2 %llu bytes, G4 %llu bytes\n", tctest::page_name(GetParam()),
                  static_cast<unsigned long long>(length), static_cast<unsigned long long>(g4));
      // Size limits apply at level 0 only: 53248 bytes for one page, and for the text page less
      // than three quarters of its G4 size, so a G4 size of 40000 demands under 30000.
      if (GetParam() == tctest::TestPage::Ubc042) EXPECT_LE(length, 52u * 1024);
      if (GetParam() == tctest::TestPage::TextPage) EXPECT_LT(length, g4 * 3 / 4);
    }
  }
  Vek_FreeVekState(&vek);
}

INSTANTIATE_TEST_SUITE_P(Pages, SymbolSegments,
                         testing::Values(tctest::TestPage::Ubc042, tctest::TestPage::TextPage,
                                         tctest::TestPage::NoisyScan),
                         [](const auto& info) {
                           // The name becomes part of the test name, where googletest accepts only
                           // letters, digits and underscores and needs each one to be unique.
                           return std::string(tctest::page_name(info.param));
                         });

TEST(SymbolSegments, BadArguments) {
  tctest::State st;
  Vek_State* vek = nullptr;
  ASSERT_EQ(0, Vek_InitVekState(&vek, nullptr, nullptr, nullptr, nullptr, 0, 0));
  TC_ExactPage empty{};
  uint8_t* bytes = nullptr;
  uint64_t length = 0;
  EXPECT_NE(0, TC_EncodeSymbolSegments(st.s, nullptr, vek, &bytes, &length));
  EXPECT_NE(0, TC_EncodeSymbolSegments(st.s, &empty, nullptr, &bytes, &length));
  // A page without size is refused by the encoder.
  EXPECT_NE(0, TC_EncodeSymbolSegments(st.s, &empty, vek, &bytes, &length));
  // The refused calls leave the out pointer null, so there is nothing to free.
  EXPECT_EQ(nullptr, bytes);
  Vek_FreeVekState(&vek);
}

} // namespace

// The encoding filter's page coding: symbol coding when it succeeds, and lossless generic coding
// whenever it fails, so every page gets a stream that decodes back to it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "jbig2/err/vek_state.h"
#include "support/bilevel_support.h"
#include "support/support.h"
#include "tc_test_util.h"
#include "textcomp/exact_page.h"
#include "textcomp/page_encode.h"

namespace {

using vtest::Bitmap;

// A small page of repeated glyphs with a few odd marks: something to find symbols in.
Bitmap glyph_page() {
  Bitmap bm(203, 61);
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 12; ++col) {
      const int x0 = 3 + col * 16, y0 = 4 + row * 19;
      for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 9; ++x)
          if (y == 0 || x == 0 || (col % 3 == 1 && y == x) || (col % 3 == 2 && x == 8))
            bm.set(x0 + x, y0 + y);
    }
  for (int x = 0; x < 203; x += 7)
    bm.set(x, 60);
  return bm;
}

Bitmap decode_with_jbig2dec(const std::string& bytes, const std::string& name) {
  const std::string dir = vtest::temp_dir();
  const std::string in = dir + "/" + name + ".jb2", out = dir + "/" + name + ".pbm";
  vtest::write_file(in, bytes);
  const vtest::CommandResult r = vtest::run_command(
      "jbig2dec -q -e -t pbm -o " + vtest::shell_quote(out) + " " + vtest::shell_quote(in), true);
  EXPECT_EQ(0, r.exit_code) << r.out;
  return vtest::read_pbm(out);
}

struct Budget {
  int left = 1 << 30;
};
void* budget_malloc(uint64_t size, int32_t, void* user) {
  return static_cast<Budget*>(user)->left-- > 0 ? std::malloc(size) : nullptr;
}
void* budget_calloc(uint64_t n, uint64_t size, int32_t, void* user) {
  return static_cast<Budget*>(user)->left-- > 0 ? std::calloc(n, size) : nullptr;
}
void* budget_realloc(void* p, uint64_t size, int32_t, void* user) {
  return static_cast<Budget*>(user)->left-- > 0 ? std::realloc(p, size) : nullptr;
}

struct Case {
  const char* name;
  int32_t quality;
  int allocations;     // compressor allocations allowed once the page exists (-1: no limit)
  int64_t work_budget; // matching work allowed
  bool symbol_coded;   // expected coding
};

TEST(PageEncode, EveryPageDecodesBackAndFailuresFallBackToGenericCoding) {
  if (!vtest::require_tool("jbig2dec")) return;
  const Bitmap bm = glyph_page();
  const Case cases[] = {
      {"lossless", 100, -1, kTcMatchWork, false},
      {"exact", 98, -1, kTcMatchWork, true},
      {"lossy", 75, -1, kTcMatchWork, true},
      {"work_budget", 75, -1, 1, false},
      {"no_memory", 98, 0, kTcMatchWork, false},
      {"memory_runs_out", 98, 12, kTcMatchWork, false},
      {"lossy_memory_runs_out", 60, 40, kTcMatchWork, false},
  };
  Vek_State* vek = nullptr;
  ASSERT_EQ(0, Vek_InitVekState(&vek, nullptr, nullptr, nullptr, nullptr, 0, 0));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Budget budget;
    IPWState* s = nullptr;
    ASSERT_EQ(0, IPW_InitState(nullptr, nullptr, nullptr, nullptr, nullptr, budget_malloc,
                               budget_calloc, budget_realloc, nullptr, &budget, nullptr, nullptr, 0,
                               nullptr, nullptr, &s));
    {
      tctest::Page page(s, bm);
      if (c.allocations >= 0) budget.left = c.allocations;
      uint8_t* bytes = nullptr;
      uint64_t length = 0;
      uint8_t symbol_coded = 2;
      ASSERT_EQ(0, jbig2_encode_page(vek, s, page.image, c.quality, &bytes, &length, &symbol_coded,
                                     c.work_budget));
      budget.left = 1 << 30;
      ASSERT_NE(nullptr, bytes);
      ASSERT_GT(length, 0u);
      EXPECT_EQ(c.symbol_coded, symbol_coded == 1);
      const std::string stream(bytes, bytes + length);
      vek->free_fn(bytes);
      // Page information, a symbol dictionary (type 0) and a text region, or a lossless
      // generic region (type 39), end of page. A lossy page's region is immediate (6), an
      // exact one's immediate lossless (7); only an exact page is eventually lossless.
      const auto segs = tctest::segments(stream);
      const std::vector<int> types = c.symbol_coded
                                         ? std::vector<int>{48, 0, c.quality < 98 ? 6 : 7, 49}
                                         : std::vector<int>{48, 39, 49};
      ASSERT_EQ(types.size(), segs.size());
      for (size_t i = 0; i < segs.size(); ++i)
        EXPECT_EQ(types[i], segs[i].type) << "segment " << i;
      ASSERT_EQ(19u, segs[0].length);
      EXPECT_EQ(c.symbol_coded && c.quality < 98 ? 0 : 1, stream[segs[0].data + 16] & 1);
      EXPECT_TRUE(bm == decode_with_jbig2dec(stream, std::string("page_") + c.name));
      if (c.symbol_coded) {
        // The normal path gives exactly the symbol coder's stream.
        TC_ExactPage symbols;
        ASSERT_EQ(0, TC_BuildSymbolPage(s, page.image, c.quality, &symbols));
        uint8_t* direct = nullptr;
        uint64_t direct_length = 0;
        ASSERT_EQ(0, TC_EncodeSymbolSegments(s, &symbols, vek, &direct, &direct_length));
        TC_FreeExactPage(s, &symbols);
        EXPECT_EQ(stream, std::string(direct, direct + direct_length));
        vek->free_fn(direct);
      }
    }
    IPW_FreeState(&s);
  }
  Vek_FreeVekState(&vek);
}

// Allocation failures at every count still give a page (checked here by the symbol coding
// either succeeding or giving way to the generic region; LeakSanitizer checks the clean-up).
TEST(PageEncode, AllocationFailuresNeverLeaveThePageEmpty) {
  const Bitmap bm = glyph_page();
  Vek_State* vek = nullptr;
  ASSERT_EQ(0, Vek_InitVekState(&vek, nullptr, nullptr, nullptr, nullptr, 0, 0));
  int fallbacks = 0, symbol_pages = 0;
  for (int quality : {98, 70}) {
    for (int allowed = 0; allowed < 400; allowed += 3) {
      Budget budget;
      IPWState* s = nullptr;
      ASSERT_EQ(0, IPW_InitState(nullptr, nullptr, nullptr, nullptr, nullptr, budget_malloc,
                                 budget_calloc, budget_realloc, nullptr, &budget, nullptr, nullptr,
                                 0, nullptr, nullptr, &s));
      {
        tctest::Page page(s, bm);
        budget.left = allowed;
        uint8_t* bytes = nullptr;
        uint64_t length = 0;
        uint8_t symbol_coded = 0;
        ASSERT_EQ(0,
                  jbig2_encode_page(vek, s, page.image, quality, &bytes, &length, &symbol_coded));
        ASSERT_GT(length, 35u);
        (symbol_coded ? symbol_pages : fallbacks)++;
        vek->free_fn(bytes);
      }
      IPW_FreeState(&s);
    }
  }
  EXPECT_GT(fallbacks, 0);
  EXPECT_GT(symbol_pages, 0);
  Vek_FreeVekState(&vek);
}

TEST(PageEncode, BadArguments) {
  Vek_State* vek = nullptr;
  ASSERT_EQ(0, Vek_InitVekState(&vek, nullptr, nullptr, nullptr, nullptr, 1, 0));
  tctest::State st;
  tctest::Page page(st.s, glyph_page());
  uint8_t* bytes = nullptr;
  uint64_t length = 0;
  EXPECT_NE(0, jbig2_encode_page(nullptr, st.s, page.image, 98, &bytes, &length));
  EXPECT_NE(0, jbig2_encode_page(vek, st.s, nullptr, 98, &bytes, &length));
  EXPECT_NE(0, jbig2_encode_page(vek, st.s, page.image, 101, &bytes, &length));
  EXPECT_EQ(nullptr, bytes);
  // Without an explicit compressor state the library state's own is used.
  ASSERT_EQ(0, jbig2_encode_page(vek, nullptr, page.image, 98, &bytes, &length));
  EXPECT_GT(length, 0u);
  vek->free_fn(bytes);
  Vek_FreeVekState(&vek);
}

} // namespace

/*
 * Tests compression by exact matching, where components of identical shape share a class and the
 * stream records each instance's position and class. Small drawn pages go through the Compressed
 * helper, which keeps the context, buffer and result together so a test can inspect the classes
 * and decode the stream. Other tests call the API directly for refused arguments, size limits, run
 * budgets and failing allocations. The last group builds exact pages from full test pages and
 * paints them again to compare every pixel.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "support/support.h"
#include "tc_test_util.h"
#include "textcomp/exact_page.h"
#include "textcomp/symbol_stream.h"
#include "textcomp/tc_compress.h"
#include "textcomp/tc_context.h"
#include "textcomp/tc_errors.h"

namespace {

using vtest::Bitmap;

// Only sets pixels: a '.' leaves what is already there. The caller keeps the shape inside the
// bitmap.
void draw(Bitmap& bm, int ox, int oy, const std::vector<std::string>& rows) {
  for (size_t y = 0; y < rows.size(); ++y)
    for (size_t x = 0; x < rows[y].size(); ++x)
      if (rows[y][x] == '#') bm.set(ox + static_cast<int>(x), oy + static_cast<int>(y));
}

const std::vector<std::string> kGlyph = {".##.", "#..#", "####", "#..#", "#..#"};
const std::vector<std::string> kGlyphPlus = {".##.", "#..#", "####", "#..#", "#.##"};
// The two hooks agree in box size, 3 by 4 once the blank column is dropped, and in pixel count, 7.
// Only a comparison of the shapes themselves can tell them apart.
const std::vector<std::string> kHook = {"##..", "#...", "#...", "###."};
const std::vector<std::string> kHookMirror = {"..##", "...#", "...#", ".###"};

struct Compressed {
  tctest::State st;
  TC_Context* ctx = nullptr;
  uint8_t* buffer = nullptr;
  uint32_t capacity = 0;
  TC_Info info{0};
  int rc = -1;
  // The page image lives only as long as this constructor; the context and the stream outlast it.
  // With start_capacity 0 the buffer stays null and TC_Compress allocates it. Otherwise it must
  // come from tc_rec_malloc, because TC_Compress may have to enlarge it and the destructor
  // releases it with tc_rec_free.
  Compressed(const Bitmap& bm, int32_t level, uint32_t start_capacity = 0) {
    tctest::Page page(st.s, bm);
    EXPECT_EQ(0, TC_CreateContext(st.s, &ctx));
    if (start_capacity) {
      capacity = start_capacity;
      buffer = static_cast<uint8_t*>(tc_rec_malloc(st.s, capacity));
    }
    rc = TC_Compress(st.s, page.image, ctx, &capacity, kTcMethodExact, 0, level, &buffer, &info);
  }
  // The body runs before the members are destroyed, so st.s is still valid for both calls.
  ~Compressed() {
    tc_rec_free(st.s, buffer);
    TC_FreeContext(st.s, &ctx);
  }
  std::vector<std::tuple<int, int, int>> instances() const {
    std::vector<std::tuple<int, int, int>> out;
    TcStreamReader r;
    EXPECT_EQ(0, tc_stream_open(&r, buffer, info.value, false));
    int32_t x, y, i;
    int step;
    while ((step = tc_stream_next(&r, &x, &y, &i)) == 0)
      out.emplace_back(x, y, i);
    // The reader returns 0 for each instance and 1 at the regular end, so another value means that
    // the stream broke off with an error.
    EXPECT_EQ(1, step);
    return out;
  }
};

TEST(ExactMatching, IdenticalShapesShareAClass) {
  Bitmap bm(40, 20);
  draw(bm, 1, 1, kGlyph);
  draw(bm, 10, 1, kGlyph);
  draw(bm, 20, 1, kGlyphPlus);
  draw(bm, 1, 10, kHook);
  draw(bm, 10, 10, kHookMirror);
  Compressed c(bm, 0);
  ASSERT_EQ(0, c.rc);
  TC_Info count{0};
  ASSERT_EQ(0, TC_GetClassCount(c.st.s, c.ctx, &count));
  EXPECT_EQ(4u, count.value); // glyph, glyph with one pixel more, hook, mirrored hook
  EXPECT_EQ(2, c.ctx->list_head->instance_count);
  EXPECT_EQ(5, c.ctx->instance_count);
  // Bottom-right pixels and class indices in completion order.
  const std::vector<std::tuple<int, int, int>> expected = {
      {4, 5, 0}, {13, 5, 0}, {23, 5, 1}, {3, 13, 2}, {13, 13, 3}};
  // A position is the right column and bottom row of the box. The 4 by 5 glyph drawn at 1,1 ends
  // at 4,5; the hook drawn at 1,10 ends at x 3, not 4, because its fourth column is blank.
  EXPECT_EQ(expected, c.instances());
}

// Classes stay in the context: compressing the page again finds them all and writes the same
// stream.
TEST(ExactMatching, ClassesPersistAcrossCalls) {
  Bitmap bm(40, 20);
  draw(bm, 1, 1, kGlyph);
  draw(bm, 10, 1, kHook);
  draw(bm, 20, 10, kGlyph);
  Compressed c(bm, 0);
  ASSERT_EQ(0, c.rc);
  // Copied because the next call writes into the same buffer.
  const std::vector<uint8_t> first(c.buffer, c.buffer + c.info.value);
  tctest::Page page(c.st.s, bm);
  ASSERT_EQ(0, TC_Compress(c.st.s, page.image, c.ctx, &c.capacity, kTcMethodExact, 0, 0, &c.buffer,
                           &c.info));
  EXPECT_EQ(first, std::vector<uint8_t>(c.buffer, c.buffer + c.info.value));
  EXPECT_EQ(2, c.ctx->class_count);
  // Instances add up over calls, 3 + 3, while the class count stays at 2.
  EXPECT_EQ(6, c.ctx->instance_count);
}

TEST(ExactMatching, LevelOneGivesEveryComponentItsClass) {
  Bitmap bm(250, 40);
  // Four rows of 125 single dots, two columns apart so that none touch. They are all alike and
  // could share one class, so 500 classes show that level 1 does no matching.
  for (int i = 0; i < 500; ++i)
    bm.set((i % 125) * 2, (i / 125) * 10);
  Compressed c(bm, 1);
  ASSERT_EQ(0, c.rc);
  EXPECT_EQ(500, c.ctx->class_count);
  const auto inst = c.instances();
  ASSERT_EQ(500u, inst.size());
  for (int i = 0; i < 500; ++i)
    EXPECT_EQ(i, std::get<2>(inst[i]));
}

TEST(ExactMatching, LargeShapesUseTheOverflowList) {
  Bitmap bm(700, 210);
  for (int k = 0; k < 2; ++k)
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 300; ++x)
        if ((x + y) % 7 != 0 || y == 0) bm.set(k * 350 + x, y);
  Compressed c(bm, 0);
  ASSERT_EQ(0, c.rc);
  EXPECT_EQ(1, c.ctx->class_count);
  ASSERT_NE(nullptr, c.ctx->overflow_head);
  EXPECT_EQ(300, c.ctx->overflow_head->width);
  EXPECT_EQ(2, c.ctx->overflow_head->instance_count);
}

// An L whose last row ends left of a dot on the same row completes first: a negative x step.
TEST(ExactMatching, CompletionOrderGivesNegativeSteps) {
  Bitmap bm(30, 10);
  for (int x = 0; x <= 20; ++x)
    bm.set(x, 2);
  for (int y = 2; y <= 8; ++y)
    bm.set(0, y);
  bm.set(5, 8);
  Compressed c(bm, 0);
  ASSERT_EQ(0, c.rc);
  const std::vector<std::tuple<int, int, int>> expected = {{20, 8, 0}, {5, 8, 1}};
  EXPECT_EQ(expected, c.instances());
  // ... 09 14 00 F1 FF 01 00 00: line step 9, x 20, class 0, step -15, class 1, ends.
  const uint8_t body[] = {0x09, 0x14, 0x00, 0xF1, 0xFF, 0x01, 0x00, 0x00};
  // The step of -15 is 5 - 20, from the right edge of the L's box to the dot. The first line step
  // is 9 for row 8, so counting starts one row above the page.
  ASSERT_EQ(kTcHeaderSize + sizeof body, c.info.value);
  EXPECT_EQ(0, std::memcmp(body, c.buffer + kTcHeaderSize, sizeof body));
}

TEST(ExactMatching, BufferGrowsFromATinyCapacity) {
  Bitmap bm(200, 200);
  tctest::Lcg rng(3);
  for (int i = 0; i < 3000; ++i)
    bm.set(rng.below(200), rng.below(200));
  // 64 bytes hold little more than the header, so the buffer must grow. Random pixels may coincide
  // or touch, which leaves the component count unknown beforehand; at level 1 it equals the class
  // count, and that is compared with the instances counted in the stream.
  Compressed c(bm, 1, 64);
  ASSERT_EQ(0, c.rc);
  EXPECT_GE(c.capacity, c.info.value);
  EXPECT_GT(c.capacity, 64u);
  uint32_t n = 0;
  ASSERT_EQ(0, TC_CountInstances(c.buffer, c.info.value, &n));
  EXPECT_EQ(static_cast<uint32_t>(c.ctx->class_count), n);
}

TEST(ExactMatching, ArgumentsAndBinding) {
  tctest::State st;
  tctest::Page page(st.s, Bitmap(20, 20));
  TC_Context* ctx = nullptr;
  ASSERT_EQ(0, TC_CreateContext(st.s, &ctx));
  TC_Info info{0};
  ASSERT_EQ(0, TC_GetClassCount(st.s, ctx, &info));
  EXPECT_EQ(0u, info.value);
  uint8_t byte = 0;
  // Points at a byte on the stack, which must never be resized or freed, so both calls have to be
  // refused before they touch the buffer.
  uint8_t* buf = &byte;
  uint32_t cap = 0;
  EXPECT_EQ(2, TC_Compress(st.s, page.image, ctx, &cap, kTcMethodExact, 0, 0, &buf, &info));
  EXPECT_EQ(2, TC_Compress(st.s, nullptr, ctx, &cap, kTcMethodExact, 0, 0, &buf, &info));
  // A NULL buffer is allocated from the estimate; an empty page gives header, 0, 0.
  buf = nullptr;
  ASSERT_EQ(0, TC_Compress(st.s, page.image, ctx, &cap, kTcMethodExact, 0, 0, &buf, &info));
  // With no black pixels the estimate is 44 + 44 / 8 = 49. The stream itself takes the 44-byte
  // header and two zero bytes, 46.
  EXPECT_EQ(49u, cap);
  EXPECT_EQ(46u, info.value);
  // Bound to exact matching now: tolerant compression and rewriting are refused.
  EXPECT_EQ(2, TC_Compress(st.s, page.image, ctx, &cap, kTcMethodTolerant, 0, 0, &buf, &info));
  TC_MergeEntry map{};
  EXPECT_EQ(2, TC_RewriteStream(st.s, ctx, &map, 1, buf, info.value, buf, cap, &info));
  tc_rec_free(st.s, buf);
  EXPECT_EQ(0, TC_FreeContext(st.s, &ctx));
  EXPECT_EQ(nullptr, ctx);
  // The first call set ctx to null, and freeing a null context succeeds.
  EXPECT_EQ(0, TC_FreeContext(st.s, &ctx));
}

TEST(ExactMatching, SizeEstimate) {
  tctest::State st;
  Bitmap bm(100, 10);
  // Eight full rows make 800 black pixels. The estimate follows these and not the page area, which
  // is 1000 here.
  for (int i = 0; i < 800; ++i)
    bm.set(i % 100, i / 100);
  tctest::Page page(st.s, bm);
  uint32_t est = 0;
  ASSERT_EQ(0, TC_EstimateSize(st.s, page.image, &est));
  EXPECT_EQ(162u, est); // s = 800 / 8 + 44 = 144, plus 144 / 8
  tctest::Page empty(st.s, Bitmap(0, 5));
  ASSERT_EQ(0, TC_EstimateSize(st.s, empty.image, &est));
  EXPECT_EQ(49u, est);
}

// Pages the 16-bit fields cannot describe, and blank bands the line steps cannot cross, are
// refused; the page-level sequence then leaves nothing behind, for the caller's generic coding.
TEST(ExactMatching, PagesBeyondTheLimitsAreRefused) {
  struct Case {
    int width, height;
    std::vector<std::pair<int, int>> pixels;
  } cases[] = {
      {kTcMaxWidth + 1, 2, {{0, 0}}},
      {2, kTcMaxHeight + 1, {{0, 0}}},
      {2, 16500, {{0, 0}, {1, 16450}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    tctest::State st;
    PIXR* image = nullptr;
    ASSERT_EQ(0, PIXR_Create(st.s, c.width, c.height, 300, 300, &image));
    uint8_t* data = nullptr;
    ASSERT_EQ(0, PIXR_GetImageData(st.s, image, &data));
    // Both bounds of tc_set_bits are inclusive, so x, x sets one pixel.
    for (auto [x, y] : c.pixels)
      tc_set_bits(data + static_cast<size_t>(y) * image->bytes_per_line, x, x);
    TC_ExactPage out;
    EXPECT_EQ(2, TC_BuildExactPage(st.s, image, 0, &out));
    // Null pointers after a refusal mean that the caller has nothing to free.
    EXPECT_EQ(nullptr, out.stream);
    EXPECT_EQ(nullptr, out.symbols);
    EXPECT_FALSE(st.messages.empty());
    PIXR_Free(st.s, &image);
  }
}

// Pages that would hold more runs than the budget fail as memory failures, in the scan (one
// checkerboard component) and in the classes (noise at level 1).
TEST(ExactMatching, RunBudget) {
  Bitmap checker(200, 200), dots(200, 200);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 200; ++x) {
      // Diagonal contact joins the checkerboard into one component of 200 * 100 = 20000 runs. The
      // dots are 100 * 100 = 10000 separate components of one run each. Both exceed the budget of
      // 5000 set below.
      if ((x + y) % 2 == 0) checker.set(x, y);
      if (x % 2 == 0 && y % 2 == 0) dots.set(x, y);
    }
  for (const Bitmap* bm : {&checker, &dots}) {
    tctest::State st;
    tctest::Page page(st.s, *bm);
    TC_Context* ctx = nullptr;
    ASSERT_EQ(0, TC_CreateContext(st.s, &ctx));
    ctx->run_budget = 5000;
    uint8_t* buf = nullptr;
    uint32_t cap = 0;
    TC_Info info{0};
    // Level 1 matters for the dots: each keeps a class and a run of its own, whereas at level 0
    // they would all share one class.
    EXPECT_EQ(1, TC_Compress(st.s, page.image, ctx, &cap, kTcMethodExact, 0, 1, &buf, &info));
    EXPECT_EQ(nullptr, buf);
    TC_FreeContext(st.s, &ctx);
  }
}

TEST(ExactMatching, RenderClass) {
  tctest::State st;
  TC_Context* ctx = nullptr;
  ASSERT_EQ(0, TC_CreateContext(st.s, &ctx));
  TcClass* dot = tc_new_class(st.s, ctx, 1, 1, 2, 1, nullptr);
  TcRun run{nullptr, 0, 0, 0, 2};
  dot->runs = &run;
  uint8_t bits[4] = {};
  ASSERT_EQ(0, TC_RenderClass(bits, 4, dot));
  // The leftmost pixel is the highest bit of the word.
  EXPECT_EQ(0x80000000u, tc_load_word(bits));
  // Two runs that cannot share a row in a class one row high: refused, nothing written above.
  TcRun second{nullptr, 0, 0, 0, 4};
  run.next = &second;
  std::memset(bits, 0, sizeof bits);
  EXPECT_EQ(tc_code::kInternal, TC_RenderClass(bits, 4, dot));
  // The runs are local variables, so they are detached before the context that holds the class is
  // freed.
  dot->runs = nullptr;
  TC_FreeContext(st.s, &ctx);
}

// Allocation failures at every point of the page sequence fail cleanly (LeakSanitizer checks
// that nothing stays allocated).
TEST(ExactMatching, AllocationFailuresFailCleanly) {
  struct Budget {
    int left;
  };
  auto fail_malloc = [](uint64_t size, int32_t, void* user) -> void* {
    auto* b = static_cast<Budget*>(user);
    // Once left reaches 0, every later allocation fails too, not just one. The three functions
    // share the counter, so a budget of n lets the first n allocations through, whatever their
    // kind.
    return b->left-- > 0 ? std::malloc(size) : nullptr;
  };
  auto fail_calloc = [](uint64_t n, uint64_t size, int32_t, void* user) -> void* {
    auto* b = static_cast<Budget*>(user);
    return b->left-- > 0 ? std::calloc(n, size) : nullptr;
  };
  auto fail_realloc = [](void* p, uint64_t size, int32_t, void* user) -> void* {
    auto* b = static_cast<Budget*>(user);
    // Returning null without calling realloc leaves the old block valid and still owned by the
    // caller, just as a real failure does.
    return b->left-- > 0 ? std::realloc(p, size) : nullptr;
  };
  Bitmap bm(60, 30);
  draw(bm, 1, 1, kGlyph);
  draw(bm, 10, 1, kGlyph);
  draw(bm, 20, 10, kHook);
  int successes = 0;
  for (int budget = 0; budget < 60; ++budget) {
    // A generous allowance for creating the state and the page; the tight budget applies to
    // TC_BuildExactPage alone and is lifted again before painting.
    Budget b{1000};
    IPWState* s = nullptr;
    ASSERT_EQ(0,
              IPW_InitState(nullptr, nullptr, nullptr, nullptr, nullptr, fail_malloc, fail_calloc,
                            fail_realloc, nullptr, &b, nullptr, nullptr, 0, nullptr, nullptr, &s));
    {
      // The enclosing block ends the page's life before the state it was made with is freed.
      tctest::Page ref(s, bm);
      b.left = budget;
      TC_ExactPage out;
      const int rc = TC_BuildExactPage(s, ref.image, 0, &out);
      b.left = 1000;
      if (rc == 0) {
        ++successes;
        EXPECT_EQ(bm, tctest::paint(out));
        TC_FreeExactPage(s, &out);
      } else {
        EXPECT_EQ(1, rc);
      }
    }
    IPW_FreeState(&s);
  }
  // At least one success shows that the budgets reached past the last allocation, so each failure
  // point before it was tried.
  EXPECT_GT(successes, 0);
}

// Exact matching reproduces every page pixel for pixel: the symbols drawn at their instances
// give the page back.
class ExactPages : public testing::TestWithParam<tctest::TestPage> {};

TEST_P(ExactPages, SymbolsAndInstancesRedrawThePage) {
  if (!vtest::require_tool("/usr/bin/convert") || !vtest::require_tool("gs")) return;
  ASSERT_FALSE(vtest::corpus_dir().empty()) << "corpus not found";
  std::string pbm;
  const Bitmap bm = tctest::make_test_page(GetParam(), vtest::temp_dir(), &pbm);
  ASSERT_GT(bm.width, 0);
  for (int level : {0, 1}) {
    SCOPED_TRACE(level);
    tctest::State st;
    tctest::Page page(st.s, bm);
    TC_ExactPage out;
    ASSERT_EQ(0, TC_BuildExactPage(st.s, page.image, level, &out));
    // Compared with EXPECT_TRUE so that a mismatch does not print two whole bitmaps.
    EXPECT_TRUE(bm == tctest::paint(out));
    std::printf("%s quality %d: %d symbols, %u instances, symbol stream %u bytes\n",
                tctest::page_name(GetParam()), 98 + level, out.symbol_count, out.instance_count,
                out.stream_length);
    // At level 1 each instance has its own symbol, so the counts are equal. At level 0 these pages
    // must contain repeated shapes, or the strict comparison fails.
    if (level == 1)
      EXPECT_EQ(static_cast<uint32_t>(out.symbol_count), out.instance_count);
    else
      EXPECT_LT(out.symbol_count, static_cast<int32_t>(out.instance_count));
    TC_FreeExactPage(st.s, &out);
  }
}

INSTANTIATE_TEST_SUITE_P(Pages, ExactPages, testing::ValuesIn(tctest::kAllPages),
                         [](const auto& info) {
                           return std::string(tctest::page_name(info.param));
                         });

} // namespace

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "support/support.h"
#include "tc_test_util.h"
#include "textcomp/class_merge.h"
#include "textcomp/exact_page.h"
#include "textcomp/symbol_stream.h"
#include "textcomp/tc_compress.h"
#include "textcomp/tc_context.h"
#include "textcomp/tc_errors.h"
#include "textcomp/tolerant_match.h"

namespace {

using vtest::Bitmap;

void draw(Bitmap& bm, int ox, int oy, const std::vector<std::string>& rows) {
  for (size_t y = 0; y < rows.size(); ++y)
    for (size_t x = 0; x < rows[y].size(); ++x)
      if (rows[y][x] == '#') bm.set(ox + static_cast<int>(x), oy + static_cast<int>(y));
}

// A page compressed with tolerant matching, its context kept for inspection.
struct Tolerant {
  tctest::State st;
  TC_Context* ctx = nullptr;
  uint8_t* buffer = nullptr;
  uint32_t capacity = 0;
  TC_Info info{0};
  int rc = -1;
  Tolerant(const Bitmap& bm, int32_t flag) {
    tctest::Page page(st.s, bm);
    EXPECT_EQ(0, TC_CreateContext(st.s, &ctx));
    rc = TC_Compress(st.s, page.image, ctx, &capacity, kTcMethodTolerant, flag, 0, &buffer, &info);
  }
  ~Tolerant() {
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
    EXPECT_EQ(1, step);
    return out;
  }
  std::vector<TcClass*> classes() const {
    std::vector<TcClass*> out;
    for (TcClass* c = ctx->list_head; c; c = c->list_next)
      out.push_back(c);
    return out;
  }
  // Whether a class's own shape passes that class's tests and outlines.
  bool self_match(TcClass* c, int32_t flag) {
    TcShape s;
    EXPECT_EQ(0, tc_shape_of_class(st.s, ctx, c, &s));
    const bool ok = TC_ShapeMatchesClass(ctx, s, c, flag, true);
    tc_shape_release(ctx, &s);
    return ok;
  }
};

// Number of pixels that differ between two pages of one size.
int64_t difference(const Bitmap& a, const Bitmap& b) {
  int64_t n = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i)
    n += a.pixels[i] != b.pixels[i];
  return n;
}

const std::vector<std::string> kBlob = {"..####..", ".######.", "########", "###..###",
                                        "###..###", "########", ".######.", "..####.."};
const std::vector<std::string> kBlobNoise = {"..####..", ".######.", "########", "###..###",
                                             "###..###", "########", ".######.", "..#####."};

TEST(TolerantMatching, SameGlyphsShareAClassAndWiderOnesDoNot) {
  Bitmap bm(200, 40);
  draw(bm, 5, 5, kBlob);
  draw(bm, 30, 5, kBlob);
  draw(bm, 60, 5, kBlobNoise);
  // Three pixels wider than the blob: outside every size window.
  std::vector<std::string> wide;
  for (const auto& row : kBlob)
    wide.push_back(row.substr(0, 4) + std::string(3, row[4]) + row.substr(4));
  draw(bm, 100, 5, wide);
  Tolerant t(bm, 1);
  ASSERT_EQ(0, t.rc);
  const auto classes = t.classes();
  ASSERT_EQ(2u, classes.size());
  EXPECT_EQ(3, classes[0]->instance_count);
  EXPECT_EQ(11, classes[1]->width);
  const auto inst = t.instances();
  ASSERT_EQ(4u, inst.size());
  EXPECT_EQ(std::make_tuple(12, 12, 0), inst[0]);
  EXPECT_EQ(std::make_tuple(37, 12, 0), inst[1]);
  EXPECT_EQ(0, std::get<2>(inst[2]));
  EXPECT_EQ(1, std::get<2>(inst[3]));
}

TEST(TolerantMatching, ThinStrokesAreKeptApartWithTheFlag) {
  // An L with a 2-pixel stem and one with a 1-pixel stem, same box.
  Bitmap bm(120, 60);
  std::vector<std::string> thick, thin;
  for (int y = 0; y < 20; ++y) {
    thick.push_back(y < 18 ? "##........" : "##########");
    thin.push_back(y < 18 ? ".#........" : "##########");
  }
  draw(bm, 5, 5, thick);
  draw(bm, 40, 5, thin);
  Tolerant strict(bm, 1);
  ASSERT_EQ(0, strict.rc);
  EXPECT_EQ(2u, strict.classes().size());
}

TEST(TolerantMatching, LargeShapesUseTheOverflowList) {
  Bitmap bm(400, 60);
  for (int k = 0; k < 2; ++k)
    for (int y = 5; y < 25; ++y)
      for (int x = 5 + k * 180; x < 135 + k * 180; ++x)
        if (y < 8 || y > 21 || (x - k * 180) < 8 || (x - k * 180) > 131) bm.set(x, y);
  Tolerant t(bm, 1);
  ASSERT_EQ(0, t.rc);
  ASSERT_EQ(1u, t.classes().size());
  EXPECT_EQ(t.ctx->overflow_head, t.classes()[0]);
  EXPECT_EQ(2, t.classes()[0]->instance_count);
}

TEST(TolerantMatching, BindingAndArguments) {
  Bitmap bm(50, 20);
  draw(bm, 2, 2, kBlob);
  Tolerant t(bm, 0);
  ASSERT_EQ(0, t.rc);
  tctest::Page page(t.st.s, bm);
  EXPECT_EQ(2, TC_Compress(t.st.s, page.image, t.ctx, &t.capacity, kTcMethodExact, 0, 0, &t.buffer,
                           &t.info));
  uint32_t zero = 0;
  EXPECT_EQ(2, TC_Compress(t.st.s, page.image, t.ctx, &zero, kTcMethodTolerant, 0, 0, &t.buffer,
                           &t.info));
  // A second tolerant call keeps the classes and restarts the stream.
  ASSERT_EQ(0, TC_Compress(t.st.s, page.image, t.ctx, &t.capacity, kTcMethodTolerant, 0, 0,
                           &t.buffer, &t.info));
  EXPECT_EQ(1u, t.classes().size());
  EXPECT_EQ(1u, t.instances().size());
  // An empty page: the header and one 0.
  Tolerant empty(Bitmap(30, 30), 1);
  ASSERT_EQ(0, empty.rc);
  EXPECT_EQ(45u, empty.info.value);
}

// Pages of one huge component: a checkerboard (a run per pixel, one component through the
// corners), a solid page and a page of one-pixel columns code and redraw.
TEST(TolerantMatching, HugeComponents) {
  struct Case {
    const char* name;
    int w, h;
    bool (*black)(int x, int y);
  };
  const Case cases[] = {
      {"checkerboard", 300, 200, [](int x, int y) { return (x + y) % 2 == 0; }},
      {"solid", 700, 500, [](int, int) { return true; }},
      {"columns", 400, 300, [](int x, int y) { return x % 2 == 0 || y == 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bitmap bm(c.w, c.h);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x)
        if (c.black(x, y)) bm.set(x, y);
    tctest::State st;
    tctest::Page page(st.s, bm);
    TC_ExactPage out;
    ASSERT_EQ(0, TC_BuildSymbolPage(st.s, page.image, 60, &out));
    EXPECT_EQ(1, out.symbol_count);
    EXPECT_TRUE(bm == tctest::paint(out));
    TC_FreeExactPage(st.s, &out);
  }
}

// The merge of a fresh context maps every class to itself and leaves the stream unchanged.
TEST(ClassMerging, ArgumentsAndOneClass) {
  Bitmap bm(50, 20);
  draw(bm, 2, 2, kBlob);
  Tolerant t(bm, 1);
  ASSERT_EQ(0, t.rc);
  EXPECT_EQ(2, TC_MergeClasses(t.st.s, nullptr, nullptr, 0));
  std::vector<TC_MergeEntry> map(3);
  ASSERT_EQ(0, TC_MergeClasses(t.st.s, t.ctx, map.data(), 3));
  EXPECT_EQ(8u, map[0].width);
  EXPECT_EQ(8u, map[0].height);
  EXPECT_EQ(0, map[0].new_index);
  EXPECT_EQ(kTcUnmapped, map[1].new_index);
  TC_Info count{0};
  ASSERT_EQ(0, TC_GetClassCount(t.st.s, t.ctx, &count));
  EXPECT_EQ(1u, count.value);
  // Unmapped and out-of-range indices are refused by the rewrite.
  std::vector<uint8_t> out(t.info.value + 256);
  TC_Info info{0};
  std::vector<TC_MergeEntry> unmapped(1, TC_MergeEntry{8, 8, 0, 0, kTcUnmapped});
  EXPECT_EQ(2, TC_RewriteStream(t.st.s, t.ctx, unmapped.data(), 1, t.buffer, t.info.value,
                                out.data(), static_cast<uint32_t>(out.size()), &info));
  std::vector<TC_MergeEntry> beyond(1, TC_MergeEntry{8, 8, 0, 0, 5});
  EXPECT_EQ(2, TC_RewriteStream(t.st.s, t.ctx, beyond.data(), 1, t.buffer, t.info.value, out.data(),
                                static_cast<uint32_t>(out.size()), &info));
  ASSERT_EQ(0, TC_RewriteStream(t.st.s, t.ctx, map.data(), 1, t.buffer, t.info.value, out.data(),
                                static_cast<uint32_t>(out.size()), &info));
  EXPECT_EQ(std::vector<uint8_t>(t.buffer, t.buffer + t.info.value),
            std::vector<uint8_t>(out.begin(), out.begin() + info.value));
  // A map smaller than the class count is refused.
  EXPECT_EQ(2, TC_MergeClasses(t.st.s, t.ctx, map.data(), 0));
}

TEST(ClassMerging, RepresentativesComeMostUsedFirst) {
  // Three shapes, different enough not to merge, used 3, 7 and 7 times; the taller of the two
  // used 7 times comes first.
  Bitmap bm(400, 120);
  const std::vector<std::string> bar = {"####", "####", "####", "####", "####", "####"};
  const std::vector<std::string> ring = {"########", "#......#", "#......#",
                                         "#......#", "#......#", "########"};
  const std::vector<std::string> tall = {"##", "##", "##", "##", "##", "##",
                                         "##", "##", "##", "##", "##", "##"};
  for (int k = 0; k < 3; ++k)
    draw(bm, 5 + 20 * k, 5, bar);
  for (int k = 0; k < 7; ++k)
    draw(bm, 5 + 20 * k, 30, ring);
  for (int k = 0; k < 7; ++k)
    draw(bm, 5 + 20 * k, 60, tall);
  Tolerant t(bm, 1);
  ASSERT_EQ(0, t.rc);
  ASSERT_EQ(3u, t.classes().size());
  std::vector<TC_MergeEntry> map(3);
  ASSERT_EQ(0, TC_MergeClasses(t.st.s, t.ctx, map.data(), 3));
  EXPECT_EQ(2, map[0].new_index); // the bar
  EXPECT_EQ(1, map[1].new_index); // the ring
  EXPECT_EQ(0, map[2].new_index); // the tall bar
}

TEST(ClassMerging, NoiseVariantsMergeAndTheStreamFollows) {
  // Two classes of one glyph created during compression (one pixel apart), merged into one.
  Bitmap bm(300, 60);
  std::vector<std::string> o, o2;
  for (int y = 0; y < 26; ++y) {
    std::string row(24, '.');
    for (int x = 0; x < 24; ++x) {
      const int dx = 2 * x - 23, dy = 2 * y - 25;
      const int r2 = dx * dx + dy * dy;
      if (r2 <= 25 * 25 && r2 >= 15 * 15) row[x] = '#';
    }
    o.push_back(row);
  }
  // The same ring half a pixel to the right: one column wider where it touches its left side.
  for (const auto& row : o) {
    std::string wider = "." + row;
    if (row[0] == '#') wider[0] = '#';
    o2.push_back(wider);
  }
  for (int k = 0; k < 4; ++k)
    draw(bm, 5 + 35 * k, 5, o);
  for (int k = 0; k < 2; ++k)
    draw(bm, 150 + 35 * k, 5, o2);
  Tolerant t(bm, 1);
  ASSERT_EQ(0, t.rc);
  const size_t before = t.classes().size();
  std::vector<TC_MergeEntry> map(before);
  ASSERT_EQ(0, TC_MergeClasses(t.st.s, t.ctx, map.data(), static_cast<uint32_t>(before)));
  std::printf("noise variants: %zu classes before merging, %zu after\n", before,
              t.classes().size());
  ASSERT_EQ(1u, t.classes().size());
  EXPECT_EQ(6, t.classes()[0]->instance_count);
  EXPECT_EQ(map[0].new_index, map[before - 1].new_index);
  std::vector<uint8_t> out(t.info.value + 256);
  TC_Info info{0};
  ASSERT_EQ(0,
            TC_RewriteStream(t.st.s, t.ctx, map.data(), static_cast<uint32_t>(before), t.buffer,
                             t.info.value, out.data(), static_cast<uint32_t>(out.size()), &info));
  TcStreamReader r;
  ASSERT_EQ(0, tc_stream_open(&r, out.data(), info.value, false));
  int32_t x, y, i, n = 0;
  while (tc_stream_next(&r, &x, &y, &i) == 0) {
    EXPECT_EQ(0, i);
    ++n;
  }
  EXPECT_EQ(6, n);
}

// Classes that share a group but never matched each other: before a member is drawn with the
// representative it is tested against it, and a member that does not fit keeps its own class
// and its own instances.
TEST(ClassMerging, MembersThatDoNotFitTheRepresentativeKeepTheirClass) {
  const std::vector<std::string> cross = {"##....##", ".##..##.", "..####..", "...##...",
                                          "...##...", "..####..", ".##..##.", "##....##"};
  Bitmap bm(200, 40);
  for (int k = 0; k < 3; ++k)
    draw(bm, 5 + 20 * k, 5, kBlob);
  for (int k = 0; k < 2; ++k)
    draw(bm, 80 + 20 * k, 5, cross);
  Tolerant t(bm, 1);
  ASSERT_EQ(0, t.rc);
  auto classes = t.classes();
  ASSERT_EQ(2u, classes.size());
  TcClass* a = classes[0];
  TcClass* b = classes[1];
  // One group for both, with windows that take either size.
  auto* g = static_cast<TcGroup*>(tc_pool_get(t.st.s, t.ctx, &t.ctx->class_pool));
  ASSERT_NE(nullptr, g);
  *g = TcGroup{};
  g->min_width = g->max_width = g->min_height = g->max_height = 8;
  g->tolerance = 2;
  g->window_w_lo = g->window_h_lo = 6;
  g->window_w_hi = g->window_h_hi = 10;
  g->stroke = (a->stroke + b->stroke) / 2;
  g->larger_side = 8;
  g->members = 2;
  a->group = b->group = g;
  a->group_next = b;
  b->group_next = a;
  std::vector<TC_MergeEntry> map(2);
  ASSERT_EQ(0, TC_MergeClasses(t.st.s, t.ctx, map.data(), 2));
  classes = t.classes();
  ASSERT_EQ(2u, classes.size());
  EXPECT_EQ(3, classes[0]->instance_count);
  EXPECT_EQ(2, classes[1]->instance_count);
  EXPECT_EQ(0, map[0].new_index);
  EXPECT_EQ(1, map[1].new_index);
  std::vector<uint8_t> out(t.info.value + 256);
  TC_Info info{0};
  ASSERT_EQ(0, TC_RewriteStream(t.st.s, t.ctx, map.data(), 2, t.buffer, t.info.value, out.data(),
                                static_cast<uint32_t>(out.size()), &info));
  EXPECT_EQ(std::vector<uint8_t>(t.buffer, t.buffer + t.info.value),
            std::vector<uint8_t>(out.begin(), out.begin() + info.value));
}

// Shapes far beyond 128 x 128: the density test's products and the feature sums exceed 32 bits
// (UndefinedBehaviorSanitizer would stop a 32-bit overflow); two rings one pixel apart still
// share a class, when compressing and when merging.
TEST(TolerantMatching, LargeShapesMatchWithWideProducts) {
  Bitmap bm(600, 300);
  auto ring = [&](int ox, bool bump) {
    for (int y = 0; y < 250; ++y)
      for (int x = 0; x < 260; ++x)
        if (y < 40 || y >= 210 || x < 40 || x >= 220) bm.set(ox + x, 20 + y);
    if (bump) bm.set(ox + 40, 120); // one pixel on the inner edge of the left side
  };
  ring(10, false);
  ring(320, true);
  for (int32_t flag : {0, 1}) {
    SCOPED_TRACE(flag);
    Tolerant t(bm, flag);
    ASSERT_EQ(0, t.rc);
    ASSERT_EQ(1u, t.classes().size());
    EXPECT_EQ(2, t.classes()[0]->instance_count);
    EXPECT_TRUE(t.self_match(t.classes()[0], flag));
    std::vector<TC_MergeEntry> map(1);
    ASSERT_EQ(0, TC_MergeClasses(t.st.s, t.ctx, map.data(), 1));
    EXPECT_EQ(0, map[0].new_index);
  }
}

// Allocation failures anywhere in the lossy page sequence (matching, merging, rewriting,
// rendering) fail with 1 and leave nothing allocated (LeakSanitizer checks).
TEST(ClassMerging, AllocationFailuresFailCleanly) {
  struct Budget {
    int left;
  };
  auto fail_malloc = [](uint64_t size, int32_t, void* user) -> void* {
    auto* b = static_cast<Budget*>(user);
    return b->left-- > 0 ? std::malloc(size) : nullptr;
  };
  auto fail_calloc = [](uint64_t n, uint64_t size, int32_t, void* user) -> void* {
    auto* b = static_cast<Budget*>(user);
    return b->left-- > 0 ? std::calloc(n, size) : nullptr;
  };
  auto fail_realloc = [](void* p, uint64_t size, int32_t, void* user) -> void* {
    auto* b = static_cast<Budget*>(user);
    return b->left-- > 0 ? std::realloc(p, size) : nullptr;
  };
  Bitmap bm(120, 40);
  draw(bm, 2, 2, kBlob);
  draw(bm, 20, 2, kBlob);
  draw(bm, 40, 2, kBlobNoise);
  for (int k = 0; k < 3; ++k)
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 18; ++x)
        if (y < 3 || x < 3 || (k == 1 && x == 17)) bm.set(60 + 20 * k + x, 15 + y);
  int successes = 0;
  for (int budget = 0; budget < 80; ++budget) {
    Budget b{1000};
    IPWState* s = nullptr;
    ASSERT_EQ(0,
              IPW_InitState(nullptr, nullptr, nullptr, nullptr, nullptr, fail_malloc, fail_calloc,
                            fail_realloc, nullptr, &b, nullptr, nullptr, 0, nullptr, nullptr, &s));
    {
      tctest::Page ref(s, bm);
      b.left = budget;
      TC_ExactPage out;
      const int rc = TC_BuildSymbolPage(s, ref.image, 75, &out);
      b.left = 1000;
      if (rc == 0) {
        ++successes;
        TC_FreeExactPage(s, &out);
      } else {
        EXPECT_EQ(1, rc);
      }
    }
    IPW_FreeState(&s);
  }
  EXPECT_GT(successes, 0);
}

// Every class of a real page passes its own tests and outline.
class TolerantPages : public testing::TestWithParam<tctest::TestPage> {};

TEST_P(TolerantPages, ClassesMatchTheirOwnRuns) {
  if (!vtest::require_tool("/usr/bin/convert") || !vtest::require_tool("gs")) return;
  if (GetParam() == tctest::TestPage::WidePage) return;
  std::string pbm;
  const Bitmap bm = tctest::make_test_page(GetParam(), vtest::temp_dir(), &pbm);
  ASSERT_GT(bm.width, 0);
  for (int32_t flag : {0, 1}) {
    Tolerant t(bm, flag);
    ASSERT_EQ(0, t.rc);
    int failures = 0;
    const auto classes = t.classes();
    for (TcClass* c : classes)
      if (!t.self_match(c, flag)) ++failures;
    EXPECT_EQ(0, failures) << "of " << classes.size() << " classes, flag " << flag;
    // A map of every class to itself rewrites the stream byte for byte.
    std::vector<TC_MergeEntry> map;
    for (TcClass* c : classes)
      map.push_back({static_cast<uint32_t>(c->width), static_cast<uint32_t>(c->height),
                     c->left_signature, c->right_signature, c->index});
    std::vector<uint8_t> out(t.info.value + 256);
    TC_Info info{0};
    ASSERT_EQ(0, TC_RewriteStream(t.st.s, t.ctx, map.data(), static_cast<uint32_t>(map.size()),
                                  t.buffer, t.info.value, out.data(),
                                  static_cast<uint32_t>(out.size()), &info));
    EXPECT_TRUE(std::vector<uint8_t>(t.buffer, t.buffer + t.info.value) ==
                std::vector<uint8_t>(out.begin(), out.begin() + info.value));
  }
}

// Freeing members of a group one by one: the shared record stays while two members use it.
TEST(ClassMerging, FreeingMembersKeepsTheSharedRecord) {
  tctest::State st;
  TC_Context* ctx = nullptr;
  ASSERT_EQ(0, TC_CreateContext(st.s, &ctx));
  TcClass* a = tc_new_class(st.s, ctx, 5, 5, 0, 0, nullptr);
  TcClass* b = tc_new_class(st.s, ctx, 6, 5, 0, 0, nullptr);
  TcClass* c = tc_new_class(st.s, ctx, 7, 5, 0, 0, nullptr);
  auto* g = static_cast<TcGroup*>(tc_pool_get(st.s, ctx, &ctx->class_pool));
  ASSERT_TRUE(a && b && c && g);
  g->members = 3;
  a->group = b->group = c->group = g;
  a->group_next = b;
  b->group_next = c;
  c->group_next = a;
  TC_FreeClass(st.s, ctx, b);
  EXPECT_EQ(2, g->members);
  EXPECT_EQ(g, a->group);
  EXPECT_EQ(c, a->group_next);
  EXPECT_EQ(a, c->group_next);
  // The record is not on the free list: a new class does not reuse it.
  TcClass* d = tc_new_class(st.s, ctx, 8, 5, 0, 0, nullptr);
  EXPECT_NE(static_cast<void*>(g), static_cast<void*>(d));
  TC_FreeClass(st.s, ctx, a);
  EXPECT_EQ(nullptr, c->group);
  EXPECT_EQ(nullptr, c->group_next);
  TC_FreeClass(st.s, ctx, c);
  TC_FreeClass(st.s, ctx, d);
  TC_Info count{0};
  ASSERT_EQ(0, TC_GetClassCount(st.s, ctx, &count));
  EXPECT_EQ(0u, count.value);
  EXPECT_EQ(0, TC_FreeContext(st.s, &ctx));
}

// Coding at a lossy quality, the symbols drawn at their instances redraw the page within a
// small pixel difference.
TEST_P(TolerantPages, SymbolsRedrawThePage) {
  if (!vtest::require_tool("/usr/bin/convert") || !vtest::require_tool("gs")) return;
  std::string pbm;
  const Bitmap bm = tctest::make_test_page(GetParam(), vtest::temp_dir(), &pbm);
  ASSERT_GT(bm.width, 0);
  int64_t black = 0;
  for (uint8_t p : bm.pixels)
    black += p;
  for (int quality : {75, 20}) {
    tctest::State st;
    tctest::Page page(st.s, bm);
    TC_ExactPage out;
    ASSERT_EQ(0, TC_BuildSymbolPage(st.s, page.image, quality, &out));
    const Bitmap drawn = tctest::paint(out);
    const int64_t diff = difference(bm, drawn);
    std::printf("%s quality %d: %d classes before merging, %d after, %u instances, stream %u "
                "bytes, %lld of %lld black pixels differ, work %lld\n",
                tctest::page_name(GetParam()), quality, out.classes_before_merge, out.symbol_count,
                out.instance_count, out.stream_length, static_cast<long long>(diff),
                static_cast<long long>(black), static_cast<long long>(out.match_work));
    EXPECT_LE(out.symbol_count, out.classes_before_merge);
    EXPECT_LT(diff, black / 5);
    TC_FreeExactPage(st.s, &out);
  }
}

INSTANTIATE_TEST_SUITE_P(Pages, TolerantPages, testing::ValuesIn(tctest::kAllPages),
                         [](const auto& info) {
                           return std::string(tctest::page_name(info.param));
                         });

} // namespace

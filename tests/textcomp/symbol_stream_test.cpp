/*
 * Checks the byte stream that records where each symbol instance lies and which class it uses. A
 * Writer builds a stream through a context, either exact, keeping the given order, or tolerant,
 * sorting each line by x; decode() reads it back with the stream reader. Further tests count
 * instances, turn them into placed records, and rewrite streams onto merged classes using a map.
 * Coordinates in a stream are those of the right and bottom pixel of an instance, so left and top
 * depend on the class size. A stream has to be finished before its bytes are read.
 */
#include "textcomp/symbol_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <tuple>
#include <vector>

#include "tc_test_util.h"
#include "textcomp/tc_context.h"
#include "textcomp/tc_errors.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Inst = std::tuple<int32_t, int32_t, int32_t>; // x, y (row), class index

// A context with a stream being written into a small growing buffer.
struct Writer {
  // The context works on buf and cap through their addresses, so that growth shows up here; a
  // Writer must therefore stay where it was built while it is in use.
  tctest::State st;
  TC_Context* ctx = nullptr;
  uint8_t* buf = nullptr;
  // Smaller than the 44-byte header, so each test also goes through buffer growth.
  uint32_t cap = 16;
  explicit Writer(int32_t width = 100, int32_t height = 50) {
    EXPECT_EQ(0, TC_CreateContext(st.s, &ctx));
    buf = static_cast<uint8_t*>(tc_rec_malloc(st.s, cap));
    EXPECT_EQ(0, tc_writer_begin(st.s, ctx, &buf, &cap, true, width, height));
  }
  // The buffer is freed apart from the context, which does not own it. The state goes last, as a
  // member destroyed after this body has run.
  ~Writer() {
    tc_rec_free(st.s, buf);
    TC_FreeContext(st.s, &ctx);
  }
  // Exact instances are passed on one by one, tolerant ones are queued for sorting, and the
  // finishing call closes the stream. The first error is returned at once and leaves the stream
  // unfinished. The lists used here have rows that do not decrease.
  int write(bool exact, const std::vector<Inst>& list) {
    for (auto [x, y, i] : list) {
      int rc = exact ? tc_write_exact(st.s, ctx, x, y, i) : tc_queue_instance(st.s, ctx, x, y, i);
      if (rc) return rc;
    }
    return exact ? tc_finish_exact(st.s, ctx) : tc_finish_tolerant(st.s, ctx);
  }
  Bytes stream() const { return Bytes(buf, buf + ctx->used); }
  Bytes body() const { return Bytes(buf + kTcHeaderSize, buf + ctx->used); }
};

std::vector<Inst> decode(const Bytes& s, bool strict = false, int* result = nullptr) {
  std::vector<Inst> out;
  TcStreamReader r;
  int rc = tc_stream_open(&r, s.data(), static_cast<uint32_t>(s.size()), strict);
  int32_t x, y, i;
  // The reader answers 0 for each instance and 1 at the regular end. A caller that expects an
  // error passes result and gets the code; otherwise anything but 1 fails the test.
  while (rc == 0 && (rc = tc_stream_next(&r, &x, &y, &i)) == 0)
    out.emplace_back(x, y, i);
  if (result)
    *result = rc;
  else
    EXPECT_EQ(1, rc);
  return out;
}

TEST(SymbolStream, ByteExamples) {
  // A line opens with its step from the previous row, counted from row -1: row 5 gives 0x06, and
  // row 129 gives 130 as 0x82 0x01, low seven bits first. After that come x and class index for
  // each instance, x being absolute for the first and a step for the next. One zero byte closes
  // the line and another ends the stream.
  struct Case {
    const char* name;
    // Tolerant order turns x values 9 and 3 into 3 and a step of 6. Exact order can step
    // backwards, coded as 15-bit two's complement: -3 is 32765, written as 0xFD 0xFF.
    bool exact;
    std::vector<Inst> instances;
    // A step of zero would read as the end of the line, and 20000 is too long for a signed step.
    // Both close the line and reopen the same row with 0xFF 0xFF and an absolute x: 20000 is 32 +
    // 156 * 128, so 0xA0 0x9C. A class index takes one byte up to 127 and four above: 300 is 44 +
    // 2 * 128, so 0xAC 0x02 0x00 0x00.
    Bytes body;
  } cases[] = {
      {"empty, tolerant", false, {}, {0x00}},
      {"empty, exact", true, {}, {0x00, 0x00}},
      {"one instance at (10, 5)", false, {{10, 5, 0}}, {0x06, 0x0A, 0x00, 0x00, 0x00}},
      {"x 200, class 300, line step 130",
       false,
       {{200, 129, 300}},
       {0x82, 0x01, 0xC8, 0x01, 0xAC, 0x02, 0x00, 0x00, 0x00, 0x00}},
      {"same x twice on a line",
       false,
       {{50, 0, 1}, {50, 0, 2}},
       {0x01, 0x32, 0x01, 0x00, 0xFF, 0xFF, 0x32, 0x02, 0x00, 0x00}},
      {"tolerant lines sorted by x",
       false,
       {{9, 0, 0}, {3, 0, 1}, {4, 2, 2}},
       {0x01, 0x03, 0x01, 0x06, 0x00, 0x00, 0x02, 0x04, 0x02, 0x00, 0x00}},
      {"exact step of -3",
       true,
       {{10, 0, 0}, {7, 0, 1}},
       {0x01, 0x0A, 0x00, 0xFD, 0xFF, 0x01, 0x00, 0x00}},
      {"exact two lines",
       true,
       {{3, 0, 0}, {4, 2, 1}},
       {0x01, 0x03, 0x00, 0x00, 0x02, 0x04, 0x01, 0x00, 0x00}},
      {"exact step beyond the short forms: escape",
       true,
       {{0, 0, 0}, {20000, 0, 1}},
       {0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xA0, 0x9C, 0x01, 0x00, 0x00}},
      {"largest class index",
       true,
       {{1, 0, 0x7FFFFFFF}},
       {0x01, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00}},
      {"longest line step", true, {{0, 16382, 0}}, {0xFF, 0x7F, 0x00, 0x00, 0x00, 0x00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Writer w;
    ASSERT_EQ(0, w.write(c.exact, c.instances));
    EXPECT_EQ(c.body, w.body());
    auto expected = c.instances;
    // Rows are compared first, then x. The sort must be stable because the writer keeps the queued
    // order of instances with equal position, as with classes 1 and 2 at x 50.
    if (!c.exact)
      std::stable_sort(expected.begin(), expected.end(), [](const Inst& a, const Inst& b) {
        return std::make_pair(std::get<1>(a), std::get<0>(a)) <
               std::make_pair(std::get<1>(b), std::get<0>(b));
      });
    EXPECT_EQ(expected, decode(w.stream()));
  }
  // The header: magic, version 2, width, height, zeros.
  Writer w(0x1234, 0x0567);
  ASSERT_EQ(0, w.write(false, {}));
  // Two-byte fields are little-endian, so width 0x1234 appears as 0x34 0x12.
  const Bytes header = {0x34, 0x25, 0x16, 0x07, 0x02, 0x00, 0x34, 0x12, 0x67, 0x05};
  EXPECT_EQ(header, Bytes(w.buf, w.buf + 10));
  // 44 header bytes and the single zero that an empty tolerant stream consists of.
  EXPECT_EQ(45u, w.ctx->used);
  EXPECT_EQ(Bytes(34, 0), Bytes(w.buf + 10, w.buf + 44));
}

TEST(SymbolStream, UnencodableGapsAreRefused) {
  Writer exact;
  // Fourteen bits hold a line step of at most 16383, and this one is 16384.
  EXPECT_EQ(2, exact.write(true, {{0, 0, 0}, {0, 16384, 0}}));
  Writer tolerant;
  // The same step of 16384 arises on the first line, since counting starts at row -1.
  EXPECT_EQ(2, tolerant.write(false, {{0, 16383, 0}}));
  Writer negative;
  EXPECT_EQ(2, negative.write(true, {{-1, 0, 0}}));
}

TEST(SymbolStream, RandomRoundTrips) {
  // The fixed seed makes a failing trial repeatable.
  tctest::Lcg rng(99);
  for (int trial = 0; trial < 40; ++trial) {
    SCOPED_TRACE(trial);
    const bool exact = trial % 2 == 0;
    std::vector<Inst> list;
    int32_t y = rng.below(300);
    const int n = 1 + rng.below(400);
    for (int k = 0; k < n; ++k) {
      // Of ten outcomes, one makes a long jump, three move to the next row and six stay on the
      // line, so that lines get several instances. In exact mode the jump can reach 16383, the
      // longest step that can be coded.
      const int jump = rng.below(10);
      if (jump == 0)
        y += rng.below(exact ? 16383 : 4000) + 1;
      else if (jump < 4)
        y += 1;
      if (y > 32000) y = 32000;
      // Mostly small values, mixed with some up to 32767, the largest x that fits in 15 bits, so
      // that short, long and escaped steps all have a chance to occur.
      const int32_t x = rng.below(4) == 0 ? rng.below(32768) : rng.below(300);
      const int32_t index =
          rng.below(3) == 0 ? static_cast<int32_t>(rng.next() & 0x7FFFFFFF) : rng.below(200);
      list.emplace_back(x, y, index);
    }
    Writer w(32000, 32767);
    ASSERT_EQ(0, w.write(exact, list));
    if (!exact)
      std::stable_sort(list.begin(), list.end(), [](const Inst& a, const Inst& b) {
        return std::make_pair(std::get<1>(a), std::get<0>(a)) <
               std::make_pair(std::get<1>(b), std::get<0>(b));
      });
    const Bytes s = w.stream();
    EXPECT_EQ(list, decode(s));
    uint32_t count = 0;
    ASSERT_EQ(0, TC_CountInstances(s.data(), static_cast<uint32_t>(s.size()), &count));
    EXPECT_EQ(list.size(), count);
    // Every truncation is caught.
    for (size_t len = 0; len < s.size(); len += 1 + len / 8) {
      // Prefixes of 0 to 8 bytes are each tried; after that the stride grows with the length, for
      // example from 80 to 91, to keep long streams affordable.
      EXPECT_EQ(2, TC_CountInstances(s.data(), static_cast<uint32_t>(len), &count)) << len;
    }
  }
}

TEST(SymbolStream, GarbageBodiesNeverOverrun) {
  tctest::Lcg rng(5);
  Writer w;
  ASSERT_EQ(0, w.write(true, {}));
  Bytes header(w.buf, w.buf + kTcHeaderSize);
  for (int trial = 0; trial < 2000; ++trial) {
    Bytes s = header;
    const int n = rng.below(40);
    // At least one byte in four is zero on average, because zeros end lines and streams and purely
    // random bytes would seldom reach those paths.
    for (int k = 0; k < n; ++k)
      s.push_back(static_cast<uint8_t>(rng.below(4) ? rng.next() : 0));
    uint32_t count = 0;
    const int rc = TC_CountInstances(s.data(), static_cast<uint32_t>(s.size()), &count);
    // Random bytes can happen to form a valid stream, so success is allowed as well as refusal.
    EXPECT_TRUE(rc == 0 || rc == 2);
  }
}

// Line steps that add up beyond any page stop the reader before its row counter overflows.
TEST(SymbolStream, EndlessLineStepsAreRefused) {
  Writer w;
  ASSERT_EQ(0, w.write(true, {}));
  Bytes s(w.buf, w.buf + kTcHeaderSize);
  // Each group is a full line: step 16383, x 0, class 0 and the line end. 140000 of them add up to
  // row 2293620000, beyond the int32_t maximum of 2147483647.
  for (int k = 0; k < 140000; ++k)
    s.insert(s.end(), {0xFF, 0x7F, 0x00, 0x00, 0x00});
  uint32_t count = 0;
  EXPECT_EQ(2, TC_CountInstances(s.data(), static_cast<uint32_t>(s.size()), &count));
}

TEST(SymbolStream, HeadersAndVersions) {
  Writer w;
  ASSERT_EQ(0, w.write(true, {{5, 3, 0}}));
  Bytes s = w.stream();
  uint32_t count = 0;
  Bytes bad = s;
  bad[0] = 0x35;
  EXPECT_EQ(2, TC_CountInstances(bad.data(), static_cast<uint32_t>(bad.size()), &count));
  bad = s;
  bad[4] = 3;
  EXPECT_EQ(2, TC_CountInstances(bad.data(), static_cast<uint32_t>(bad.size()), &count));
  // Version 1: a 14-byte header before the same body.
  Bytes v1(s.begin(), s.begin() + 14);
  v1[4] = 1;
  v1.insert(v1.end(), s.begin() + kTcHeaderSize, s.end());
  EXPECT_EQ((std::vector<Inst>{{5, 3, 0}}), decode(v1));
  int rc = 0;
  decode(v1, true, &rc);
  EXPECT_EQ(2, rc); // the rewrite takes version 2 only
  TC_Info info{0};
  TC_MergeEntry map{1, 1, 0, 0, 0};
  // The ample spare room rules out lack of space as the cause of the refusal.
  Bytes out(v1.size() + 256);
  EXPECT_EQ(2, TC_RewriteStream(w.st.s, w.ctx, &map, 1, v1.data(), static_cast<uint32_t>(v1.size()),
                                out.data(), static_cast<uint32_t>(out.size()), &info));
}

TEST(SymbolStream, ReadInstances) {
  Writer w;
  ASSERT_EQ(0, w.write(true, {{10, 5, 1}, {20, 5, 0}}));
  const Bytes s = w.stream();
  TC_SymbolSize sizes[2] = {{3, 4}, {5, 6}};
  void* table[2] = {&sizes[0], &sizes[1]};
  TC_Instance out[2];
  // The fill pattern shows which fields are written: reserved must keep it, while flags must
  // become 0.
  std::memset(out, 0x5A, sizeof out);
  ASSERT_EQ(0, TC_ReadInstances(w.st.s, table, 2, w.ctx, s.data(), static_cast<uint32_t>(s.size()),
                                out, 2));
  EXPECT_EQ(6, out[0].left); // 10 - 5 + 1
  EXPECT_EQ(0, out[0].top);  // 5 - 6 + 1
  EXPECT_EQ(&sizes[1], out[0].symbol);
  EXPECT_EQ(0x5A5A5A5A, out[0].reserved);
  EXPECT_EQ(0, out[0].flags);
  // Class 0 is 3 wide and 4 high, so left is 20 - 3 + 1 and top is 5 - 4 + 1.
  EXPECT_EQ(18, out[1].left);
  EXPECT_EQ(2, out[1].top);
  // One record too few: the first is written, then 2.
  TC_Instance one[1];
  EXPECT_EQ(2, TC_ReadInstances(w.st.s, table, 2, w.ctx, s.data(), static_cast<uint32_t>(s.size()),
                                one, 1));
  EXPECT_EQ(6, one[0].left);
  // An index the table does not hold.
  EXPECT_EQ(2, TC_ReadInstances(w.st.s, table, 1, w.ctx, s.data(), static_cast<uint32_t>(s.size()),
                                out, 2));
  EXPECT_EQ(2, TC_ReadInstances(w.st.s, table, 2, nullptr, s.data(),
                                static_cast<uint32_t>(s.size()), out, 2));
}

// Classes of the given sizes in a fresh (unbound) context, with a tolerant stream of instances.
struct RewriteFixture {
  Writer w{2000, 2000};
  std::vector<std::pair<int, int>> sizes;
  std::vector<Inst> placed; // (left, top, class)
  RewriteFixture(int classes, int instances, uint64_t seed) {
    tctest::Lcg rng(seed);
    for (int i = 0; i < classes; ++i) {
      sizes.emplace_back(1 + rng.below(40), 1 + rng.below(40));
      // Classes are created in order, so the position in sizes is also the class index.
      EXPECT_NE(nullptr, tc_new_class(w.st.s, w.ctx, sizes.back().first, sizes.back().second, 0, 0,
                                      nullptr));
    }
    std::vector<Inst> list;
    int top = 0;
    for (int k = 0; k < instances; ++k) {
      const int c = rng.below(classes);
      top += rng.below(3) == 0 ? rng.below(60) : 0;
      const int left = rng.below(1900);
      // A left and top position is turned into the right and bottom pixel that the stream stores:
      // left 10 with width 7 gives x 16.
      list.emplace_back(left + sizes[c].first - 1, top + sizes[c].second - 1, c);
    }
    // Tops do not decrease, but bottoms can: at top 0, a height of 40 followed by a height of 1
    // gives rows 39 and 0. Sorting by row restores the order; x within a line is left to the
    // tolerant writer.
    std::stable_sort(list.begin(), list.end(),
                     [](const Inst& a, const Inst& b) { return std::get<1>(a) < std::get<1>(b); });
    EXPECT_EQ(0, w.write(false, list));
  }
  // Maps each class to itself with its own size, so a rewrite has nothing to move or renumber.
  std::vector<TC_MergeEntry> identity() const {
    std::vector<TC_MergeEntry> map;
    for (size_t i = 0; i < sizes.size(); ++i)
      map.push_back({static_cast<uint32_t>(sizes[i].first), static_cast<uint32_t>(sizes[i].second),
                     0, 0, static_cast<int32_t>(i)});
    return map;
  }
};

TEST(SymbolStream, IdentityRewriteIsByteIdentical) {
  for (uint64_t seed : {1, 2, 3}) {
    SCOPED_TRACE(seed);
    RewriteFixture f(50, 600, seed);
    const Bytes input = f.w.stream();
    const auto map = f.identity();
    Bytes out(input.size() + 256);
    TC_Info info{0};
    ASSERT_EQ(0, TC_RewriteStream(f.w.st.s, f.w.ctx, map.data(), static_cast<uint32_t>(map.size()),
                                  input.data(), static_cast<uint32_t>(input.size()), out.data(),
                                  static_cast<uint32_t>(out.size()), &info));
    // The output vector is larger than the result, so only the length reported in info is
    // compared.
    EXPECT_EQ(input, Bytes(out.begin(), out.begin() + info.value));
    // In place, in a buffer exactly the stream's size.
    Bytes same = input;
    // Nothing grows under an identity map, so the output may overwrite the input without spare
    // room.
    ASSERT_EQ(0, TC_RewriteStream(f.w.st.s, f.w.ctx, map.data(), static_cast<uint32_t>(map.size()),
                                  same.data(), static_cast<uint32_t>(same.size()), same.data(),
                                  static_cast<uint32_t>(same.size()), &info));
    EXPECT_EQ(input.size(), info.value);
    EXPECT_EQ(input, same);
  }
}

TEST(SymbolStream, RewriteReaddressesAndCentres) {
  // The fixture supplies only the three classes here; its random sizes are replaced below, both in
  // the list and in the class records, to get known widths.
  RewriteFixture f(3, 0, 1);
  f.sizes = {{7, 9}, {7, 9}, {5, 9}};
  // Three classes; instances of 1 and 2 go to class 0.
  TC_Context* ctx = f.w.ctx;
  for (TcClass* c = ctx->list_head; c; c = c->list_next) {
    c->width = f.sizes[c->index].first;
    c->height = f.sizes[c->index].second;
  }
  Writer src(2000, 2000);
  // These are right and bottom pixels: x 16, 36 and 54 with widths 7, 7 and 5 mean lefts of 10, 30
  // and 50.
  ASSERT_EQ(0, src.write(false, {{16, 8, 0}, {36, 8, 1}, {54, 8, 2}}));
  const Bytes input = src.stream();
  // Each entry gives the size of the old class and, as its last field, the new index, here 0 for
  // all three.
  std::vector<TC_MergeEntry> map = {{7, 9, 0, 0, 0}, {7, 9, 0, 0, 0}, {5, 9, 0, 0, 0}};
  Bytes out(input.size() + 256);
  TC_Info info{0};
  ASSERT_EQ(0, TC_RewriteStream(f.w.st.s, ctx, map.data(), 3, input.data(),
                                static_cast<uint32_t>(input.size()), out.data(),
                                static_cast<uint32_t>(out.size()), &info));
  // Dropping the unused tail leaves just the stream. The moved instance then covers pixels 49 to
  // 55, one more on each side than its original 50 to 54.
  out.resize(info.value);
  // The 5-wide instance at left 50 is centred under the 7-wide class: x = 50 + (7 + 5 + 1) / 2 - 1.
  EXPECT_EQ((std::vector<Inst>{{16, 8, 0}, {36, 8, 0}, {55, 8, 0}}), decode(out));
  // Indices outside the map or the classes are refused.
  EXPECT_EQ(2, TC_RewriteStream(f.w.st.s, ctx, map.data(), 2, input.data(),
                                static_cast<uint32_t>(input.size()), out.data(),
                                static_cast<uint32_t>(input.size() + 256), &info));
  // The context has classes 0 to 2, so 3 is the first index without a class.
  map[1].new_index = 3;
  EXPECT_EQ(2, TC_RewriteStream(f.w.st.s, ctx, map.data(), 3, input.data(),
                                static_cast<uint32_t>(input.size()), out.data(),
                                static_cast<uint32_t>(input.size() + 256), &info));
}

TEST(SymbolStream, RewriteReportsTheRoomItNeeds) {
  tctest::State st;
  TC_Context* ctx = nullptr;
  ASSERT_EQ(0, TC_CreateContext(st.s, &ctx));
  // The target index 150 must exist in the context, or the rewrite would be refused for that
  // reason instead.
  for (int i = 0; i < 200; ++i)
    ASSERT_NE(nullptr, tc_new_class(st.s, ctx, 1, 1, 2, 0, nullptr));
  Writer src;
  std::vector<Inst> list;
  for (int k = 0; k < 100; ++k)
    list.emplace_back(k % 90, k / 90, 0);
  ASSERT_EQ(0, src.write(false, list));
  Bytes buffer = src.stream();
  const uint32_t length = static_cast<uint32_t>(buffer.size());
  // Class 0 becomes class 150: every one-byte index becomes four bytes.
  std::vector<TC_MergeEntry> map(200, TC_MergeEntry{1, 1, 0, 0, 150});
  TC_Info info{0};
  Bytes small(length + 255);
  EXPECT_EQ(7, TC_RewriteStream(st.s, ctx, map.data(), 200, buffer.data(), length, small.data(),
                                static_cast<uint32_t>(small.size()), &info));
  // The in-place attempt has no spare byte and must fail without damaging the buffer, since the
  // same bytes are the input of the retry below.
  EXPECT_EQ(7, TC_RewriteStream(st.s, ctx, map.data(), 200, buffer.data(), length, buffer.data(),
                                length, &info));
  // Even on failure the needed size is reported: 100 instances times 3 extra bytes, because 150 is
  // above 127 and takes the four-byte form.
  EXPECT_EQ(length + 300, info.value);
  buffer.resize(info.value);
  // The input length stays the old one while the capacity is the enlarged buffer, and data() is
  // fetched again because resize may have moved the bytes.
  ASSERT_EQ(0, TC_RewriteStream(st.s, ctx, map.data(), 200, buffer.data(), length, buffer.data(),
                                static_cast<uint32_t>(buffer.size()), &info));
  const auto got = decode(Bytes(buffer.begin(), buffer.begin() + info.value));
  ASSERT_EQ(100u, got.size());
  for (const auto& g : got)
    EXPECT_EQ(150, std::get<2>(g));
  // This context was made outside a Writer, so the test frees it itself, before its state goes.
  TC_FreeContext(st.s, &ctx);
}

} // namespace

// Library images and bit blitting: the blits against a per-pixel reference on seeded random
// cases, and the image operations.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "jbig2/err/vek_state.h"
#include "jbig2/image/vek_blat.h"
#include "jbig2/image/vek_image.h"
#include "support/jbig2_support.h"

namespace {

using vtest::VekRecorder;

// Column 0 is the top bit of a row's first word. With wpr 3, column 33 of row 2 is in word 2 * 3 +
// 1 = 7, shifted down by 31 - 1 = 30.
int getPix(const uint32_t* rows, int wpr, int c, int r) {
  return (rows[r * wpr + c / 32] >> (31 - c % 32)) & 1;
}
// Same bit order as getPix. Any nonzero v sets the bit, and the other 31 bits of the word are
// kept.
void setPix(uint32_t* rows, int wpr, int c, int r, int v) {
  uint32_t bit = 1u << (31 - c % 32);
  if (v)
    rows[r * wpr + c / 32] |= bit;
  else
    rows[r * wpr + c / 32] &= ~bit;
}
// The operator is itself a truth table of four bits, indexed by 2 * s + d. A table of 14 (binary
// 1110) gives 0 only for s = 0, d = 0, which is OR. The reference relies on the operator constants
// being numbered this way.
int applyOp(int op, int s, int d) { return (op >> (2 * s + d)) & 1; }

// The reference: every destination bit (spare bits included) inside the clip rectangle and
// under the block takes op(s, d); every other bit is unchanged.
std::vector<uint32_t> reference(const std::vector<uint32_t>& dst, int dwpr, int cx0, int cy0,
                                int cx1, int cy1, const uint32_t* src, int swpr, int sw, int sh,
                                int x, int y, int op) {
  std::vector<uint32_t> out = dst;
  for (int r = 0; r < sh; ++r)
    for (int c = 0; c < sw; ++c) {
      // Each destination pixel is visited at most once, so reading it from out gives the same
      // value as reading it from dst.
      int dc = x + c, dr = y + r;
      // The clip rectangle is half open: cx0 and cy0 are inside, cx1 and cy1 are outside, and
      // equal bounds make it empty.
      if (dc < cx0 || dc >= cx1 || dr < cy0 || dr >= cy1) continue;
      setPix(out.data(), dwpr, dc, dr,
             applyOp(op, getPix(src, swpr, c, r), getPix(out.data(), dwpr, dc, dr)));
    }
  return out;
}

// Fixture for the blit tests and for the image tests further down. It holds a state whose reports
// go to rec, so a test can also assert that nothing was reported.
class VekBlit : public ::testing::Test {
protected:
  void SetUp() override { state = vtest::make_vek_state(&rec); }
  void TearDown() override { Vek_FreeVekState(&state); }
  VekImage* packed(int w, int h) {
    VekImage* im = nullptr;
    EXPECT_EQ(0, VekImage_new(state, VEK_TAG_PACKED, w, h, &im));
    return im;
  }
  static std::vector<uint32_t> words(const VekImage* im) {
    // The count is taken from the stride, not the width, so the copy includes the spare bits at
    // the end of each row and a stray write there shows in a comparison.
    int n = im->header.bytes_per_row / 4 * im->header.height;
    const auto* p = static_cast<const uint32_t*>(im->area[0]);
    return std::vector<uint32_t>(p, p + n);
  }
  static void fillRandom(VekImage* im, std::mt19937& rng) {
    // Sized from the stride like words(), so spare bits become random too.
    int n = im->header.bytes_per_row / 4 * im->header.height;
    auto* p = static_cast<uint32_t*>(im->area[0]);
    for (int i = 0; i < n; ++i)
      p[i] = rng();
  }
  VekRecorder rec;
  Vek_State* state = nullptr;
};

const int kOps[] = {VEK_BLIT_OR, VEK_BLIT_AND, VEK_BLIT_XOR, VEK_BLIT_XNOR, VEK_BLIT_REPLACE};

TEST_F(VekBlit, PackedOpMatchesReferenceOnRandomCases) {
  // The fixed seed makes std::mt19937 give the same sequence on each run, so a failing case can be
  // reproduced.
  std::mt19937 rng(20261227);
  int cases = 0;
  for (int op : kOps) {
    for (int n = 0; n < 2500; ++n) {
      // Widths of 1 to 100 span one to four words per row, with and without a partly used last
      // word.
      const int dw = 1 + rng() % 100, dh = 1 + rng() % 7;
      const int sw = 1 + rng() % 100, sh = 1 + rng() % 6;
      // x runs from -40 to 70 and y from -7 to 8, so the source can hang over any side or miss the
      // destination: at y = -7 a source at most 6 rows high ends above it, and y = 8 is below at
      // most 7 rows.
      const int x = -40 + static_cast<int>(rng() % 111), y = -7 + static_cast<int>(rng() % 16);
      VekImage* dst = packed(dw, dh);
      VekImage* src = packed(sw, sh);
      // Random bits everywhere, spare bits too: none of them may leak or change.
      fillRandom(dst, rng);
      fillRandom(src, rng);
      const int dwpr = dst->header.bytes_per_row / 4, swpr = src->header.bytes_per_row / 4;
      // The expected words must be worked out before the blit, which changes dst in place.
      auto want = reference(words(dst), dwpr, 0, 0, dw, dh, static_cast<uint32_t*>(src->area[0]),
                            swpr, sw, sh, x, y, op);
      ASSERT_EQ(0, VekBlat_blitPackedOp(dst, src, x, y, op));
      ASSERT_EQ(want, words(dst)) << "op " << op << " dst " << dw << "x" << dh << " src " << sw
                                  << "x" << sh << " at " << x << "," << y;
      VekImage_free(dst);
      VekImage_free(src);
      ++cases;
    }
  }
  // Five operators times 2500 cases; fewer would mean that the loops ended early.
  EXPECT_EQ(12500, cases);
  EXPECT_TRUE(rec.reports.empty());
}

TEST_F(VekBlit, ClipOpMatchesReferenceWithClipRectanglesAndWideStrides) {
  std::mt19937 rng(7);
  for (int op : kOps) {
    for (int n = 0; n < 1500; ++n) {
      const int dw = 1 + rng() % 100, dh = 1 + rng() % 7;
      const int sw = 1 + rng() % 100, sh = 1 + rng() % 6;
      // Up to one extra word per destination row and two per source row, so code that derives the
      // stride from the width fails here.
      const int dwpr = VekImage_wordsPerRow(dw) + static_cast<int>(rng() % 2);
      const int swpr = VekImage_wordsPerRow(sw) + static_cast<int>(rng() % 3);
      const int x = -40 + static_cast<int>(rng() % 111), y = -7 + static_cast<int>(rng() % 16);
      // cx0 may equal dw, and cx1 lies between cx0 and dw, so empty rectangles occur. The + 1
      // keeps the modulus at 1 or more even when cx0 is dw.
      const int cx0 = rng() % (dw + 1), cx1 = cx0 + rng() % (dw - cx0 + 1);
      const int cy0 = rng() % (dh + 1), cy1 = cy0 + rng() % (dh - cy0 + 1);
      std::vector<uint32_t> dst(dwpr * dh), src(swpr * sh);
      for (auto& w : dst)
        w = rng();
      for (auto& w : src)
        w = rng();
      // The reference copies the padding words of dst unchanged, so the comparison below also
      // catches writes past the clip rectangle.
      auto want = reference(dst, dwpr, cx0, cy0, cx1, cy1, src.data(), swpr, sw, sh, x, y, op);
      ASSERT_EQ(0, VekBlat_blitBitsClipOp(dst.data(), dwpr, cx0, cy0, cx1, cy1, src.data(), swpr,
                                          sw, sh, x, y, op, state));
      ASSERT_EQ(want, dst) << "op " << op << " clip " << cx0 << "," << cy0 << "-" << cx1 << ","
                           << cy1 << " src " << sw << "x" << sh << " at " << x << "," << y;
    }
  }
}

TEST_F(VekBlit, RowRunPrimitivesTakeAnySourceOffset) {
  std::mt19937 rng(99);
  for (int n = 0; n < 3000; ++n) {
    // Cycling through the table gives each of the five operators 600 of the 3000 cases.
    const int op = kOps[n % 5];
    const int w = 1 + rng() % 100, h = 1 + rng() % 4;
    // Both offsets run from 0 to 69, past two whole words, so the source bits may have to move
    // left, right or not at all to line up with the destination.
    const int sx = rng() % 70, x = rng() % 70;
    // The + 31 rounds up to whole words: sx = 69 and w = 100 need 169 bits, and (169 + 31) / 32 =
    // 6 words. The source gets no spare word, the destination sometimes one.
    const int swpr = (sx + w + 31) / 32, dwpr = (x + w + 31) / 32 + static_cast<int>(rng() % 2);
    std::vector<uint32_t> dst(dwpr * h), src(swpr * h);
    for (auto& v : dst)
      v = rng();
    for (auto& v : src)
      v = rng();
    // No clip test is needed in this reference, because the destination was sized to hold x + w
    // columns and h rows.
    std::vector<uint32_t> want = dst;
    for (int i = 0; i < h; ++i)
      for (int j = 0; j < w; ++j)
        setPix(
            want.data(), dwpr, x + j, i,
            applyOp(op, getPix(src.data(), swpr, sx + j, i), getPix(want.data(), dwpr, x + j, i)));
    // The five row-run functions share this signature, so one call below can serve them all. They
    // take no clip rectangle; the caller has to keep the run inside both buffers.
    typedef int (*Run)(uint32_t*, int32_t, const uint32_t*, int32_t, int32_t, int32_t, int32_t,
                       int32_t, int32_t, Vek_State*);
    // The last branch takes whatever is left, which is REPLACE only as long as kOps holds these
    // five operators.
    Run run = op == VEK_BLIT_OR     ? VekBlat_blitBitsClipLR
              : op == VEK_BLIT_AND  ? VekBlat_blitBitsClipLRAND
              : op == VEK_BLIT_XOR  ? VekBlat_blitBitsClipLRXOR
              : op == VEK_BLIT_XNOR ? VekBlat_blitBitsClipLRXNOR
                                    : VekBlat_blitBitsClipLRREPLACE;
    ASSERT_EQ(0, run(dst.data(), dwpr, src.data(), swpr, sx, w, h, x, 0, state));
    ASSERT_EQ(want, dst) << "op " << op << " sx " << sx << " x " << x << " w " << w;
  }
}

TEST_F(VekBlit, EdgeCases) {
  // A source of width 10 at x = 28 touches two words per row and only columns 28 to 37.
  VekImage* dst = packed(64, 2);
  VekImage* src = packed(10, 2);
  VekBlat_setAll(src);
  ASSERT_EQ(0, VekBlat_blitPackedOp(dst, src, 28, 0, VEK_BLIT_OR));
  for (int r = 0; r < 2; ++r) {
    // Columns 28 to 31 are the low four bits of the first word; columns 32 to 37 are the top six
    // bits of the second, hence 0xFC000000.
    EXPECT_EQ(0x0000000Fu, VekImage_packedRow(dst, r)[0]);
    EXPECT_EQ(0xFC000000u, VekImage_packedRow(dst, r)[1]);
  }
  // x = -5: source columns 5 and on land at column 0 and on.
  VekImage* d2 = packed(20, 1);
  VekImage* s2 = packed(10, 1);
  VekImage_packedRow(s2, 0)[0] = 0x04000000u; // column 5 only
  ASSERT_EQ(0, VekBlat_blitPackedOp(d2, s2, -5, 0, VEK_BLIT_REPLACE));
  // Column 5 was bit 31 - 5 = 26 in the source. Moved by -5 it becomes column 0, the top bit, and
  // REPLACE clears the rest of the covered columns.
  EXPECT_EQ(0x80000000u, VekImage_packedRow(d2, 0)[0]);
  // Wholly outside: nothing happens, even for an undefined operator.
  EXPECT_EQ(0, VekBlat_blitPackedOp(d2, s2, 20, 0, 3));
  // These placements miss by exactly one step: x = 20 is the first column past d2, x = -10 puts
  // the last source column at -1, and y = 1 is the row after the only one.
  EXPECT_EQ(0, VekBlat_blitPackedOp(d2, s2, -10, 0, 3));
  EXPECT_EQ(0, VekBlat_blitPackedOp(d2, s2, 0, 1, 3));
  EXPECT_EQ(0, VekBlat_blitPackedOp(d2, s2, INT32_MIN, INT32_MIN, VEK_BLIT_OR));
  // INT32_MAX plus the source width of 10 does not fit in 32 bits, so a right edge computed that
  // way would wrap round and could seem to overlap.
  EXPECT_EQ(0, VekBlat_blitPackedOp(d2, s2, INT32_MAX, 0, VEK_BLIT_XOR));
  EXPECT_EQ(0x80000000u, VekImage_packedRow(d2, 0)[0]);
  EXPECT_TRUE(rec.reports.empty());
  // Intersecting with an undefined operator: 10006 "bad blitop", destination unchanged.
  EXPECT_EQ(10006, VekBlat_blitPackedOp(d2, s2, 0, 0, 3));
  EXPECT_EQ(0x80000000u, VekImage_packedRow(d2, 0)[0]);
  // The list was empty just before, so this one report belongs to the undefined operator.
  ASSERT_EQ(1u, rec.reports.size());
  EXPECT_EQ("bad blitop", rec.reports[0].message);
  // The clip variant ignores undefined operators silently.
  EXPECT_EQ(0, VekBlat_blitBitsClipOp(VekImage_packedRow(d2, 0), 1, 0, 0, 20, 1,
                                      VekImage_packedRow(s2, 0), 1, 10, 1, 0, 0, 5, state));
  EXPECT_EQ(1u, rec.reports.size());
  // XNOR requires the state: an assertion failure without one (written to stderr), no change.
  EXPECT_EQ(10003,
            VekBlat_blitBitsClipLRXNOR(VekImage_packedRow(d2, 0), 1, VekImage_packedRow(s2, 0), 1,
                                       0, 10, 1, 0, 0, nullptr));
  EXPECT_EQ(0x80000000u, VekImage_packedRow(d2, 0)[0]);
  for (VekImage* im : {dst, src, d2, s2})
    VekImage_free(im);
}

TEST_F(VekBlit, OperatorsOnUniformSources) {
  std::mt19937 rng(3);
  VekImage* zero = packed(40, 3);
  VekImage* ones = packed(40, 3);
  VekBlat_setAll(ones);
  VekImage* dst = packed(70, 6);
  fillRandom(dst, rng);
  auto before = words(dst);
  // Three words per row is the stride of dst: 70 columns round up to 96 bits. The lambda is not
  // valid for the narrower sources.
  auto at = [&](const std::vector<uint32_t>& w, int c, int r) { return getPix(w.data(), 3, c, r); };
  // AND with ones gives back d, so the image must not change at all.
  ASSERT_EQ(0, VekBlat_blitPackedOp(dst, ones, 13, 2, VEK_BLIT_AND));
  EXPECT_EQ(before, words(dst));
  // XNOR with a zero source gives NOT d, so the covered block is inverted.
  ASSERT_EQ(0, VekBlat_blitPackedOp(dst, zero, 13, 2, VEK_BLIT_XNOR));
  auto inverted = words(dst);
  // This acts on the inverted image, yet only the outside can be compared with before: inside,
  // REPLACE ignores the old value and writes zeros.
  ASSERT_EQ(0, VekBlat_blitPackedOp(dst, zero, 13, 2, VEK_BLIT_REPLACE));
  auto cleared = words(dst);
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 96; ++c) {
      // The 40 by 3 block at (13, 2) covers columns 13 to 52 and rows 2 to 4. The loop runs to
      // column 95 to include the 26 spare bits.
      bool inside = r >= 2 && r < 5 && c >= 13 && c < 53;
      EXPECT_EQ(inside ? 1 - at(before, c, r) : at(before, c, r), at(inverted, c, r));
      EXPECT_EQ(inside ? 0 : at(before, c, r), at(cleared, c, r));
    }
  for (VekImage* im : {zero, ones, dst})
    VekImage_free(im);
}

TEST_F(VekBlit, SetAllKeepsSpareBitsZero) {
  VekImage* a = packed(33, 2);
  VekImage* b = packed(32, 2);
  EXPECT_EQ(8, a->header.bytes_per_row);
  EXPECT_EQ(4, b->header.bytes_per_row);
  VekBlat_setAll(a);
  VekBlat_setAll(b);
  for (int r = 0; r < 2; ++r) {
    EXPECT_EQ(0xFFFFFFFFu, VekImage_packedRow(a, r)[0]);
    // Column 32 is the top bit of the second word; the 31 bits below it lie beyond the width and
    // must stay clear. The 32-wide image has no second word.
    EXPECT_EQ(0x80000000u, VekImage_packedRow(a, r)[1]);
    EXPECT_EQ(0xFFFFFFFFu, VekImage_packedRow(b, r)[0]);
  }
  VekImage_free(a);
  VekImage_free(b);
}

// --- Images ---------------------------------------------------------------------------------

TEST_F(VekBlit, CreateTagsAndSizes) {
  // Bytes per element, indexed by tag. Entry 0 is only a filler, as the loop starts at tag 1.
  const size_t sizes[] = {0, 1, 4, 3, 8, 1, 4, 8, 2, 12};
  for (uint16_t tag = 1; tag <= 9; ++tag) {
    VekImage* im = nullptr;
    // Five columns and three rows, numbered from column 2 and row 7, so the valid elements run
    // from (2, 7) to (6, 9).
    ASSERT_EQ(0, VekImage_newOffset(state, tag, 5, 3, 2, 7, &im));
    EXPECT_EQ(tag, im->header.tag);
    // The same 4 is expected for each of these tags, although their element sizes differ, so this
    // field cannot serve as their row stride.
    EXPECT_EQ(4, im->header.bytes_per_row);
    void** area = nullptr;
    size_t el = 0;
    ASSERT_EQ(0, getAreaAndSize(im, &im->header, &area, &el, state));
    EXPECT_EQ(sizes[tag], el);
    // Zero-filled, and element (c, r) in numbered coordinates lies in the buffer.
    auto* first = static_cast<unsigned char*>(VekImage_element(im, 2, 7));
    auto* last = static_cast<unsigned char*>(VekImage_element(im, 6, 9));
    EXPECT_EQ(first, im->area[0]);
    // Two full rows of five and four more elements make index 14, the last of 15, which shows that
    // element rows follow each other without padding.
    EXPECT_EQ(static_cast<size_t>(last - first), (2 * 5 + 4) * el);
    for (size_t k = 0; k < 15 * el; ++k)
      EXPECT_EQ(0, first[k]);
    EXPECT_EQ(0, VekImage_free(im));
  }
  // A pointer that is never dereferenced. It must survive the failing calls below, as a failed
  // creation may not write its out parameter.
  VekImage* im = reinterpret_cast<VekImage*>(uintptr_t{8});
  EXPECT_EQ(10004, VekImage_new(state, 10, 5, 5, &im));
  // Tags 0 and 10 are the neighbours of the valid range 1 to 9 tested above.
  EXPECT_EQ(10004, VekImage_new(state, 0, 5, 5, &im));
  EXPECT_EQ(reinterpret_cast<VekImage*>(uintptr_t{8}), im);
  EXPECT_TRUE(rec.has_code(10004));
  // Sizes that overflow or exceed the budget fail with 10005, never a wild allocation.
  for (auto wh :
       {std::pair{INT32_MAX, INT32_MAX}, std::pair{1 << 20, 1 << 20}, std::pair{INT32_MAX, 5}})
    EXPECT_EQ(10005, VekImage_new(state, VEK_TAG_PACKED, wh.first, wh.second, &im));
  EXPECT_EQ(10005, VekImage_new(state, 9, INT32_MAX, INT32_MAX, &im));
  // A negative width is refused as a bad argument with code 2, apart from the 10005 used for sizes
  // that are too large.
  EXPECT_EQ(2, VekImage_new(state, VEK_TAG_PACKED, -1, 5, &im));
  EXPECT_EQ(reinterpret_cast<VekImage*>(uintptr_t{8}), im);
  // Empty images are valid and release cleanly.
  ASSERT_EQ(0, VekImage_new(state, VEK_TAG_PACKED, 0, 0, &im));
  VekImage* other = packed(10, 3);
  // The empty image is tried as destination and then as source; both count as no overlap and
  // return 0.
  EXPECT_EQ(0, VekBlat_blitPackedOp(im, other, 0, 0, VEK_BLIT_OR));
  EXPECT_EQ(0, VekBlat_blitPackedOp(other, im, 0, 0, VEK_BLIT_OR));
  VekImage_free(im);
  VekImage_free(other);
  // getAreaAndSize refuses tag 100 and NULL arguments.
  VekImage* p = packed(3, 3);
  void** area = nullptr;
  size_t el = 0;
  // Packed pixels are single bits, so there is no element size in bytes to return.
  EXPECT_EQ(10006, getAreaAndSize(p, &p->header, &area, &el, state));
  EXPECT_TRUE(rec.has_message("bad image tag"));
  EXPECT_EQ(10003, getAreaAndSize(p, &p->header, nullptr, &el, state));
  EXPECT_TRUE(rec.has_message("(areaPtr != (void ***)NULL) assertion failed"));
  VekImage_free(p);
}

TEST_F(VekBlit, UnfilledTagAndWrap) {
  VekImage* im = nullptr;
  ASSERT_EQ(0, VekImage_new(state, VEK_TAG_PACKED | VEK_TAG_UNFILLED, 40, 2, &im));
  // The unfilled flag only affects creation and is not kept in the header. The pixels are not
  // looked at here, because their content is not defined.
  EXPECT_EQ(VEK_TAG_PACKED, im->header.tag);
  VekImage_free(im);

  // Three rows of four words, while 40 columns need only two, so each row ends in two words that
  // belong to the buffer but not to the image.
  uint32_t buffer[3 * 4] = {};
  VekImage* w = nullptr;
  ASSERT_EQ(0, VekImage_wrap(state, buffer, 40, 3, 4, &w));
  EXPECT_EQ(16, w->header.bytes_per_row);
  EXPECT_EQ(buffer + 8, VekImage_packedRow(w, 2));
  VekBlat_setAll(w);
  EXPECT_EQ(0xFFFFFFFFu, buffer[8]);
  // Columns 32 to 39 are the top eight bits of the second word. The third word is padding, which
  // setAll must leave at zero.
  EXPECT_EQ(0xFF000000u, buffer[9]);
  EXPECT_EQ(0u, buffer[10]);
  // A duplicate takes the minimal stride and the same pixels.
  VekImage* copy = nullptr;
  ASSERT_EQ(0, VekImage_dup_(w, 1, &copy));
  EXPECT_EQ(8, copy->header.bytes_per_row);
  // Rows have to be compared one by one, as the strides differ: 8 bytes in the copy, 16 in the
  // wrapped buffer.
  for (int r = 0; r < 3; ++r)
    EXPECT_EQ(0, std::memcmp(VekImage_packedRow(copy, r), VekImage_packedRow(w, r), 8));
  VekImage_free(copy);
  uint32_t* back = nullptr;
  // The buffer is on this test's stack, so w is given up through unwrap, which hands the buffer
  // back, and not through VekImage_free.
  EXPECT_EQ(0, VekImage_unwrap(w, &back));
  EXPECT_EQ(buffer, back);
  // A stride too short for the width is refused.
  EXPECT_EQ(2, VekImage_wrap(state, buffer, 40, 3, 1, &w));
}

TEST_F(VekBlit, DuplicateElementsAndComments) {
  VekImage* im = nullptr;
  // Tag 6 has 4-byte elements, and offsets of 1 make rows and columns count from 1. The value r *
  // 10 + c names its own position, so 34 below can only be column 4 of row 3.
  ASSERT_EQ(0, VekImage_newOffset(state, 6, 4, 3, 1, 1, &im));
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 4; ++c)
      *static_cast<int32_t*>(VekImage_element(im, c, r)) = r * 10 + c;
  ASSERT_EQ(0, VekImage_unp_SetComment_(im, "hello"));
  VekImage* copy = nullptr;
  ASSERT_EQ(0, VekImage_dup_(im, 1, &copy));
  EXPECT_STREQ("hello", copy->header.comment);
  // The copy needs its own comment string, since both images are freed separately at the end.
  EXPECT_NE(im->header.comment, copy->header.comment);
  EXPECT_EQ(1, copy->header.row_offset);
  EXPECT_EQ(1, copy->header.col_offset);
  EXPECT_EQ(34, *static_cast<int32_t*>(VekImage_element(copy, 4, 3)));
  VekImage* bare = nullptr;
  // With 0 as the second argument the duplicate is made without the comment.
  ASSERT_EQ(0, VekImage_dup_(im, 0, &bare));
  EXPECT_EQ(nullptr, bare->header.comment);
  ASSERT_EQ(0, VekImage_unp_SetComment_(im, nullptr));
  EXPECT_EQ(nullptr, im->header.comment);
  for (VekImage* i : {im, copy, bare})
    VekImage_free(i);
}

} // namespace

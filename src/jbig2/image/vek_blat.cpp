// Word-level bit blitting with the five combination operators.
#include "jbig2/image/vek_blat.h"

#include <algorithm>

#include "jbig2/err/vek_state.h"
#include "jbig2/image/vek_image.h"

// The run primitives combine a rectangle of packed bits into destination rows one 32-bit word at a
// time, with the leftmost pixel in the most significant bit. A blit arrives either as images or as
// raw row pointers, is clipped to the overlap of source and destination, and then reaches runRows,
// which does the bit work for all five operators. The operator is a template argument there, so
// its choice is made once per blit and not once per word. The primitives do no clipping of their
// own, so their callers must pass a rectangle that lies inside both buffers. No state is kept
// between calls.
#define VEK_FILE "jbig2/image/vek_blat"

// The index is the operator number and the value is the truth-table code, so entry 1 gives 8 for
// AND. Callers of the blit functions pass the value, not the index.
const int VekBlat_combinationOps[5] = {VEK_BLIT_OR, VEK_BLIT_AND, VEK_BLIT_XOR, VEK_BLIT_XNOR,
                                       VEK_BLIT_REPLACE};

namespace {

enum class Op { Or, And, Xor, Xnor, Replace };

// The combination works on 32 pixels at once; bits that must not change are masked by the caller
// afterwards. Replace has no test of its own and takes the final return.
template <Op op> inline uint32_t apply(uint32_t d, uint32_t s) {
  if constexpr (op == Op::Or) return d | s;
  if constexpr (op == Op::And) return d & s;
  if constexpr (op == Op::Xor) return d ^ s;
  if constexpr (op == Op::Xnor) return d ^ ~s;
  return s;
}

// The row run shared by every operator. Source bits are brought into destination alignment
// with one shift pair per word; the two end words are masked so that destination bits outside
// the run, and source bits outside [sx, sx + w) (spare bits included), never take part. Only the
// source words that hold bits of the run are read.
template <Op op>
void runRows(uint32_t* dst, int32_t dst_wpr, const uint32_t* src, int32_t src_wpr, int32_t sx,
             int32_t w, int32_t h, int32_t x, int32_t y) {
  // Empty runs end here, and negative positions too, because the shifts and masks below assume bit
  // offsets of 0 or more.
  if (w <= 0 || h <= 0 || x < 0 || y < 0 || sx < 0) return;
  // The end column is held in 64 bits because x + w can exceed the int32_t range.
  const int64_t x_end = static_cast<int64_t>(x) + w;
  const int64_t dw0 = x >> 5;
  const int dbit = x & 31;
  // Counts the destination words touched, including partial ones. With x = 30 and w = 5 the run
  // ends before column 35, so words 0 and 1 are touched, first_mask is 0x00000003 and last_mask is
  // 0xE0000000.
  const int64_t nwords = ((x_end - 1) >> 5) - dw0 + 1;
  uint32_t first_mask = 0xFFFFFFFFu >> dbit;
  // A run ending on a word boundary needs the full mask; the general formula would shift by 32,
  // which is undefined.
  const uint32_t last_mask = (x_end & 31) ? 0xFFFFFFFFu << (32 - (x_end & 31)) : 0xFFFFFFFFu;
  // A run inside one word has both its ends there, and the loop uses only first_mask for word 0.
  // With x = 4 and w = 8 the merged mask is 0x0FF00000.
  if (nwords == 1) first_mask &= last_mask;
  const int64_t sw0 = sx >> 5;
  const int64_t sw1 = (static_cast<int64_t>(sx) + w - 1) >> 5;
  const int sbit = sx & 31;
  // The right shift that moves source bit sbit to destination bit dbit, modulo 32. For sx = 5 and
  // x = 10 it is 5; for sx = 10 and x = 5 it is 27, which amounts to a left shift by 5 across a
  // word pair.
  const int s = (dbit - sbit) & 31;

  for (int32_t i = 0; i < h; ++i) {
    const uint32_t* srow = src + static_cast<int64_t>(i) * src_wpr;
    uint32_t* drow = dst + (static_cast<int64_t>(y) + i) * dst_wpr + dw0;
    int64_t j = sw0;
    auto load = [&]() -> uint32_t {
      // The last destination word may need only leftover bits of prev. Past sw1 a zero stands in,
      // so nothing is read beyond the run's last source word.
      uint32_t v = j <= sw1 ? srow[j] : 0;
      ++j;
      return v;
    };
    // When the source bit lies further right than the destination bit, the first output word
    // already needs bits from two source words, so one is loaded ahead. Otherwise the first output
    // word starts with zeros, which first_mask hides.
    uint32_t prev = (s != 0 && dbit < sbit) ? load() : 0;
    for (int64_t k = 0; k < nwords; ++k) {
      uint32_t v;
      // Equal alignment needs its own case, since prev << (32 - s) would shift by 32.
      if (s == 0) {
        v = load();
      } else {
        uint32_t cur = load();
        v = (prev << (32 - s)) | (cur >> s);
        prev = cur;
      }
      const uint32_t m = k == 0 ? first_mask : (k == nwords - 1 ? last_mask : 0xFFFFFFFFu);
      const uint32_t d = drow[k];
      // The mask is applied to the result and not to the source: a zeroed source bit would still
      // clear the destination under And or Replace and flip it under Xnor.
      drow[k] = (d & ~m) | (apply<op>(d, v) & m);
    }
  }
}

// All five primitives share this signature, so one call site can serve each operator, even though
// four of them ignore the state.
typedef int (*RunFn)(uint32_t*, int32_t, const uint32_t*, int32_t, int32_t, int32_t, int32_t,
                     int32_t, int32_t, Vek_State*);

// An undefined code gives nullptr, and the callers differ on it: VekBlat_blitBitsClipOp returns 0
// quietly, while VekBlat_blitPackedOp reports an error.
RunFn runFor(int op) {
  switch (op) {
  case VEK_BLIT_OR:
    return VekBlat_blitBitsClipLR;
  case VEK_BLIT_AND:
    return VekBlat_blitBitsClipLRAND;
  case VEK_BLIT_XOR:
    return VekBlat_blitBitsClipLRXOR;
  case VEK_BLIT_XNOR:
    return VekBlat_blitBitsClipLRXNOR;
  case VEK_BLIT_REPLACE:
    return VekBlat_blitBitsClipLRREPLACE;
  default:
    return nullptr;
  }
}

} // namespace

int VekBlat_blitBitsClipLR(uint32_t* dst, int32_t dst_wpr, const uint32_t* src, int32_t src_wpr,
                           int32_t sx, int32_t w, int32_t h, int32_t x, int32_t y, Vek_State*) {
  runRows<Op::Or>(dst, dst_wpr, src, src_wpr, sx, w, h, x, y);
  return 0;
}

int VekBlat_blitBitsClipLRAND(uint32_t* dst, int32_t dst_wpr, const uint32_t* src, int32_t src_wpr,
                              int32_t sx, int32_t w, int32_t h, int32_t x, int32_t y, Vek_State*) {
  runRows<Op::And>(dst, dst_wpr, src, src_wpr, sx, w, h, x, y);
  return 0;
}

int VekBlat_blitBitsClipLRXOR(uint32_t* dst, int32_t dst_wpr, const uint32_t* src, int32_t src_wpr,
                              int32_t sx, int32_t w, int32_t h, int32_t x, int32_t y, Vek_State*) {
  runRows<Op::Xor>(dst, dst_wpr, src, src_wpr, sx, w, h, x, y);
  return 0;
}

int VekBlat_blitBitsClipLRXNOR(uint32_t* dst, int32_t dst_wpr, const uint32_t* src, int32_t src_wpr,
                               int32_t sx, int32_t w, int32_t h, int32_t x, int32_t y,
                               Vek_State* vek_state) {
  // This is the one primitive that checks its state argument; the other four leave it unnamed.
  VEK_ASSERT(vek_state, "VekBlat_blitBitsClipLRXNOR", vek_state);
  runRows<Op::Xnor>(dst, dst_wpr, src, src_wpr, sx, w, h, x, y);
  return 0;
}

int VekBlat_blitBitsClipLRREPLACE(uint32_t* dst, int32_t dst_wpr, const uint32_t* src,
                                  int32_t src_wpr, int32_t sx, int32_t w, int32_t h, int32_t x,
                                  int32_t y, Vek_State*) {
  runRows<Op::Replace>(dst, dst_wpr, src, src_wpr, sx, w, h, x, y);
  return 0;
}

// Despite the name, x need not be a multiple of 32; runRows shifts as needed. The source is always
// taken from its column 0.
void VekBlat_blitBitsAligned(uint32_t* dst, int32_t dst_wpr, const uint32_t* src, int32_t src_wpr,
                             int32_t width, int32_t height, int32_t x, int32_t y) {
  // Whole source words are shifted in; the run's masks keep the source's spare bits and the
  // destination words beyond the block out of it.
  runRows<Op::Or>(dst, dst_wpr, src, src_wpr, 0, width, height, x, y);
}

int VekBlat_blitBitsClipOp(uint32_t* dst, int32_t dst_wpr, int32_t x0, int32_t y0, int32_t x1,
                           int32_t y1, const uint32_t* src, int32_t src_wpr, int32_t src_width,
                           int32_t src_height, int32_t x, int32_t y, int op, Vek_State* vek_state) {
  RunFn run = runFor(op);
  if (run == nullptr) return 0;
  // Nothing lies left of column 0 or above row 0 of the destination rows.
  const int64_t cx0 = std::max<int64_t>(x0, 0);
  const int64_t cy0 = std::max<int64_t>(y0, 0);
  const int64_t sw = src_width;
  const int64_t sh = src_height;
  // A block wholly inside the clip rectangle skips the clipping arithmetic. The sums are 64-bit
  // because sw and sh are, so a large x or y cannot wrap.
  if (op == VEK_BLIT_OR && x >= cx0 && y >= cy0 && x + sw <= x1 && y + sh <= y1) {
    if (sw > 0 && sh > 0)
      VekBlat_blitBitsAligned(dst, dst_wpr, src, src_wpr, src_width, src_height, x, y);
    return 0;
  }
  // The overlap is expressed in source columns. With x = -5, a 20-pixel source and a clip range of
  // 0 to 10, sx0 is 5 and sx1 is 15, so 10 pixels land at destination column 0.
  const int64_t sx0 = std::max<int64_t>(cx0 - x, 0);
  const int64_t sx1 = std::min<int64_t>(sw, static_cast<int64_t>(x1) - x);
  if (sx0 >= sx1) return 0;
  const int64_t sy0 = std::max<int64_t>(cy0 - y, 0);
  const int64_t sy1 = std::min<int64_t>(sh, static_cast<int64_t>(y1) - y);
  if (sy0 >= sy1) return 0;
  // Skipped rows are taken off by moving the source pointer, but skipped columns go in as sx0,
  // since they need not end on a word boundary.
  return run(dst, dst_wpr, src + sy0 * src_wpr, src_wpr, static_cast<int32_t>(sx0),
             static_cast<int32_t>(sx1 - sx0), static_cast<int32_t>(sy1 - sy0),
             static_cast<int32_t>(x + sx0), static_cast<int32_t>(y + sy0), vek_state);
}

int VekBlat_blitBitsClip(uint32_t* dst, int32_t dst_wpr, int32_t x0, int32_t y0, int32_t x1,
                         int32_t y1, const uint32_t* src, int32_t src_wpr, int32_t src_width,
                         int32_t src_height, int32_t x, int32_t y, Vek_State* vek_state) {
  return VekBlat_blitBitsClipOp(dst, dst_wpr, x0, y0, x1, y1, src, src_wpr, src_width, src_height,
                                x, y, VEK_BLIT_OR, vek_state);
}

int VekBlat_blitPacked(VekImage* dst, const VekImage* src, int32_t x, int32_t y) {
  return VekBlat_blitPackedOp(dst, src, x, y, VEK_BLIT_OR);
}

int VekBlat_blitPackedOp(VekImage* dst, const VekImage* src, int32_t x, int32_t y, int op) {
  static const char kFunc[] = "VekBlat_blitPackedOp";
  // The state comes from whichever image exists, so the null checks below have one to work with
  // even when dst is null.
  Vek_State* state = dst ? dst->header.state : (src ? src->header.state : nullptr);
  VEK_ASSERT(state, kFunc, dst != NULL);
  VEK_ASSERT(state, kFunc, src != NULL);
  VEK_ASSERT(state, kFunc, dst->header.tag == VEK_TAG_PACKED);
  VEK_ASSERT(state, kFunc, src->header.tag == VEK_TAG_PACKED);
  const int64_t dw = dst->header.width;
  const int64_t dh = dst->header.height;
  const int64_t sw = src->header.width;
  const int64_t sh = src->header.height;
  // x is widened before it is negated, because the negative of INT32_MIN does not fit in 32 bits.
  const int64_t sx0 = std::max<int64_t>(-static_cast<int64_t>(x), 0);
  const int64_t sx1 = std::min<int64_t>(sw, dw - x);
  const int64_t sy0 = std::max<int64_t>(-static_cast<int64_t>(y), 0);
  const int64_t sy1 = std::min<int64_t>(sh, dh - y);
  // This test precedes the operator lookup, so an undefined operator on a block that misses dst
  // still returns 0.
  if (sx0 >= sx1 || sy0 >= sy1) return 0;
  // The runs step in 32-bit words from a single base pointer, so the image rows must lie at a
  // constant distance of bytes_per_row.
  const int32_t dst_wpr = dst->header.bytes_per_row / 4;
  const int32_t src_wpr = src->header.bytes_per_row / 4;
  auto* drows = static_cast<uint32_t*>(dst->area[0]);
  // OR passes the unclipped position on, and the clipping is done again there, which gives it the
  // whole-block shortcut.
  if (op == VEK_BLIT_OR) {
    return VekBlat_blitBitsClip(drows, dst_wpr, 0, 0, dst->header.width, dst->header.height,
                                static_cast<const uint32_t*>(src->area[0]), src_wpr,
                                src->header.width, src->header.height, x, y, state);
  }
  RunFn run = runFor(op);
  if (run == nullptr) return VEK_REPORT_MSG(state, kFunc, VEK_ERR_CONSISTENCY, "bad blitop");
  // The source starts at its first visible row, while the destination keeps row 0 as base and gets
  // its row through y + sy0.
  return run(drows, dst_wpr, static_cast<const uint32_t*>(src->area[sy0]), src_wpr,
             static_cast<int32_t>(sx0), static_cast<int32_t>(sx1 - sx0),
             static_cast<int32_t>(sy1 - sy0), static_cast<int32_t>(x + sx0),
             static_cast<int32_t>(y + sy0), state);
}

int VekBlat_setAll(VekImage* image) {
  // A missing image or one of another type is left alone and still counts as success.
  if (image == nullptr || image->header.tag != VEK_TAG_PACKED) return 0;
  const int32_t width = image->header.width;
  if (width <= 0) return 0;
  const int32_t full = width / 32;
  const int32_t rem = width % 32;
  for (int32_t i = 0; i < image->header.height; ++i) {
    auto* row = static_cast<uint32_t*>(image->area[i]);
    for (int32_t k = 0; k < full; ++k)
      row[k] = 0xFFFFFFFFu;
    // Only pixel bits of the last partial word become 1 and its spare bits become 0. Width 40
    // gives one full word and then 0xFF000000.
    if (rem > 0) row[full] = 0xFFFFFFFFu << (32 - rem);
  }
  return 0;
}

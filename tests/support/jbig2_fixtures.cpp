/*
 * Assembles JBIG2 streams by hand and decodes them again through the library. SegmentStream puts
 * segment headers around data, and the coding functions make that data: they turn the neighbours
 * of a pixel into a context number and pass it with the pixel to the MQ encoder in a Run, or hand
 * a whole bitmap to g4Encode. Halftone planes and pattern bitmaps go through the same two coders.
 * Separately, a set of counting allocators enforces a memory budget through variables shared by
 * the whole file, which make_budget_state resets.
 */
#include "support/jbig2_fixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "jbig2/encode/mq_coder.h"
#include "jbig2/g4/g4_compress.h"
#include "jbig2/image/vek_image.h"
#include "jbig2/jbig2/jb2_generic_coder.h"
#include "jbig2/jbig2/jb2_page.h"
#include "support/support.h"

namespace vtest {

// Most significant byte first, as JBIG2 stores numbers: 0x01020304 goes out as 01 02 03 04.
void put_u32(Bytes& out, uint32_t v) {
  for (int i = 3; i >= 0; --i)
    out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put_u16(Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
void put_region_info(Bytes& out, uint32_t w, uint32_t h, uint32_t x, uint32_t y, uint8_t op) {
  put_u32(out, w);
  put_u32(out, h);
  put_u32(out, x);
  put_u32(out, y);
  out.push_back(op);
}

uint32_t SegmentStream::add(uint8_t type, const Bytes& data,
                            const std::vector<uint32_t>& referred) {
  const uint32_t number = next++;
  put_u32(bytes, number);
  // Bit 6 of the type byte has to stay clear: it would announce a four-byte page number, and one
  // byte is written below.
  bytes.push_back(type);
  // Up to four referred segments, retention flags 0; numbers of one byte (fewer than 257).
  bytes.push_back(static_cast<uint8_t>(referred.size() << 5));
  for (uint32_t r : referred)
    bytes.push_back(static_cast<uint8_t>(r));
  bytes.push_back(1); // page
  put_u32(bytes, static_cast<uint32_t>(data.size()));
  bytes.insert(bytes.end(), data.begin(), data.end());
  // With next starting at 0, ends[n] is the stream's size up to and including segment n.
  ends.push_back(bytes.size());
  return number;
}

uint32_t SegmentStream::page_info(uint32_t width, uint32_t height, uint8_t flags) {
  Bytes d;
  put_u32(d, width);
  put_u32(d, height);
  // The two zeros are the x and y resolution, 0 meaning unknown. The final 16-bit zero says that
  // the page is not striped.
  put_u32(d, 0);
  put_u32(d, 0);
  d.push_back(flags);
  put_u16(d, 0);
  return add(48, d);
}

Bytes SegmentStream::embedded() {
  // The end-of-page segment (type 49) goes into a copy, so this stream can still grow and be
  // exported again.
  SegmentStream copy = *this;
  copy.add(49, {});
  return copy.bytes;
}

Bytes SegmentStream::file() {
  SegmentStream copy = *this;
  copy.add(49, {});
  // The eight-byte file signature, then flags 0x01: sequential organisation with a known page
  // count, which follows as 1.
  Bytes out = {0x97, 'J', 'B', '2', '\r', '\n', 0x1A, '\n', 0x01};
  put_u32(out, 1);
  out.insert(out.end(), copy.bytes.begin(), copy.bytes.end());
  // The end-of-file segment (type 51) is written by hand because add() would assign it to page 1,
  // while it belongs to page 0.
  put_u32(out, copy.next);
  out.push_back(51);
  out.push_back(0);
  out.push_back(0);
  put_u32(out, 0);
  return out;
}

namespace {

int collect(uint8_t byte, void* user) {
  static_cast<Bytes*>(user)->push_back(byte);
  return 1;
}

// Pixels outside the bitmap count as 0, the value JBIG2 gives them in templates. The coordinates
// are 64-bit so that a large refinement offset cannot overflow before the range test.
int pix(const PackedBitmap& b, int64_t x, int64_t y) {
  if (x < 0 || y < 0 || x >= b.width || y >= b.height) return 0;
  return b.get(static_cast<int>(x), static_cast<int>(y));
}

// One MQ coding run with its adaptive contexts. The encoder is given the address of out, so a Run
// must stay where it was constructed: in a copy, bytes would still go to the first object.
struct Run {
  Bytes out;
  MqEncoder enc;
  std::vector<MqContext> cx;
  Run(Vek_State* state, size_t contexts) : cx(contexts, 0) { mqeInit(&enc, collect, &out, state); }
  void code(uint32_t ctx, int bit) { EXPECT_TRUE(mqeEncode(&enc, &cx[ctx], bit)); }
  // The flush sends the encoder's last bytes through collect into out, so it has to come before
  // the copy and end the run.
  Bytes finish() {
    EXPECT_TRUE(mqeFlush(&enc));
    return out;
  }
};

// Generic coding of one bitmap in a run: templates 0 to 3 with the given AT pixels, TPGDON off.
void genericInto(Run& run, const PackedBitmap& b, int t, const int (*at)[2],
                 const std::vector<uint8_t>* skip = nullptr) {
  for (int y = 0; y < b.height; ++y)
    for (int x = 0; x < b.width; ++x) {
      // A skipped pixel is not coded, yet it still serves as a neighbour for later pixels, so its
      // value must match what a decoder assumes.
      if (skip != nullptr && (*skip)[static_cast<size_t>(y) * b.width + x]) continue;
      uint32_t ctx = 0;
      auto P = [&](int dx, int dy) { return static_cast<uint32_t>(pix(b, x + dx, y + dy)); };
      if (t == 0) {
        // Bit 0 is the pixel to the left, and the numbers rise leftwards along a row and then into
        // the rows above. With just the left and the upper neighbour black, ctx is 1 | 1 << 7 =
        // 129.
        ctx = P(-1, 0) | P(-2, 0) << 1 | P(-3, 0) << 2 | P(-4, 0) << 3 |
              P(at[0][0], at[0][1]) << 4 | P(2, -1) << 5 | P(1, -1) << 6 | P(0, -1) << 7 |
              P(-1, -1) << 8 | P(-2, -1) << 9 | P(at[1][0], at[1][1]) << 10 |
              P(at[2][0], at[2][1]) << 11 | P(1, -2) << 12 | P(0, -2) << 13 | P(-1, -2) << 14 |
              P(at[3][0], at[3][1]) << 15;
      } else if (t == 1) {
        ctx = P(-1, 0) | P(-2, 0) << 1 | P(-3, 0) << 2 | P(at[0][0], at[0][1]) << 3 |
              P(2, -1) << 4 | P(1, -1) << 5 | P(0, -1) << 6 | P(-1, -1) << 7 | P(-2, -1) << 8 |
              P(2, -2) << 9 | P(1, -2) << 10 | P(0, -2) << 11 | P(-1, -2) << 12;
      } else if (t == 2) {
        ctx = P(-1, 0) | P(-2, 0) << 1 | P(at[0][0], at[0][1]) << 2 | P(1, -1) << 3 |
              P(0, -1) << 4 | P(-1, -1) << 5 | P(-2, -1) << 6 | P(1, -2) << 7 | P(0, -2) << 8 |
              P(-1, -2) << 9;
      } else {
        ctx = P(-1, 0) | P(-2, 0) << 1 | P(-3, 0) << 2 | P(-4, 0) << 3 |
              P(at[0][0], at[0][1]) << 4 | P(1, -1) << 5 | P(0, -1) << 6 | P(-1, -1) << 7 |
              P(-2, -1) << 8 | P(-3, -1) << 9;
      }
      run.code(ctx, pix(b, x, y));
    }
}

// Two to the number of context bits in templates 0 to 3: 16, 13, 10 and 10.
const uint32_t kContexts[4] = {65536, 8192, 1024, 1024};

} // namespace

Bytes generic_mq(Vek_State* state, const PackedBitmap& bitmap, int t) {
  // Templates 1 to 3 read just the first pair; the pairs left out are zero and unused.
  static const int nominal[4][4][2] = {
      {{3, -1}, {-3, -1}, {2, -2}, {-2, -2}}, {{3, -1}}, {{2, -1}}, {{2, -1}}};
  Run run(state, kContexts[t]);
  genericInto(run, bitmap, t, nominal[t]);
  return run.finish();
}

Bytes mmr_code(Vek_State* state, const PackedBitmap& bitmap, bool end_of_block) {
  VekImage* image = image_of(state, bitmap);
  EXPECT_NE(nullptr, image);
  // One byte per pixel plus 64 is the room offered. length carries that size in and the code's
  // size out, and the resize below cuts the rest off.
  Bytes out(static_cast<size_t>(bitmap.width) * bitmap.height + 64);
  uint64_t length = out.size();
  EXPECT_EQ(0, g4Encode(VekImage_packedRow(image, 0), bitmap.width, bitmap.height,
                        image->header.bytes_per_row / 4, out.data(), &length, end_of_block, state));
  VekImage_free(image);
  out.resize(length);
  return out;
}

Bytes refinement_mq(Vek_State* state, const PackedBitmap& b, const PackedBitmap& r,
                    const RefinementParams& p) {
  // Template 0 forms 13-bit contexts and template 1 forms 10-bit ones.
  Run run(state, p.gr_template == 0 ? 8192 : 1024);
  // Whether the row before was typical; 0 ahead of the first row, and 0 throughout when tpgron is
  // off.
  int ltp = 0;
  for (int y = 0; y < b.height; ++y) {
    // Reads the reference shifted by the offset: with p.dx = 2, the pixel at x = 5 looks at column
    // 3 of the reference.
    auto R = [&](int x, int dx, int dy) {
      return static_cast<uint32_t>(pix(r, int64_t{x} - p.dx + dx, int64_t{y} - p.dy + dy));
    };
    auto C = [&](int x, int dx, int dy) { return static_cast<uint32_t>(pix(b, x + dx, y + dy)); };
    // True when the nine reference pixels around x agree, with their common value in *value. A sum
    // of 4 gives false, 9 gives true with value 1.
    auto uniform = [&](int x, int* value) {
      int ones = 0;
      for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i)
          ones += static_cast<int>(R(x, i, j));
      *value = ones == 9 ? 1 : 0;
      return ones == 0 || ones == 9;
    };
    if (p.tpgron) {
      // A row is typical when every pixel with a uniform neighbourhood equals its value.
      bool typical = true;
      for (int x = 0; x < b.width && typical; ++x) {
        int v = 0;
        if (uniform(x, &v) && pix(b, x, y) != v) typical = false;
      }
      // What is coded is the change against the previous row: rows that are typical, typical, not
      // typical give 1, 0, 1.
      const int sltp = (typical ? 1 : 0) ^ ltp;
      // The flag shares a context with ordinary pixels, the one where just the central reference
      // pixel is set: bit 4 in template 0, bit 2 in template 1. Reordering the context bits below
      // would break this match.
      run.code(p.gr_template == 0 ? 0x10 : 0x04, sltp);
      ltp = typical ? 1 : 0;
    }
    for (int x = 0; x < b.width; ++x) {
      int v = 0;
      // In a typical row the decoder takes such pixels from the reference, so coding them would
      // put it out of step.
      if (ltp && uniform(x, &v)) continue;
      uint32_t ctx;
      if (p.gr_template == 0) {
        // The first AT pixel lies in the bitmap being coded, so it may use just rows above or
        // pixels to the left, which a decoder already has. At (-1, -1) it is read; at (1, 0) it
        // counts as 0. The second one reads the reference and has no such limit.
        const bool at1 = p.at[1] < 0 || (p.at[1] == 0 && p.at[0] < 0);
        ctx = C(x, -1, 0) << 12 | C(x, 1, -1) << 11 | C(x, 0, -1) << 10 |
              (at1 ? C(x, p.at[0], p.at[1]) : 0) << 9 | R(x, 1, 1) << 8 | R(x, 0, 1) << 7 |
              R(x, -1, 1) << 6 | R(x, 1, 0) << 5 | R(x, 0, 0) << 4 | R(x, -1, 0) << 3 |
              R(x, 1, -1) << 2 | R(x, 0, -1) << 1 | R(x, p.at[2], p.at[3]);
      } else {
        ctx = C(x, -1, 0) << 9 | C(x, 1, -1) << 8 | C(x, 0, -1) << 7 | C(x, -1, -1) << 6 |
              R(x, 1, 1) << 5 | R(x, 0, 1) << 4 | R(x, 1, 0) << 3 | R(x, 0, 0) << 2 |
              R(x, -1, 0) << 1 | R(x, 0, -1);
      }
      run.code(ctx, pix(b, x, y));
    }
  }
  return run.finish();
}

Bytes halftone_planes(Vek_State* state, const std::vector<uint16_t>& values, int hgw, int hgh,
                      int bits, bool mmr, int t, const std::vector<uint8_t>* skip) {
  static const int at[4][4][2] = {
      {{3, -1}, {-3, -1}, {2, -2}, {-2, -2}}, {{3, -1}}, {{2, -1}}, {{2, -1}}};
  // One run serves all the planes, so the contexts learned in one plane carry over to the next.
  Run run(state, kContexts[t]);
  Bytes out;
  // The highest plane comes first, because a decoder needs plane j + 1 to undo the Gray code of
  // plane j.
  for (int j = bits - 1; j >= 0; --j) {
    PackedBitmap plane = make_bitmap(hgw, hgh);
    for (int y = 0; y < hgh; ++y)
      for (int x = 0; x < hgw; ++x) {
        const size_t i = static_cast<size_t>(y) * hgw + x;
        const uint16_t v = skip != nullptr && (*skip)[i] ? 0 : values[i];
        // Plane j holds bit j XOR bit j + 1. With 3 bits the value 6 (110) gives 1, 0, 1 from the
        // top plane down. Values must be below 1 << bits, or a higher bit would leak into the top
        // plane.
        if ((((v >> j) ^ (v >> (j + 1))) & 1) != 0) plane.set(x, y);
      }
    if (mmr) {
      const Bytes code = mmr_code(state, plane, true);
      out.insert(out.end(), code.begin(), code.end());
    } else {
      genericInto(run, plane, t, at[t], skip);
    }
  }
  // Without planes the result is empty; finish() is not called, so no flush bytes appear.
  if (bits == 0) return {};
  return mmr ? out : run.finish();
}

Bytes pattern_collective(Vek_State* state, const PackedBitmap& collective, int pattern_width,
                         bool mmr, int t) {
  if (mmr) return mmr_code(state, collective, false);
  // The first AT pixel is one pattern width to the left, the same spot in the neighbouring
  // pattern: (-8, 0) for patterns 8 wide.
  const int at[4][2] = {{-pattern_width, 0}, {-3, -1}, {2, -2}, {-2, -2}};
  Run run(state, kContexts[t]);
  genericInto(run, collective, t, at);
  return run.finish();
}

namespace {

// These count the requested sizes, without the headers.
uint64_t g_budget = 0, g_in_use = 0, g_peak = 0;
constexpr size_t kHeader = 16; // the block's size, keeping the payload aligned

void* budgetMalloc(uint64_t size) {
  // The budget itself may be filled: with 60 of 100 bytes in use, 40 more succeed and 41 are
  // refused. Testing size alone first stops a huge request before it enters the sum.
  if (size > g_budget || g_in_use + size > g_budget) return nullptr;
  auto* p = static_cast<uint8_t*>(std::malloc(size + kHeader));
  if (p == nullptr) return nullptr;
  std::memcpy(p, &size, sizeof size);
  g_in_use += size;
  if (g_in_use > g_peak) g_peak = g_in_use;
  return p + kHeader;
}
// Takes just blocks from these allocators, since the size is read from the 16 bytes ahead of the
// payload.
void budgetFree(void* block) {
  if (block == nullptr) return;
  auto* p = static_cast<uint8_t*>(block) - kHeader;
  uint64_t size = 0;
  std::memcpy(&size, p, sizeof size);
  g_in_use -= size;
  std::free(p);
}
void* budgetCalloc(uint64_t count, uint64_t size) {
  // Dividing avoids an overflow in count * size; a zero size skips the division.
  if (size != 0 && count > g_budget / size) return nullptr;
  void* p = budgetMalloc(count * size);
  if (p != nullptr) std::memset(p, 0, count * size);
  return p;
}
// Old and new block are held together during the copy, so growing from 40 to 60 bytes needs a
// budget of 100 and raises the peak accordingly. On failure the old block stays valid and counted.
void* budgetRealloc(void* block, uint64_t size) {
  if (block == nullptr) return budgetMalloc(size);
  uint64_t old = 0;
  std::memcpy(&old, static_cast<uint8_t*>(block) - kHeader, sizeof old);
  void* p = budgetMalloc(size);
  if (p == nullptr) return nullptr;
  std::memcpy(p, block, old < size ? old : size);
  budgetFree(block);
  return p;
}

} // namespace

// Free an earlier budget state first: its blocks, if released after this reset, would be
// subtracted from the new counts.
Vek_State* make_budget_state(VekRecorder* recorder, uint64_t budget) {
  g_budget = budget;
  g_in_use = 0;
  g_peak = 0;
  static const Vek_Allocators kAllocators = {budgetMalloc, budgetFree, budgetCalloc, budgetRealloc};
  Vek_State* state = nullptr;
  const int rc = Vek_InitVekState(&state, &kAllocators, nullptr, recorder,
                                  recorder ? vek_record_callback : nullptr, 0, 0);
  return rc == 0 ? state : nullptr;
}

uint64_t budget_in_use() { return g_in_use; }
uint64_t budget_peak() { return g_peak; }

// A page that is handed back is converted and freed whatever *rc says; without one the result is a
// 0 x 0 bitmap.
PackedBitmap our_page(Vek_State* state, const Bytes& stream, int* rc) {
  VekImage* page = nullptr;
  *rc = jb2DecodePage(state, stream.data(), stream.size(), &page);
  PackedBitmap b;
  if (page != nullptr) {
    b = bitmap_of(page);
    VekImage_free(page);
  }
  return b;
}

} // namespace vtest

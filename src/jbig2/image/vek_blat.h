// Bit blitting of packed bilevel rows: combine a source block into a destination with the
// JBIG2 combination operators, clipped to the destination, and set an image to all 1s.
#pragma once

#include <cstdint>

struct Vek_State;
struct VekImage;

// Operator codes: the truth table of the operator (result for source s and destination d is
// bit 2 * s + d of the code).
enum : int {
  VEK_BLIT_OR = 14,
  VEK_BLIT_AND = 8,
  VEK_BLIT_XOR = 6,
  VEK_BLIT_XNOR = 9,
  VEK_BLIT_REPLACE = 12,
};

// The operator codes of the region combination operators 0 to 4 (OR, AND, XOR, XNOR, REPLACE).
extern const int VekBlat_combinationOps[5];

// Combines src into dst with its top-left pixel at column x, row y of dst, clipped to dst.
// An undefined operator with an intersecting block reports 10006 ("bad blitop").
int VekBlat_blitPackedOp(VekImage* dst, const VekImage* src, int32_t x, int32_t y, int op);
int VekBlat_blitPacked(VekImage* dst, const VekImage* src, int32_t x, int32_t y);
int VekBlat_setAll(VekImage* image);

// Combine a source block (first row, stride in words, width, height) into destination rows,
// clipped to x0 <= column < x1, y0 <= row < y1 of the destination. VekBlat_blitBitsClipOp
// ignores undefined operator codes.
int VekBlat_blitBitsClip(uint32_t* dst, int32_t dst_wpr, int32_t x0, int32_t y0, int32_t x1,
                         int32_t y1, const uint32_t* src, int32_t src_wpr, int32_t src_width,
                         int32_t src_height, int32_t x, int32_t y, Vek_State* vek_state);
int VekBlat_blitBitsClipOp(uint32_t* dst, int32_t dst_wpr, int32_t x0, int32_t y0, int32_t x1,
                           int32_t y1, const uint32_t* src, int32_t src_wpr, int32_t src_width,
                           int32_t src_height, int32_t x, int32_t y, int op, Vek_State* vek_state);

// Row-run primitives (already clipped by the caller): for i < h, j < w, destination pixel
// (x + j, y + i) := op(source pixel sx + j of source row i, destination pixel).
int VekBlat_blitBitsClipLR(uint32_t* dst, int32_t dst_wpr, const uint32_t* src, int32_t src_wpr,
                           int32_t sx, int32_t w, int32_t h, int32_t x, int32_t y,
                           Vek_State* vek_state);
int VekBlat_blitBitsClipLRAND(uint32_t* dst, int32_t dst_wpr, const uint32_t* src, int32_t src_wpr,
                              int32_t sx, int32_t w, int32_t h, int32_t x, int32_t y,
                              Vek_State* vek_state);
int VekBlat_blitBitsClipLRXOR(uint32_t* dst, int32_t dst_wpr, const uint32_t* src, int32_t src_wpr,
                              int32_t sx, int32_t w, int32_t h, int32_t x, int32_t y,
                              Vek_State* vek_state);
int VekBlat_blitBitsClipLRXNOR(uint32_t* dst, int32_t dst_wpr, const uint32_t* src, int32_t src_wpr,
                               int32_t sx, int32_t w, int32_t h, int32_t x, int32_t y,
                               Vek_State* vek_state);
int VekBlat_blitBitsClipLRREPLACE(uint32_t* dst, int32_t dst_wpr, const uint32_t* src,
                                  int32_t src_wpr, int32_t sx, int32_t w, int32_t h, int32_t x,
                                  int32_t y, Vek_State* vek_state);

// OR of a block that lies wholly inside the destination's clip rectangle.
void VekBlat_blitBitsAligned(uint32_t* dst, int32_t dst_wpr, const uint32_t* src, int32_t src_wpr,
                             int32_t width, int32_t height, int32_t x, int32_t y);

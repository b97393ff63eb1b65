// Small JBIG2 encoders for test fixtures: segment streams assembled byte by byte, refinement
// bitmaps and halftone planes coded over the library's MQ and MMR encoders, so that the decoders
// can be checked against streams that no encoder of the library writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/jbig2_support.h"

namespace vtest {

using Bytes = std::vector<uint8_t>;

void put_u32(Bytes& out, uint32_t v);
void put_u16(Bytes& out, uint16_t v);
// The 17-byte region segment information field.
void put_region_info(Bytes& out, uint32_t w, uint32_t h, uint32_t x, uint32_t y, uint8_t op);

// A stream of segments for page 1, numbered in the order added.
struct SegmentStream {
  Bytes bytes;
  uint32_t next = 0;
  std::vector<size_t> ends; // the offset after each segment
  // Adds a segment; returns its number.
  uint32_t add(uint8_t type, const Bytes& data, const std::vector<uint32_t>& referred = {});
  // Page information: flags as the segment holds them (bit 2 default pixel, bits 3-4 default
  // operator, bit 5 auxiliary buffers, bit 6 operator overridden).
  uint32_t page_info(uint32_t width, uint32_t height, uint8_t flags);
  // The stream with end of page, as embedded data, or as a sequential file with end of file.
  Bytes embedded();
  Bytes file();
};

// A generic region's coded data (template 0, nominal AT pixels, MQ) of a bitmap.
Bytes generic_mq(Vek_State* state, const PackedBitmap& bitmap, int gb_template = 0);
// A bitmap's MMR code (with the end-of-block code when asked).
Bytes mmr_code(Vek_State* state, const PackedBitmap& bitmap, bool end_of_block);

// Refinement coding of bitmap against reference (reference pixel (x - dx, y - dy) under
// (x, y)); at holds AT x1, y1, x2, y2 for template 0. Appends to an MQ run when enc_bytes
// is the run's output and flush is false.
struct RefinementParams {
  int gr_template = 0;
  int at[4] = {-1, -1, -1, -1};
  bool tpgron = false;
  int dx = 0, dy = 0;
};
Bytes refinement_mq(Vek_State* state, const PackedBitmap& bitmap, const PackedBitmap& reference,
                    const RefinementParams& params);

// Gray-scale values (0 to count - 1 of hgw x hgh cells, row by row) coded as Gray-code bit planes
// of the halftone region procedure: MQ with a template (AT pixels as the region fixes them) or
// MMR (each plane with its end-of-block code).
// Cells whose skip entry is 1 are not coded (MQ only).
Bytes halftone_planes(Vek_State* state, const std::vector<uint16_t>& values, int hgw, int hgh,
                      int bits, bool mmr, int htemplate,
                      const std::vector<uint8_t>* skip = nullptr);
// A pattern dictionary's collective bitmap, MQ-coded with the dictionary's AT pixels, or MMR.
Bytes pattern_collective(Vek_State* state, const PackedBitmap& collective, int pattern_width,
                         bool mmr, int hdtemplate);

// A library state whose allocators refuse to hold more than budget bytes at a time (one such
// state at a time), with the recorder as callback; freed with Vek_FreeVekState.
Vek_State* make_budget_state(VekRecorder* recorder, uint64_t budget);
// Bytes the budget state's allocators hold now, and the most they held at once.
uint64_t budget_in_use();
uint64_t budget_peak();

// Our decoding of a stream; *rc receives the status.
PackedBitmap our_page(Vek_State* state, const Bytes& stream, int* rc);

} // namespace vtest

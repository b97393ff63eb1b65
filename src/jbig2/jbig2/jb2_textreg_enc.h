// The text region encoder: decides transposition, reference corner, strip size, S offset and
// instance order from the instances, then codes strips of instances with the MQ coder or with
// Huffman tables (standard or tuned, tuned ones written as tables segments first).
#pragma once

#include <cstdint>

#include "jbig2/jbig2/jb2_types.h"

typedef int (*Jb2InstancesCallback)(Jb2Instance* const* ordered, int32_t n, void* user);

// Decisions of one region.
struct Jb2TextDecision {
  uint8_t transposed;
  uint8_t ref_corner; // 0 bottom-left, 1 top-left
  int32_t log_strips; // 0 to 3
  int32_t ds_offset;  // -16 to 15
  int32_t s0;         // initial strip in strip units
};

// Writes the text region of segment->part.text_region. referred: the records of the segment's
// referred list (same length and order); their symbol dictionaries number the symbols. The
// form is chosen by the file's parameters (tr_mq). keep_order codes the caller's order.
int jb2EncodeSymRegion(Jb2File* file, Jb2Segment* segment, Jb2Segment* const* referred,
                       Jb2InstancesCallback callback, void* user, uint8_t keep_order);

// The decisions alone (used by the tests): order receives n instance pointers (state's
// malloc, caller frees).
int decideSREncodingBasic(const Jb2EncodeParams* params, const Jb2Segment* segment,
                          uint8_t keep_order, Jb2TextDecision* out, Jb2Instance*** order,
                          Vek_State* state);

// Floor of v / 2^k for any sign.
inline int32_t jb2FloorShift(int32_t v, int32_t k) { return v >> k; }

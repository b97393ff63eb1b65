// Generic region segments in the encoding direction, and the bitmap coder that every
// arithmetic-coded bitmap of the encoder goes through.
#pragma once

#include <cstdint>

#include "jbig2/encode/mq_coder.h"
#include "jbig2/jbig2/jb2_types.h"

// Writes one generic region segment. The caller sets type (36, 38 or 39), page, region
// information, the generic region part and the image; the writer numbers the segment.
int jb2EncodeGenRegion(Jb2File* file, Jb2Segment* segment);
// The AT bytes after the flags byte: four pairs for template 0, one pair otherwise.
int jb2EncodeABParams(Jb2File* file, Jb2DataSink* sink, const Jb2GenericCoding* params);
// Codes a caller's packed bitmap (height rows of words_per_row words); contexts NULL: a zeroed
// array is used for this call.
int jb2ArithEncodeImage(const uint32_t* bitmap, int32_t width, int32_t height,
                        int32_t words_per_row, const Jb2GenericCoding* params, MqContext* contexts,
                        Jb2File* file, MqEncoder* enc);
// MMR-codes a caller's packed bitmap into output; *length holds the capacity on entry and the
// bytes produced on return. 7 (not reported) when the code does not fit.
int jb2MMREncode(const uint32_t* pixels, int32_t width, int32_t height, int32_t words_per_row,
                 uint8_t* output, uint64_t* length, uint8_t end_of_block, Vek_State* state);
// MMR-codes a bitmap into the sink through a buffer that grows until the code fits.
int jb2MMREncodeDS(Jb2File* file, Jb2DataSink* sink, const uint32_t* pixels, int32_t width,
                   int32_t height, int32_t words_per_row, uint8_t end_of_block);
// Codes a packed image with the template of params; a template above 3 codes nothing.
int jb2ArithEncodeImagePacked(const VekImage* image, const Jb2GenericCoding* params,
                              MqContext* contexts, MqEncoder* enc, Vek_State* state);

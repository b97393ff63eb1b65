// Pattern dictionary and halftone region segments in the decoding direction: a dictionary of
// equal-sized patterns from one collective bitmap, and a grid of pattern indices (the gray-scale
// image, coded as bit planes) drawn by placing the indexed pattern at each grid point.
#pragma once

#include <cstdint>

#include "jbig2/jbig2/jb2_types.h"

// Decode-table entry for type 16.
int jb2DecodeHTDict(Jb2File* file, Jb2DataSource* source, Jb2Segment* segment);
// Decode-table entry for types 20, 22 and 23; the one referred segment is the dictionary.
int jb2DecodeHTReg(Jb2File* file, Jb2DataSource* source, Jb2Segment* segment,
                   Jb2Segment** referred);
// Decodes the gray-scale image of hgw x hgh cells from hbpp bit planes into the segment.
int decodePlanes(Jb2File* file, Jb2DataSource* source, uint64_t mmr_length, uint8_t hmmr,
                 uint8_t htemplate, uint8_t enable_skip, uint32_t hbpp, uint32_t hgw, uint32_t hgh,
                 uint32_t hpw, uint32_t hph, Jb2Segment* segment);
// Draws the region into its own image, once.
int jb2RenderHTReg(Jb2File* file, Jb2Segment* segment);
// Combines the region into the page at its position with its combination operator.
int jb2RenderHTRegIntoPage(Jb2File* file, Jb2Segment* segment, VekImage* page);
int jb2FreeHTDict(Jb2Segment* segment, Vek_State* state);
int jb2FreeHTReg(Jb2Segment* segment, Vek_State* state);

// Copies columns x to x + width - 1 of height rows of a packed image into a zero-filled buffer
// of height rows of words_per_row words.
void copySubBitmap(uint32_t* out, int32_t words_per_row, const VekImage* image, int64_t x,
                   int32_t width, int32_t height);

// Generic refinement region segments in the decoding direction, and the refinement decoding
// procedure used by the symbol dictionary and text region decoders: a bitmap decoded in the
// context of its own pixels and those of a reference bitmap.
#pragma once

#include <cstdint>

#include "jbig2/encode/mq_coder.h"
#include "jbig2/jbig2/jb2_types.h"

// Decode-table entry for types 40, 42 and 43: reads the parameters and keeps the coded data.
int jb2DecodeGenRefReg(Jb2File* file, Jb2DataSource* source, Jb2Segment* segment,
                       Jb2Segment** referred);
// Draws the region into its own image (once), drawing the refined regions of its chain first.
int jb2RenderGenRefReg(Jb2File* file, Jb2Segment* segment);
// Draws the region into the page; a region without a reference refines the page under it.
int jb2RenderGenRefRegIntoPage(Jb2File* file, Jb2Segment* segment, VekImage* page);
int jb2FreeGenRefReg(Jb2Segment* segment, Vek_State* state);

// Reads the AT bytes of template 0 (two pairs) into params and adds their count to *count.
int jb2DecodeRABParams(Jb2File* file, Jb2DataSource* source, Jb2RefinementCoding* params,
                       uint64_t* count);
// Template 0 with any AT pixels, or template 1 with all AT values 0.
bool checkRABParams(const Jb2RefinementCoding* params);
uint32_t jb2GenRefRegNumContexts(const Jb2RefinementCoding* params);

// Decodes one refined bitmap into a caller's zero-filled buffer against the caller's reference
// buffer, the reference's pixel (x - dx, y - dy) lying under pixel (x, y). contexts NULL: a
// zeroed array is used for this call.
int jb2ArithDecodeRefinement(uint32_t* bits, int32_t width, int32_t height, int32_t words_per_row,
                             const uint32_t* reference, int32_t reference_width,
                             int32_t reference_height, int32_t reference_words_per_row, int64_t dx,
                             int64_t dy, const Jb2RefinementCoding* params, MqContext* contexts,
                             Jb2File* file, MqDecoder* dec);
int jb2ArithDecodeRefinementPacked(VekImage* image, const VekImage* reference, int64_t dx,
                                   int64_t dy, const Jb2RefinementCoding* params,
                                   MqContext* contexts, MqDecoder* dec);
// The two template decoders.
int arithDecodeRefinementT13(VekImage* image, const VekImage* reference, int64_t dx, int64_t dy,
                             const Jb2RefinementCoding* params, MqContext* contexts,
                             MqDecoder* dec);
int arithDecodeRefinementT10(VekImage* image, const VekImage* reference, int64_t dx, int64_t dy,
                             const Jb2RefinementCoding* params, MqContext* contexts,
                             MqDecoder* dec);

// Generic region segments in the decoding direction, and the generic region decoding
// procedure used by the other region and dictionary decoders.
#pragma once

#include <cstdint>

#include "jbig2/encode/mq_coder.h"
#include "jbig2/jbig2/jb2_types.h"

struct Jb2TemplateAT;

// Reads the data part of a generic region segment; the coded data is kept in the record.
int jb2DecodeGenReg(Jb2File* file, Jb2DataSource* source, Jb2Segment* segment);
// Draws the region into its own image, once.
int jb2RenderGenReg(Jb2File* file, Jb2Segment* segment);
// Combines the region into the page image at its position with its combination operator.
int jb2RenderGenRegIntoPage(Jb2File* file, Jb2Segment* segment, VekImage* page);
// Frees the coded data.
int jb2FreeGenReg(Jb2Segment* segment, Vek_State* state);

// MMR-coded bitmaps: min(height, last_row + 1) rows, each row's black pixels ORed into the
// destination from column first_column on and stopping after last_column. The memory form
// subtracts the bytes consumed from *count (also after a failure); the source form reads exactly
// count bytes and fails when they are not all used.
int jb2MMRDecodeImageMemory(uint32_t* bits, int32_t width, int32_t height, int32_t words_per_row,
                            int32_t first_column, int32_t last_column, int32_t last_row,
                            const uint8_t* data, uint64_t* count, Vek_State* state);
int jb2MMRDecodeImage(uint32_t* bits, int32_t width, int32_t height, int32_t words_per_row,
                      int32_t first_column, int32_t last_column, int32_t last_row, Jb2File* file,
                      Jb2DataSource* source, uint64_t count);

// Reads the AT bytes after a generic flags byte into params and adds their count to *count.
int jb2DecodeABParams(Jb2File* file, Jb2DataSource* source, Jb2GenericCoding* params,
                      uint64_t* count);
// Template 0 to 3, every used AT pixel before the current pixel, unused pairs (0, 0).
bool checkABParams(const Jb2GenericCoding* params);
uint32_t jb2GenRegNumContexts(const Jb2GenericCoding* params);

// Decodes one bitmap into a caller's zero-filled buffer of height rows of words_per_row words;
// contexts NULL: a zeroed array is used for this call. The MQ decoder is the caller's.
int jb2ArithDecodeImage(uint32_t* bits, int32_t width, int32_t height, int32_t words_per_row,
                        const Jb2GenericCoding* params, MqContext* contexts, Jb2File* file,
                        MqDecoder* dec);
// Decodes height rows of a zero-filled packed image; skip (same size) may be NULL.
int jb2ArithDecodeImagePacked(VekImage* image, const Jb2GenericCoding* params, MqContext* contexts,
                              MqDecoder* dec, const VekImage* skip);
// The same with AT offsets beyond the range of a coding block (pattern dictionaries).
int jb2ArithDecodeImagePackedAT(VekImage* image, uint8_t gb_template, uint8_t tpgdon,
                                const Jb2TemplateAT* at, MqContext* contexts, MqDecoder* dec,
                                const VekImage* skip);

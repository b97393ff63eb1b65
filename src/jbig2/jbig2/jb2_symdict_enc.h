// The symbol dictionary encoder: symbols sorted into height classes, height and width deltas,
// bitmaps coded one by one (MQ form) or as a collective bitmap per class (Huffman form, MMR or
// uncompressed), every symbol exported.
#pragma once

#include <cstdint>

#include "jbig2/jbig2/jb2_types.h"

// Called with the sorted symbol pointers before anything is written; nonzero stops the writer.
typedef int (*Jb2SymbolsCallback)(Jb2Symbol* const* sorted, int32_t n, void* user);

// Writes the symbol dictionary of segment->part.symbol_dict. inputs: input_count symbol
// dictionary records that the dictionary refers to (their symbols come first in the numbering;
// the caller has put their numbers into the referred list). The form is chosen by the file's
// parameters (sd_mq). With rewrite the caller's array is rewritten in the dictionary's order,
// which is the order of the symbol IDs.
int jb2EncodeSymDict(Jb2File* file, Jb2Segment* segment, Jb2Segment* const* inputs,
                     int32_t input_count, Jb2SymbolsCallback callback, void* user, uint8_t rewrite);

// Sort order: height, then width, then position in the caller's array.
bool compareSymbolSize(const Jb2Symbol* a, const Jb2Symbol* b);

// Rows of native words to rows of bytes, most significant byte of each word first.
void memcpy_shuffling(const uint32_t* words, uint8_t* bytes, int32_t words_per_row,
                      int32_t bytes_per_row, int32_t rows);

// ORs a symbol into a collective bitmap at bit offset x.
void jb2OrSymbolInto(const Jb2Symbol* symbol, uint32_t* collective, int32_t words_per_row,
                     int64_t x);

struct Jb2BitFile;
struct EiEncoder;

// Writes one height class (count symbols of one height) as a collective bitmap: its size coded
// with the size coder, then the MMR code (without end-of-block), or BMSIZE 0 and the rows
// uncompressed when the MMR code would not be smaller.
int writeMMRCollectiveBitmap(Jb2File* file, Jb2DataSink* sink, Jb2BitFile* bf, EiEncoder* size,
                             Jb2Symbol* const* symbols, int32_t count);

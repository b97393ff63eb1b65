// Symbol dictionary segments in the decoding direction: height classes of new symbols (generic,
// refinement or aggregate coded, or one collective bitmap per class in Huffman mode), the export
// flags, and the retained coding contexts for a later dictionary.
#pragma once

#include <cstdint>

#include "jbig2/jbig2/jb2_types.h"

int jb2DecodeSymDict(Jb2File* file, Jb2DataSource* source, Jb2Segment* segment,
                     Jb2Segment** referred);
int jb2FreeSymDict(Jb2Segment* segment, Vek_State* state);
// Copies count symbol records, each with its own copy of the bitmap.
int dupSymbols(Jb2Symbol* destination, const Jb2Symbol* source, int32_t count, Vek_State* state);

// Extension segments; the comment extension (name and value pairs) is the one understood.
#pragma once

#include "jbig2/jbig2/jb2_types.h"

constexpr uint32_t JB2_EXT_ASCII_COMMENT = 0x20000000u;

int jb2DecodeExtension(Jb2File* file, Jb2DataSource* source, Jb2Segment* segment);
int jb2FreeExtensionSegment(Jb2Segment* segment, Vek_State* state);
int decASCIIComment(Jb2File* file, Jb2DataSource* source, Jb2Segment* segment);
int freeASCIIComment(Jb2Segment* segment, Vek_State* state);
// Reads one zero-terminated string of any length; the caller frees it with the state's free.
int getString(Jb2File* file, Jb2DataSource* source, char** out);

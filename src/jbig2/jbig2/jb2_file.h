// The encoder's file object and the smallest segment writers (page information, end of page,
// end of file), with the header of a stand-alone file for tools that want one.
#pragma once

#include <cstdint>

#include "jbig2/jbig2/jb2_types.h"

// Creates a file object over the two sinks (they may be the same; they stay the caller's).
int jb2CreateFile(Jb2DataSink* header_sink, Jb2DataSink* data_sink, Vek_State* state,
                  Jb2File** out);
void jb2FreeFile(Jb2File* file);
uint32_t jb2NextSegmentNumber(Jb2File* file);
Jb2DataSink* jb2GetHeaderSink(const Jb2File* file);
Jb2DataSink* jb2GetDataSink(const Jb2File* file);
Vek_State* jb2GetState(const Jb2File* file);
Jb2EncodeParams* jb2GetEncodeParams(Jb2File* file);
void jb2SetEncodeParams(Jb2File* file, const Jb2EncodeParams* params);

// Page information from the record's page, retain flag and page-information part.
int jb2EncodePageInfo(Jb2File* file, Jb2Segment* segment);
// End of page for the record's page.
int jb2EncodeEOPage(Jb2File* file, Jb2Segment* segment);
// End of file (stand-alone files only; the embedded organisation has none).
int jb2EncodeEOFile(Jb2File* file, Jb2Segment* segment);

// The 8-byte identification of a stand-alone file.
extern const uint8_t JB2_FILE_ID[8];
// Writes a stand-alone file header for the sequential organisation: the identification, the
// flags byte and the page count (pages 0: unknown, no count written).
int jb2EncodeFileHeader(Jb2DataSink* sink, uint32_t pages);

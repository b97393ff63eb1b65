// Segment headers as written and read, the region segment information field and the lists of
// referred-to segments.
#pragma once

#include <cstdint>

#include "jbig2/jbig2/jb2_types.h"

struct VekAdt_List;

// Writes the record's header into the header sink and reserves its 4-byte data length.
int jb2EncodeSegmentHeader(Jb2File* file, Jb2Segment* segment);
// Fills the reserved data length with the record's data length.
int jb2EncodeSegmentHeaderDataLength(Jb2File* file, Jb2Segment* segment);
// Reads one header; on failure the record's two arrays are freed and cleared. file may be
// NULL (the source's state reports).
int jb2DecodeSegmentHeader(Jb2File* file, Jb2DataSource* source, Jb2Segment* segment);

// The 17-byte region segment information field.
int jb2EncodeRegSegment(Jb2File* file, Jb2DataSink* sink, const Jb2RegionInfo* info);
int jb2DecodeRegSegment(Jb2File* file, Jb2DataSource* source, Jb2RegionInfo* info);

// Appends the numbers of n segments (with retain flags 0) to the record's referred segments.
int jb2AddReferencedSegments(Jb2File* file, Jb2Segment* segment, Jb2Segment* const* referred,
                             int32_t n);
// The records named by the referred numbers, found in a list of earlier segments; the array
// (NULL for no referred segments) is the caller's, freed with the state's free function.
int jb2MarshalSegments(Jb2File* file, const Jb2Segment* segment, const VekAdt_List* segments,
                       Jb2Segment*** out);
// Pointers to the per-type parts of the referred table segments (type 53), in order; exactly
// expected of them must be present.
int findUserTables(void** out, int32_t expected, Jb2Segment* const* referred, int32_t count,
                   Vek_State* state);

// Big-endian helpers over sinks and sources.
int jb2PutU32(Jb2DataSink* sink, uint32_t value);
int jb2PutU16(Jb2DataSink* sink, uint16_t value);
// Short reads give 2003.
int jb2GetU32(Jb2DataSource* source, uint32_t* value);
int jb2GetU16(Jb2DataSource* source, uint16_t* value);
int jb2GetU8(Jb2DataSource* source, uint8_t* value);

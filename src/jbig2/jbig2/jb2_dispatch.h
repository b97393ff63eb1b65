// Segment dispatch: the decoder, release and render functions of each segment type, in tables
// indexed by the 6-bit type.
#pragma once

#include <cstdint>

#include "jbig2/jbig2/jb2_types.h"

typedef int (*Jb2DecodeFn)(Jb2File* file, Jb2DataSource* source, Jb2Segment* segment,
                           Jb2Segment** referred);
typedef int (*Jb2FreeFn)(Jb2Segment* segment, Vek_State* state);
typedef int (*Jb2RenderFn)(Jb2File* file, Jb2Segment* segment);
typedef int (*Jb2RenderIntoPageFn)(Jb2File* file, Jb2Segment* segment, VekImage* page);

// The tables (64 entries each; NULL: no such function for the type).
extern const Jb2DecodeFn jb2DecodeTable[64];
extern const Jb2FreeFn jb2FreeTable[64];
extern const Jb2RenderFn jb2RenderTable[64];
extern const Jb2RenderIntoPageFn jb2RenderIntoPageTable[64];

// Decodes the segment's data with its type's decoder. The decoder reads from a source cut off
// at the segment's data length; a length of 0xFFFFFFFF is accepted only for immediate generic
// regions, whose decoder finds the end itself. The source then stands after the bytes the
// decoder consumed.
int jb2DecodeSegment(Jb2File* file, Jb2DataSource* source, Jb2Segment* segment,
                     Jb2Segment** referred);
// The same, also giving the number of data bytes the decoder consumed.
int jb2DecodeSegmentCounted(Jb2File* file, Jb2DataSource* source, Jb2Segment* segment,
                            Jb2Segment** referred, uint64_t* consumed);
// Frees the record's arrays, a region's own image when the record owns it, and the type's data.
int jb2FreeSegment(Jb2Segment* segment, Vek_State* state);
int jb2RenderRegion(Jb2File* file, Jb2Segment* segment);
int jb2RenderRegionIntoPage(Jb2File* file, Jb2Segment* segment, VekImage* page);

// A data source that hands out at most limit bytes of a parent source.
struct Jb2LimitedSource {
  Jb2DataSource source;
  Jb2DataSource* parent;
  uint64_t left;  // bytes of the limit not yet taken from the parent
  uint64_t taken; // bytes taken from the parent
};
void jb2OpenLimitedSource(Jb2LimitedSource* limited, Jb2DataSource* parent, uint64_t limit);
// Gives the unread bytes back to the parent; returns the bytes read through the limited source.
uint64_t jb2CloseLimitedSource(Jb2LimitedSource* limited);

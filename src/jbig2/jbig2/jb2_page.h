// Whole pages in memory: a page coded as one generic region, and a page decoded from a stream
// of segments. Used by the developer tool and the tests; the decoder composes the page the way
// a reader of embedded streams does (page information first, regions drawn into the page, a
// striped page of unknown height composed at its end).
#pragma once

#include <cstdint>

#include "jbig2/jbig2/jb2_types.h"

struct Jb2PageEncodeOptions {
  Jb2GenericCoding coding;
  uint8_t standalone;  // 1: a stand-alone sequential file with header and end of file
  uint8_t type;        // generic region type: 36, 38 or 39
  uint8_t mmr;         // 1: the region is MMR-coded (coding is then not used)
  uint32_t resolution; // pixels per metre across and down, 0 unknown
};

// Codes a packed image as page 1: page information, one generic region, end of page. *out
// (from the state's malloc) receives the bytes, *length their count.
int jb2EncodeGenericPage(Vek_State* state, const VekImage* image,
                         const Jb2PageEncodeOptions* options, uint8_t** out, uint64_t* length);

// Decodes the first page of a stream (up to its end-of-page segment): the embedded organisation, or
// a stand-alone file in the sequential or random-access organisation (told apart by the file
// identification). *page receives the page image (NULL when the stream holds no page information).
int jb2DecodePage(Vek_State* state, const uint8_t* data, uint64_t length, VekImage** page);
// Decodes the page of an embedded stream whose global segments (globals, NULL when none) come
// first; the segments of the stream may refer to them. An end-of-file segment ends only the
// input it is in. Segments of other pages, and page information after the first, are passed
// over (the first after a message).
int jb2DecodeEmbeddedPage(Vek_State* state, const uint8_t* globals, uint64_t globals_length,
                          const uint8_t* data, uint64_t length, VekImage** page);

// Image-file readers: the portable anymap formats (PBM, PGM, PPM, plain and raw) and the
// library's own raw formats Q1 to Q5, reached through a table by their two-character magic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "jbig2/image/vek_image.h"

// Reads an image from a file positioned just after the magic. On success *header receives
// the image's header; on failure NULL is returned and nothing is left allocated.
typedef VekImage* (*VekImage_ReadFn)(Vek_State* state, FILE* file, VekImage_Header** header);

struct VekImage_Reader {
  char magic[3]; // two characters and a terminating zero
  uint16_t tag;  // element type of the image produced
  VekImage_ReadFn read;
};

constexpr int VEK_NUM_READERS = 11;
extern const VekImage_Reader VekImage_readers[VEK_NUM_READERS];

// Comment text collected from a header: at most VEK_COMMENT_SIZE - 1 characters.
constexpr size_t VEK_COMMENT_SIZE = 8192;

// Reads the magic of an open file and runs the matching reader; NULL for an unknown magic.
VekImage* VekImage_readFile(Vek_State* state, FILE* file, VekImage_Header** header);

// The next unsigned decimal number of a header, skipping white space and "#" comments (whose
// text after the "#", newline included, goes into comment while it has room). *failed is set
// on the end of the file, a character out of place or a number above the header limit.
uint32_t readHeaderNumber(FILE* file, int* failed, char* comment, size_t* commentLength);
// The next plain PBM pixel ("0" or "1"), skipping white space and comments likewise.
int readPlainBit(FILE* file, int* failed, char* comment, size_t* commentLength);
// Reads width x height elements into the image's (contiguous) pixel buffer and reverses the
// bytes of each element (of each 4-byte part of 12-byte elements) when order is 256.
bool readRawElements(VekImage* image, int32_t width, int32_t height, FILE* file, int order);
void swapElementBytes(void* array, size_t elementSize, size_t count, int order);

VekImage* readBinaryCooked(Vek_State* state, FILE* file, VekImage_Header** header); // P1
VekImage* readGrayCooked(Vek_State* state, FILE* file, VekImage_Header** header);   // P2
VekImage* readRGBCooked(Vek_State* state, FILE* file, VekImage_Header** header);    // P3
VekImage* readBinary(Vek_State* state, FILE* file, VekImage_Header** header);       // P4
VekImage* readGray(Vek_State* state, FILE* file, VekImage_Header** header);         // P5
VekImage* readRGB(Vek_State* state, FILE* file, VekImage_Header** header);          // P6
VekImage* readFloat(Vek_State* state, FILE* file, VekImage_Header** header);        // Q1
VekImage* readDouble(Vek_State* state, FILE* file, VekImage_Header** header);       // Q2
VekImage* readInt(Vek_State* state, FILE* file, VekImage_Header** header);          // Q3
VekImage* readShort(Vek_State* state, FILE* file, VekImage_Header** header);        // Q4
VekImage* readRGBFloat(Vek_State* state, FILE* file, VekImage_Header** header);     // Q5

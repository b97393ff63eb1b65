// Library images: a header and an array of row pointers over a pixel buffer. The codec works
// on packed bilevel images (tag 100): rows of (width + 31) / 32 native 32-bit words, the most
// significant bit of the first word the leftmost pixel, 1 black, spare bits after the last
// pixel 0. Element-type images (tags 1 to 9) hold one element of 1 to 12 bytes per pixel.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/limits.h"

struct Vek_State;

enum : uint16_t {
  VEK_TAG_GRAY8 = 1,       // unsigned 8-bit grey level (0 black, 255 white)
  VEK_TAG_FLOAT32 = 2,     // 32-bit floating point
  VEK_TAG_RGB8 = 3,        // three unsigned 8-bit values
  VEK_TAG_FLOAT64 = 4,     // 64-bit floating point
  VEK_TAG_BILEVEL8 = 5,    // one byte holding 0 or 1 (1 black)
  VEK_TAG_INT32 = 6,       // signed 32-bit integer
  VEK_TAG_ELEMENT8 = 7,    // 8-byte element
  VEK_TAG_INT16 = 8,       // signed 16-bit integer
  VEK_TAG_RGBFLOAT32 = 9,  // three 32-bit floating-point values
  VEK_TAG_PACKED = 100,    // packed 1-bit rows of 32-bit words
  VEK_TAG_UNFILLED = 0x80, // added to a tag passed to a create operation: leave pixels unfilled
};

// Largest pixel buffer plus row pointer array an image may take; larger images fail with 10005.
constexpr uint64_t VEK_MAX_IMAGE_BYTES = varnel::limits::kMaxJbig2ImageBytes;

struct VekImage_Header {
  int32_t width;
  int32_t height;
  int32_t bytes_per_row; // distance between packed rows; (width + 31) / 32 * 4 when created
  int32_t col_offset;
  int32_t row_offset;
  uint16_t tag;
  char* comment; // owned, or NULL
  Vek_State* state;
};

// area[0] is the first stored row (row number row_offset); for element-type images a row
// pointer addresses the row's first stored element (column col_offset). No pointer outside
// the buffers is ever formed: use VekImage_row / VekImage_element for numbered access.
struct VekImage {
  void** area;
  VekImage_Header header;
};

// Words per packed row of a width (0 for width <= 0).
inline int32_t VekImage_wordsPerRow(int32_t width) {
  return width > 0 ? static_cast<int32_t>((static_cast<int64_t>(width) + 31) / 32) : 0;
}
// Row r (row_offset <= r < row_offset + height) of an image.
inline void* VekImage_row(const VekImage* im, int32_t r) {
  return im->area[static_cast<int64_t>(r) - im->header.row_offset];
}
// The packed row at index i from the first stored row.
inline uint32_t* VekImage_packedRow(const VekImage* im, int32_t i) {
  return static_cast<uint32_t*>(im->area[i]);
}
// Bytes per element of a tag (1 to 9), 0 for any other tag.
size_t VekImage_elementSize(uint16_t tag);
// Element (c, r) of an element-type image, in numbered coordinates.
void* VekImage_element(const VekImage* im, int32_t c, int32_t r);

int VekImage_newOffset(Vek_State* state, uint16_t tag, int32_t width, int32_t height,
                       int32_t col_offset, int32_t row_offset, VekImage** out);
int VekImage_new(Vek_State* state, uint16_t tag, int32_t width, int32_t height, VekImage** out);
// A packed image over the caller's buffer of height rows of words_per_row words.
int VekImage_wrap(Vek_State* state, uint32_t* buffer, int32_t width, int32_t height,
                  int32_t words_per_row, VekImage** out);
// Hands back the caller's buffer and frees the record and the row pointer array.
int VekImage_unwrap(VekImage* image, uint32_t** out_buffer);
int VekImage_free(VekImage* image);
int VekImage_dup_(const VekImage* image, uint8_t copy_comment, VekImage** out);
int VekImage_unp_SetComment_(VekImage* image, const char* text);
int getAreaAndSize(const VekImage* im, const VekImage_Header* header, void*** areaPtr,
                   size_t* el_size, Vek_State* state);

// Internal steps, shared with the element-type converters.
void** VekImage_newRows(Vek_State* state, int32_t width, int32_t height, int32_t col_offset,
                        int32_t row_offset, size_t el_size, uint8_t unfilled);
void** VekImage_newPackedRows(int32_t width, int32_t height, int32_t col_offset, int32_t row_offset,
                              uint8_t unfilled, Vek_State* state);
void** VekImage_rowPointers(int32_t width, int32_t height, uint32_t* buffer, int32_t words_per_row,
                            int32_t col_offset, int32_t row_offset, Vek_State* state);
void VekImage_freeArea(Vek_State* state, void** area, int32_t col_offset, int32_t row_offset,
                       size_t el_size);

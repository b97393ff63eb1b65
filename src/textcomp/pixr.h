// The framed page image: a bilevel page inside a 32-pixel white frame, in rows of whole machine
// words, so that the component scanner reads whole words. Rows are 32-bit little-endian words
// whose most significant bit is the leftmost pixel; a set bit is black.
#pragma once

#include <cstddef>
#include <cstdint>

#include "textcomp/ipw_state.h"

struct PIXRColorMap {
  void* entries;
};

struct PIXR {
  uint16_t channels; // 1, or 3 for an image made of one PIXR per channel
  int32_t width;     // pixels, frame excluded
  int32_t height;    // rows, frame excluded
  int32_t depth;     // bits per pixel
  int32_t bytes_per_line;
  int32_t frame;      // frame width on every side: 32 or 0
  int32_t byte_order; // 0 or 1
  int32_t x_resolution;
  int32_t y_resolution;
  int32_t format;
  PIXRColorMap* color_map;
  uint8_t reserved[8];
  uint8_t* buffer;
  uint8_t* origin; // top-left corner of the frame inside the buffer
  PIXR* previous;  // ring of images sharing one pixel buffer
  PIXR* next;
  PIXR* channel[3]; // multi-channel images: one one-channel PIXR per channel
};

// Validation mask bits (one bit space for the four masks).
inline constexpr int32_t kPixrDepth1 = 0x1, kPixrDepth2 = 0x2, kPixrDepth4 = 0x4, kPixrDepth8 = 0x8,
                         kPixrDepth10 = 0x10, kPixrDepth12 = 0x20, kPixrDepth16 = 0x40,
                         kPixrOneChannel = 0x80, kPixrThreeChannels = 0x100, kPixrOrder0 = 0x200,
                         kPixrOrder1 = 0x400, kPixrNoFrame = 0x800, kPixrFrame32 = 0x1000;

inline constexpr int32_t kPixrFrameWidth = 32;

int PIXR_Create(IPWState* state, int32_t width, int32_t height, int32_t x_resolution,
                int32_t y_resolution, PIXR** out_image);
int PIXR_Free(IPWState* state, PIXR** image);
int PIXR_AllocBuffer(IPWState* state, int32_t width, int32_t height, uint8_t** out_buffer);
int PIXR_InitHeader(IPWState* state, int32_t width, int32_t height, int32_t x_resolution,
                    int32_t y_resolution, uint8_t* buffer, PIXR** out_image);
// Row length and buffer size for a framed 1-bit image; 2 when they do not fit.
int PIXR_GetLineSizes(IPWState* state, int32_t width, int32_t height, int32_t* out_bytes_per_line,
                      size_t* out_buffer_size);
int PIXR_GetOriginOffset(IPWState* state, const uint8_t* buffer, int32_t bytes_per_line,
                         size_t* out_distance);
int PIXR_Validate(IPWState* state, const PIXR* image, int32_t order_mask, int32_t depth_mask,
                  int32_t channel_mask, int32_t frame_mask);
int PIXR_GetChannel(IPWState* state, PIXR* image, int32_t index, PIXR** out_image);
int PIXR_ClearChannel(IPWState* state, PIXR* image, int32_t index);
int PIXR_GetKeyChannel(IPWState* state, PIXR* image, PIXR** out_image);
int PIXR_ResolveChannel(IPWState* state, PIXR* image, PIXR** out_image);

int PIXR_GetDepth(IPWState* state, PIXR* image, int32_t* out_value);
int PIXR_GetBytesPerLine(IPWState* state, PIXR* image, int32_t* out_value);
int PIXR_GetOrigin(IPWState* state, PIXR* image, uint8_t** out_value);
int PIXR_GetBuffer(IPWState* state, PIXR* image, uint8_t** out_value);
int PIXR_GetImageData(IPWState* state, PIXR* image, uint8_t** out_value);
int PIXR_GetFramedWidth(IPWState* state, PIXR* image, int32_t* out_value);
int PIXR_GetFramedHeight(IPWState* state, PIXR* image, int32_t* out_value);

// Masks the compressor requires: one channel, 1 bit, framed, byte order 0.
int PIXR_ValidateForCompression(IPWState* state, const PIXR* image);

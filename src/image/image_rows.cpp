// The row functions of the image row pipeline: each writes its conversion's output row from the
// previous step's row.
#include <lcms2.h>

#include "image/color_converter.h"
#include "image/row_pipeline.h"

namespace varnel {

// Keeps the first byte of each two-byte sample, the high one in PDF's big-endian order, so 0x12FF
// becomes 0x12: the value is cut, not rounded.
void row_16_to_8(ROWCONVERSION& c, const uint8_t* in) {
  uint8_t* out = c.out.ptr;
  for (int32_t i = 0; i < c.parameter; ++i)
    out[i] = in[2 * i];
}

// The parameter counts samples, not pixels. Sample 10 is read from byte 1, shifted right by 5.
void row_unpack_1(ROWCONVERSION& c, const uint8_t* in) {
  uint8_t* out = c.out.ptr;
  for (int32_t i = 0; i < c.parameter; ++i)
    out[i] = (in[i >> 3] >> (7 - (i & 7))) & 1 ? 0xFF : 0x00;
}

// Multiplying by 0x55 spreads 0..3 evenly over 0..255, so 2 becomes 170 and 3 becomes 255.
void row_unpack_2(ROWCONVERSION& c, const uint8_t* in) {
  uint8_t* out = c.out.ptr;
  for (int32_t i = 0; i < c.parameter; ++i)
    out[i] = uint8_t(((in[i >> 2] >> (6 - 2 * (i & 3))) & 3) * 0x55);
}

// An even sample sits in the high half of its byte; the factor 17 takes 15 to 255.
void row_unpack_4(ROWCONVERSION& c, const uint8_t* in) {
  uint8_t* out = c.out.ptr;
  for (int32_t i = 0; i < c.parameter; ++i)
    out[i] = uint8_t(((in[i >> 1] >> (i & 1 ? 0 : 4)) & 15) * 17);
}

// Each input byte indexes a 256-entry map, so samples must already be 8 bits wide, with one table
// per component.
void row_apply_decode(ROWCONVERSION& c, const uint8_t* in) {
  const TABLE256* tables = c.owner->tables.ptr;
  const int32_t n = c.components;
  uint8_t* out = c.out.ptr;
  for (int32_t p = 0; p < c.parameter; ++p)
    for (int32_t k = 0; k < n; ++k, ++in, ++out)
      *out = tables[k].map[*in];
}

void row_transform_color(ROWCONVERSION& c, const uint8_t* in) {
  IMAGEWORK& w = *c.owner;
  uint16_t* samples = w.color_in.ptr;
  // The factor 257 maps 255 to exactly 65535, so full scale stays full scale in 16 bits.
  for (int32_t i = 0; i < w.color_in_samples; ++i)
    samples[i] = uint16_t(in[i] * 257);
  // The transform counts pixels, while the loops around it count samples.
  cmsDoTransform(w.transform, samples, w.color_out.ptr, cmsUInt32Number(c.parameter));
  uint8_t* out = c.out.ptr;
  const uint16_t* converted = w.color_out.ptr;
  for (int32_t i = 0; i < w.color_out_samples; ++i)
    out[i] = uint8_t(converted[i] >> 8);
}

void row_threshold(ROWCONVERSION& c, const uint8_t* in) {
  uint8_t* out = c.out.ptr;
  const int32_t n = c.parameter;
  // A last group of fewer than 8 samples still fills a byte, padded with zero bits: 10 samples
  // give 2 bytes.
  for (int32_t i = 0; i < n; i += 8) {
    uint8_t byte = 0;
    for (int32_t b = 0; b < 8 && i + b < n; ++b)
      if (in[i + b] >= 128) byte |= uint8_t(0x80 >> b);
    *out++ = byte;
  }
}

void row_subsample(ROWCONVERSION& c, const uint8_t* in) {
  const int32_t* columns = c.owner->columns.ptr;
  const int32_t n = c.parameter;
  uint8_t* out = c.out.ptr;
  if (c.depth >= 8) {
    // Whole bytes: the picked pixel's samples are copied.
    const int32_t size = c.components * (c.depth / 8);
    for (int32_t i = 0; i < n; ++i, out += size) {
      const uint8_t* p = in + int64_t(columns[i]) * size;
      for (int32_t b = 0; b < size; ++b)
        out[b] = p[b];
    }
    return;
  }
  // Packed samples: the picked pixel's bits, most significant first, repacked.
  const int64_t bits = int64_t(c.depth) * c.components;
  const int64_t out_bytes = (bits * n + 7) / 8;
  // Bits are only ORed in below, so ones left from the previous row would otherwise show through.
  for (int64_t b = 0; b < out_bytes; ++b)
    out[b] = 0;
  int64_t to = 0;
  for (int32_t i = 0; i < n; ++i) {
    // With 3 bits per pixel, column 3 starts at bit 9: byte 1, second bit from the top.
    int64_t from = int64_t(columns[i]) * bits;
    for (int64_t k = 0; k < bits; ++k, ++from, ++to)
      if ((in[from >> 3] >> (7 - (from & 7))) & 1) out[to >> 3] |= uint8_t(0x80 >> (to & 7));
  }
}

// Makes the same call as row_bicubic, so the difference between the two must already be in the
// owner's horizontal data.
void row_average(ROWCONVERSION& c, const uint8_t* in) {
  resample_row(c.owner->horizontal, in, c.out.ptr, c.components);
}

void row_bicubic(ROWCONVERSION& c, const uint8_t* in) {
  resample_row(c.owner->horizontal, in, c.out.ptr, c.components);
}

} // namespace varnel

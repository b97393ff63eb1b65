// Resampling of image rows and columns: the weights of Average (a triangle filter whose support
// is one output pixel either side) and Bicubic (cubic convolution, a = -0.5, over two output
// pixels either side) along one axis, and the Subsample index rule.
//
// For output index i of an axis scaled from size to new size, with s = size / new size, the
// centre is m = i s + (s - 1) / 2; Average takes the inputs from ceil(m - s) to floor(m + s)
// weighted max(0, 1 - |x - m| / s), Bicubic those from ceil(m - 2s) to floor(m + 2s) weighted
// cubic_weight((x - m) / s), both inside the axis; a sample is sum(w x sample) / sum(w), plus
// 0.5, truncated and clamped to 0..255. The weights of an axis are computed once, in double.
#pragma once

#include <cstdint>

#include "core/dynarray.h"

namespace varnel {

struct RESAMPLEAXIS {
  int32_t size = 0;         // input samples along the axis
  int32_t new_size = 0;     // output samples
  int32_t taps = 0;         // most inputs one output uses
  DYNARRAY<int32_t> first;  // first input of each output
  DYNARRAY<int32_t> count;  // inputs of each output
  DYNARRAY<double> weights; // taps per output, divided by their sum
};

// The cubic convolution kernel: ((1.5u - 2.5)u + 0)u + 1 for u = |t| below 1, with v = u - 1
// ((-0.5v + 1)v - 0.5)v for u from 1 to 2, else 0.
double cubic_weight(double t);

// Inputs one output may use at most, for the method (Average or Bicubic) and scale.
int32_t resample_taps(int32_t size, int32_t new_size, uint32_t method);

// Makes the weights of the axis (new_size at least 1 and at most size).
void build_resample_axis(RESAMPLEAXIS& axis, int32_t size, int32_t new_size, uint32_t method);
void free_resample_axis(RESAMPLEAXIS& axis);

// A row of axis.size pixels of components (1 to 4) interleaved bytes, resampled into
// axis.new_size pixels.
void resample_row(const RESAMPLEAXIS& axis, const uint8_t* in, uint8_t* out, int32_t components);

// Output row j of the vertical axis from its input rows (rows[k] is input row first[j] + k),
// each of n bytes; acc is scratch space for n doubles.
void resample_rows(const RESAMPLEAXIS& axis, int32_t j, const uint8_t* const* rows, int32_t n,
                   double* acc, uint8_t* out);

// The input index that Subsample takes for output index i: floor((2i + 1) size / (2 new size)).
inline int32_t subsample_index(int64_t i, int64_t size, int64_t new_size) {
  return int32_t((2 * i + 1) * size / (2 * new_size));
}

} // namespace varnel

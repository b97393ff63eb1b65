/*
 * Computes filter weights along one axis and applies them to 8-bit rows. build_resample_axis must
 * run first: it stores, for each output, the first input, the number of inputs and their
 * normalised weights, and both resampling functions only read these. The horizontal function
 * weighs pixels within one row, the vertical one weighs whole rows, and both round once, at the
 * end.
 */
#include "image/resample.h"

#include <cmath>

#include "api/options.h"
#include "core/checked.h"

namespace varnel {

namespace {

// The kernel's coefficients, constant term first: the outer piece (1 <= |t| < 2, in |t| - 1)
// and the inner piece (|t| < 1).
constexpr double kCubic[8] = {0, -0.5, 1.0, -0.5, 1.0, 0, -2.5, 1.5};

double support_of(double scale, uint32_t method) {
  return method == kResampleBicubic ? 2 * scale : scale;
}

inline uint8_t clamp_sample(double v) {
  v += 0.5;
  // Written as a negation so that a NaN also gives 0; the cubic kernel's negative weights can push
  // a sum below 0 or above 255.
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  return uint8_t(v);
}

} // namespace

double cubic_weight(double t) {
  const double u = std::fabs(t);
  if (u < 1) return ((kCubic[7] * u + kCubic[6]) * u + kCubic[5]) * u + kCubic[4];
  if (u < 2) {
    // At |t| = 1.5, v is 0.5 and the weight is -0.0625; at |t| = 0.5 the inner piece gives 0.5625,
    // so an output midway between inputs at scale 1 has weights that sum to 1.
    const double v = u - 1;
    return ((kCubic[3] * v + kCubic[2]) * v + kCubic[1]) * v + kCubic[0];
  }
  return 0;
}

int32_t resample_taps(int32_t size, int32_t new_size, uint32_t method) {
  const double scale = double(size) / double(new_size);
  // A span of 2 * support holds at most floor(2 * support) + 1 integers, so one tap is spare.
  // Average from 10 to 4 has scale 2.5 and gets 5 + 2 = 7 taps. The cap is tested in double,
  // before the cast to int32_t.
  const double taps = std::floor(2 * support_of(scale, method)) + 2;
  return taps >= double(size) ? size : int32_t(taps);
}

void build_resample_axis(RESAMPLEAXIS& axis, int32_t size, int32_t new_size, uint32_t method) {
  axis.size = size;
  axis.new_size = new_size;
  axis.taps = resample_taps(size, new_size, method);
  const double s = double(size) / double(new_size);
  const double support = support_of(s, method);
  dynarray_at(axis.first, new_size - 1);
  dynarray_at(axis.count, new_size - 1);
  dynarray_at(axis.weights, int64_t(checked_mul(uint64_t(new_size), uint64_t(axis.taps))) - 1);
  for (int32_t i = 0; i < new_size; ++i) {
    // From 10 to 4 with Average, output 0 has m = 0.75 and inputs 0 to 3 after clamping, with
    // weights 0.7, 0.9, 0.5 and 0.1 before the division by 2.2.
    const double m = i * s + (s - 1) * 0.5;
    int64_t lo = int64_t(std::ceil(m - support));
    int64_t hi = int64_t(std::floor(m + support));
    if (lo < 0) lo = 0;
    if (hi > size - 1) hi = size - 1;
    double* w = axis.weights.ptr + int64_t(i) * axis.taps;
    // Inputs of weight 0 at either end are left out.
    auto weight = [&](int64_t x) {
      const double d = (double(x) - m) / s;
      return method == kResampleBicubic ? cubic_weight(d) : std::fmax(0.0, 1 - std::fabs(d));
    };
    while (lo < hi && weight(lo) == 0)
      ++lo;
    while (hi > lo && weight(hi) == 0)
      --hi;
    // Each output owns exactly taps weights, so a longer run would spill into the next output's
    // weights.
    if (hi - lo + 1 > axis.taps) hi = lo + axis.taps - 1;
    double sum = 0;
    for (int64_t x = lo; x <= hi; ++x)
      sum += w[x - lo] = weight(x);
    int32_t n = int32_t(hi - lo + 1);
    if (sum == 0) {
      // No input carries weight: the nearest one stands for the output.
      lo = std::llround(m < 0 ? 0 : m > size - 1 ? size - 1 : m);
      n = 1;
      w[0] = sum = 1;
    }
    // Dividing by the sum keeps flat areas flat, also at the edges where part of the filter falls
    // outside the axis.
    for (int32_t k = 0; k < n; ++k)
      w[k] /= sum;
    axis.first.ptr[i] = int32_t(lo);
    axis.count.ptr[i] = n;
  }
}

void free_resample_axis(RESAMPLEAXIS& axis) {
  dynarray_free(axis.first);
  dynarray_free(axis.count);
  dynarray_free(axis.weights);
  axis.size = axis.new_size = axis.taps = 0;
}

void resample_row(const RESAMPLEAXIS& axis, const uint8_t* in, uint8_t* out, int32_t components) {
  const int32_t taps = axis.taps;
  for (int32_t i = 0; i < axis.new_size; ++i) {
    const double* w = axis.weights.ptr + int64_t(i) * taps;
    const int32_t n = axis.count.ptr[i];
    const uint8_t* p = in + int64_t(axis.first.ptr[i]) * components;
    if (components == 1) {
      double acc = 0;
      for (int32_t k = 0; k < n; ++k)
        acc += w[k] * p[k];
      *out++ = clamp_sample(acc);
      continue;
    }
    // Four sums set the limit on components.
    double acc[4] = {0, 0, 0, 0};
    for (int32_t k = 0; k < n; ++k, p += components)
      for (int32_t c = 0; c < components; ++c)
        acc[c] += w[k] * p[c];
    for (int32_t c = 0; c < components; ++c)
      *out++ = clamp_sample(acc[c]);
  }
}

void resample_rows(const RESAMPLEAXIS& axis, int32_t j, const uint8_t* const* rows, int32_t n,
                   double* acc, uint8_t* out) {
  const double* w = axis.weights.ptr + int64_t(j) * axis.taps;
  const int32_t count = axis.count.ptr[j];
  // acc holds unrounded sums across all the input rows, so nothing is lost between rows.
  for (int32_t x = 0; x < n; ++x)
    acc[x] = 0;
  for (int32_t k = 0; k < count; ++k) {
    const double wk = w[k];
    const uint8_t* row = rows[k];
    for (int32_t x = 0; x < n; ++x)
      acc[x] += wk * row[x];
  }
  for (int32_t x = 0; x < n; ++x)
    out[x] = clamp_sample(acc[x]);
}

} // namespace varnel

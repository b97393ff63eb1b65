// Checked arithmetic for numbers that come from input files. Every size, count, offset and
// coordinate read from a file passes through these before it is used or allocated.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "core/errors.h"
#include "core/limits.h"

namespace varnel {

// a * b for sizes; LIMITCHECK when the product does not fit in 64 bits.
inline uint64_t checked_mul(uint64_t a, uint64_t b) {
  uint64_t r;
  if (__builtin_mul_overflow(a, b, &r)) throw_limitcheck();
  return r;
}

inline uint64_t checked_add(uint64_t a, uint64_t b) {
  uint64_t r;
  if (__builtin_add_overflow(a, b, &r)) throw_limitcheck();
  return r;
}

inline int64_t checked_add_i64(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) throw_limitcheck();
  return r;
}

// The level below depth in a recursive walk over nested values: LIMITCHECK past
// limits::kMaxValueNesting, so that hostile nesting ends the call and not the stack.
inline int32_t nested_level(int32_t depth) {
  if (depth >= limits::kMaxValueNesting) throw_limitcheck();
  return depth + 1;
}

// A 64-bit number that must fit in 32 bits; RANGECHECK otherwise.
inline int32_t narrow_i32(int64_t x) {
  if (x < std::numeric_limits<int32_t>::min() || x > std::numeric_limits<int32_t>::max())
    throw_rangecheck();
  return static_cast<int32_t>(x);
}

// The one way a real becomes an integer when clamping (not failing) is wanted:
// rounds half up (floor(x + 0.5)) and clamps to the i32 range; NaN gives 0.
inline int32_t clamp_real_to_i32(double x) {
  if (std::isnan(x)) return 0;
  double r = std::floor(x + 0.5);
  if (r <= static_cast<double>(std::numeric_limits<int32_t>::min()))
    return std::numeric_limits<int32_t>::min();
  if (r >= static_cast<double>(std::numeric_limits<int32_t>::max()))
    return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(r);
}

// C's (int) of a real, truncating toward zero, made safe: clamped to the i32 range, NaN gives 0.
inline int32_t truncate_real_to_i32(double x) {
  if (std::isnan(x)) return 0;
  if (x <= static_cast<double>(std::numeric_limits<int32_t>::min()))
    return std::numeric_limits<int32_t>::min();
  if (x >= static_cast<double>(std::numeric_limits<int32_t>::max()))
    return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(x);
}

// Clamp a 64-bit integer into the i32 range.
inline int32_t clamp_i32(int64_t x) {
  if (x < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  if (x > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(x);
}

} // namespace varnel

// Reading unsigned numbers of 1 to 32 bits, most significant bit first, from a stream: the
// samples of sampled functions and the data of mesh shadings.
#pragma once

#include <cstdint>

#include "core/filter.h"

namespace varnel {

struct BITREADER {
  FILTER* in = nullptr; // not owned
  uint32_t byte = 0;    // the current input byte
  int32_t left = 0;     // its bits not yet used
};

// The next n bits (0 to 32) into value; false when the data ends first (value then unset).
inline bool read_bits(BITREADER& r, int n, uint32_t& value) {
  uint64_t v = 0;
  while (n > 0) {
    if (r.left == 0) {
      const int c = r.in->getc();
      if (c < 0) return false;
      r.byte = uint32_t(c);
      r.left = 8;
    }
    const int k = n < r.left ? n : r.left;
    r.left -= k;
    v = (v << k) | ((r.byte >> r.left) & ((1u << k) - 1));
    n -= k;
  }
  value = uint32_t(v);
  return true;
}

} // namespace varnel

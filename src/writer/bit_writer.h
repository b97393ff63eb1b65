// Packing values into bits, most significant bit first, over a memory output stream: the hint
// tables of linearised files and sampled function data use it.
#pragma once

#include <cstdint>

namespace varnel {

struct FILTER;

struct BITWRITER {
  FILTER* out = nullptr; // receives the bytes; not owned
  uint32_t accumulator = 0;
  int32_t held = 0; // bits waiting in the accumulator (0..7)
};

// Appends the low n bits of v (n from 0 to 32), most significant first; IOERROR when the
// stream takes no more bytes.
void put_bits(BITWRITER& w, int n, int64_t v);

// Pads the bits held to a whole byte with zero bits.
void align_bits(BITWRITER& w);

// Bits needed for v: 0 for 0, the significant bits of a positive v, 32 for a negative v.
int bit_width(int64_t v);

} // namespace varnel

// Pixel rows as 32-bit little-endian words whose most significant bit is the leftmost pixel.
#pragma once

#include <cstdint>
#include <cstring>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "rows are native little-endian words");

inline uint32_t tc_load_word(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

inline void tc_store_word(uint8_t* p, uint32_t w) { std::memcpy(p, &w, 4); }

// The n leftmost bits of a word (n from 0 to 32).
inline uint32_t tc_left_mask(int n) { return n <= 0 ? 0u : n >= 32 ? ~0u : ~0u << (32 - n); }

// Sets pixels x0 to x1 (inclusive) of a row.
inline void tc_set_bits(uint8_t* row, int32_t x0, int32_t x1) {
  int32_t w0 = x0 / 32, w1 = x1 / 32;
  uint32_t first = ~0u >> (x0 % 32);
  uint32_t last = tc_left_mask(x1 % 32 + 1);
  if (w0 == w1) {
    uint8_t* p = row + 4 * w0;
    tc_store_word(p, tc_load_word(p) | (first & last));
    return;
  }
  tc_store_word(row + 4 * w0, tc_load_word(row + 4 * w0) | first);
  for (int32_t k = w0 + 1; k < w1; ++k)
    tc_store_word(row + 4 * k, ~0u);
  tc_store_word(row + 4 * w1, tc_load_word(row + 4 * w1) | last);
}

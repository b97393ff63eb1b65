/*
 * Splits values at byte boundaries and keeps the unfinished byte in the writer between calls, so
 * align_bits must follow the last put_bits.
 */
#include "writer/bit_writer.h"

#include "core/errors.h"
#include "core/filter.h"

namespace varnel {

namespace {

void emit(BITWRITER& w, uint8_t byte) {
  if (w.out->write(&byte, 1) != 1) throw_ioerror();
}

} // namespace

void put_bits(BITWRITER& w, int n, int64_t v) {
  if (n < 0 || n > 32) throw_rangecheck();
  while (n > 0) {
    int k = n < 8 - w.held ? n : 8 - w.held;
    n -= k;
    int64_t c = v >> n;
    // k is 8 only when no bits are held, so the byte can bypass the accumulator.
    if (k == 8) {
      emit(w, uint8_t(c & 0xFF));
      continue;
    }
    w.accumulator = (w.accumulator << k) | uint32_t(c & ((int64_t{1} << k) - 1));
    w.held += k;
    if (w.held >= 8) {
      emit(w, uint8_t(w.accumulator & 0xFF));
      w.held -= 8;
      w.accumulator = 0;
    }
  }
}

void align_bits(BITWRITER& w) {
  if (w.held > 0) put_bits(w, 8 - w.held, 0);
}

int bit_width(int64_t v) {
  // Right-shifting a negative value settles at -1, so the loop would never end.
  if (v < 0) return 32;
  int bits = 0;
  while (v != 0) {
    ++bits;
    v >>= 1;
  }
  return bits;
}

} // namespace varnel

#include "core/ascii85.h"

#include <cstdint>

#include "core/char_class.h"
#include "core/errors.h"

namespace varnel {

void ASCII85Decode::fill() {
  uint8_t* out = begin_fill();
  if (!source) {
    end_fill(out, true);
    return;
  }
  bool at_end = false;
  // One group per turn, while a whole group of output fits.
  while (buf_end - out >= 4 && !at_end) {
    int digits = 0;
    uint64_t value = 0;
    for (;;) {
      int c = source->getc();
      if (c < 0) {
        at_end = true;
        break;
      }
      if (is_pdf_space(c)) continue;
      if (c == 'z') {
        if (digits != 0) throw_ioerror();
        out[0] = out[1] = out[2] = out[3] = 0;
        out += 4;
        break;
      }
      if (c == '~') {
        if (source->getc() != '>') throw_ioerror();
        at_end = true;
        break;
      }
      if (c < '!' || c > 'u') throw_ioerror();
      value = value * 85 + uint64_t(c - '!');
      if (++digits == 5) {
        uint32_t w = uint32_t(value); // groups above 2^32 - 1 keep their low 32 bits
        out[0] = uint8_t(w >> 24);
        out[1] = uint8_t(w >> 16);
        out[2] = uint8_t(w >> 8);
        out[3] = uint8_t(w);
        out += 4;
        break;
      }
    }
    if (at_end && digits > 0) {
      if (digits == 1) throw_ioerror();
      // The digits' value plus one, scaled up for each missing digit; its top bytes.
      value += 1;
      for (int k = digits; k < 5; ++k)
        value *= 85;
      uint32_t w = uint32_t(value);
      for (int k = 0; k < digits - 1; ++k)
        *out++ = uint8_t(w >> (24 - 8 * k));
    }
  }
  end_fill(out, at_end);
}

} // namespace varnel

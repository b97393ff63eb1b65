/*
 * Turns pairs of hexadecimal digits from the source into bytes, at most one buffer per fill.
 */
#include "core/asciihex.h"

#include "core/char_class.h"
#include "core/errors.h"

namespace varnel {

void ASCIIHexDecode::fill() {
  uint8_t* out = begin_fill();
  if (!source) {
    end_fill(out, true);
    return;
  }
  bool at_end = false;
  // The buffer only fills up right after a byte is complete, so no half is lost between fills.
  int high = -1;
  while (out < buf_end) {
    int c = source->getc();
    if (c < 0 || c == '>') {
      if (high >= 0) *out++ = uint8_t(high << 4);
      at_end = true;
      break;
    }
    if (is_pdf_space(c)) continue;
    int v = hex_value(c);
    if (v < 0) throw_ioerror();
    if (high < 0) {
      high = v;
    } else {
      *out++ = uint8_t(high << 4 | v);
      high = -1;
    }
  }
  end_fill(out, at_end);
}

} // namespace varnel

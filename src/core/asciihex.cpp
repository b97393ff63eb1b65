#include "core/asciihex.h"

#include "core/errors.h"

namespace varnel {

namespace {
inline int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
inline bool is_white(int c) { return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }
} // namespace

void ASCIIHexDecode::fill() {
  uint8_t* out = begin_fill();
  if (!source) {
    end_fill(out, true);
    return;
  }
  bool at_end = false;
  int high = -1;
  while (out < buf_end) {
    int c = source->getc();
    if (c < 0 || c == '>') {
      if (high >= 0) *out++ = uint8_t(high << 4);
      at_end = true;
      break;
    }
    if (is_white(c)) continue;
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

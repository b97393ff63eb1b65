#include "core/utf8.h"

#include <cstdint>

namespace varnel {

int is_valid_utf8(const char* text) {
  if (!text) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p) {
    unsigned char lead = *p++;
    if (lead < 0x80) continue;
    int more;
    uint32_t value, min;
    if (lead >= 0xC2 && lead <= 0xDF) {
      more = 1;
      value = lead & 0x1F;
      min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      more = 2;
      value = lead & 0x0F;
      min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      more = 3;
      value = lead & 0x07;
      min = 0x10000;
    } else {
      return 0; // a stray continuation byte, an overlong two-byte lead, or above 0xF4
    }
    for (int i = 0; i < more; ++i) {
      unsigned char c = *p;
      if ((c & 0xC0) != 0x80) return 0; // the terminator included: a truncated sequence
      value = (value << 6) | (c & 0x3F);
      ++p;
    }
    if (value < min || value > 0x10FFFF) return 0;
    if (value >= 0xD800 && value <= 0xDFFF) return 0;
  }
  return 1;
}

} // namespace varnel

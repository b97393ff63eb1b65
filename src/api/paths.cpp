#include "api/paths.h"

#include <cstdint>

namespace varnel {

int utf16_to_utf8_path(char* dest, const char16_t* path) {
  dest[0] = '\0';
  if (!path) return 0;
  const size_t text_limit = kPathBudgetBytes - 1; // the NUL takes the last byte
  size_t n = 0;
  for (const char16_t* p = path; *p; ++p) {
    uint32_t c = *p;
    unsigned char bytes[4];
    size_t len;
    if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(p[1]) - 0xDC00);
      ++p;
      bytes[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
      bytes[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
      bytes[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      bytes[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
      len = 4;
    } else if (c < 0x80) {
      bytes[0] = static_cast<unsigned char>(c);
      len = 1;
    } else if (c < 0x800) {
      bytes[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
      bytes[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
      len = 2;
    } else {
      bytes[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
      bytes[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      bytes[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
      len = 3;
    }
    if (len > text_limit - n) {
      dest[0] = '\0';
      return 0;
    }
    for (size_t i = 0; i < len; ++i)
      dest[n++] = static_cast<char>(bytes[i]);
  }
  dest[n] = '\0';
  return 1;
}

} // namespace varnel

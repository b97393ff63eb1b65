/*
 * Re-encodes a UTF-16 path as UTF-8 one code point at a time, and gives back an empty text instead
 * of a cut-off path when the budget runs out.
 */
#include "api/paths.h"

#include <cstdint>

#include "core/utf8.h"

namespace varnel {

int utf16_to_utf8_path(char* dest, const char16_t* path) {
  dest[0] = '\0';
  if (!path) return 0;
  const size_t text_limit = kPathBudgetBytes - 1; // the NUL takes the last byte
  size_t n = 0;
  for (const char16_t* p = path; *p; ++p) {
    uint32_t c = *p;
    if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(p[1]) - 0xDC00);
      ++p;
    }
    unsigned char bytes[4];
    const size_t len = static_cast<size_t>(utf8_encode(c, bytes));
    // n never passes text_limit, so the subtraction cannot wrap.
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

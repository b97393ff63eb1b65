// Byte classes of PDF syntax, shared by the lexer, the stream decoders and the content scanners.
#pragma once

#include <cstdint>

namespace varnel {

// NUL, TAB, LF, FF, CR and space.
constexpr bool is_pdf_space(int c) {
  return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32;
}

// The bytes that end a token and start another: ( ) < > [ ] { } / %.
constexpr bool is_pdf_delimiter(int c) {
  switch (c) {
  case '(':
  case ')':
  case '<':
  case '>':
  case '[':
  case ']':
  case '{':
  case '}':
  case '/':
  case '%':
    return true;
  default:
    return false;
  }
}

// Bits of byte_class, one table lookup in the scanners' inner loops.
enum BYTECLASS : uint8_t {
  BYTE_SPACE = 0x1,     // is_pdf_space
  BYTE_DELIMITER = 0x2, // is_pdf_delimiter
  BYTE_REGULAR = 0x4,   // neither of them nor '#': continues a name, keyword or number as it is
  BYTE_DIGIT = 0x8,     // '0' to '9'
};

struct ByteClasses {
  uint8_t of[256] = {};
  constexpr ByteClasses() {
    for (int c = 0; c < 256; ++c) {
      uint8_t k = 0;
      if (is_pdf_space(c)) k |= BYTE_SPACE;
      if (is_pdf_delimiter(c)) k |= BYTE_DELIMITER;
      if (!is_pdf_space(c) && !is_pdf_delimiter(c) && c != '#') k |= BYTE_REGULAR;
      if (c >= '0' && c <= '9') k |= BYTE_DIGIT;
      of[c] = k;
    }
  }
};
inline constexpr ByteClasses kByteClasses;

// The BYTECLASS bits of a byte.
constexpr uint8_t byte_class(uint8_t c) { return kByteClasses.of[c]; }

// The value of a hexadecimal digit, or -1.
inline int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

} // namespace varnel

// Byte classes of PDF syntax, shared by the lexer, the stream decoders and the content scanners.
#pragma once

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

// The value of a hexadecimal digit, or -1.
inline int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

} // namespace varnel

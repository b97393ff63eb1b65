/*
 * Decodes and encodes UTF-8 by hand. The lead byte fixes how many continuation bytes must follow
 * and the smallest value that length may carry, and the caller's pointer moves only once the whole
 * sequence has passed. The validity test repeats the decoder up to the terminator.
 */
#include "core/utf8.h"

namespace varnel {

int32_t utf8_next_code_point(const unsigned char*& p) {
  const unsigned char lead = p[0];
  if (lead < 0x80) {
    ++p;
    return lead;
  }
  int more;
  int32_t value, min;
  if (lead >= 0xC2 && lead <= 0xDF) {
    more = 1, value = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    more = 2, value = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    more = 3, value = lead & 0x07, min = 0x10000;
  } else {
    return -1; // a stray continuation byte, an overlong two-byte lead, or above 0xF4
  }
  for (int i = 1; i <= more; ++i) {
    if ((p[i] & 0xC0) != 0x80) return -1; // the terminator included: a truncated sequence
    value = (value << 6) | (p[i] & 0x3F);
  }
  // The right shape is not enough: E0 80 80 yields 0, below its min of 0x800, and ED A0 80 yields
  // the surrogate 0xD800.
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return -1;
  p += more + 1;
  return value;
}

int utf8_encode(uint32_t c, unsigned char out[4]) {
  if (c < 0x80) {
    out[0] = static_cast<unsigned char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
    out[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    // U+20AC becomes E2 82 AC.
    out[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
    out[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
  out[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
  return 4;
}

int is_valid_utf8(const char* text) {
  if (!text) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  // The NUL is tested first because the decoder would accept it as 0 and step past the end.
  while (*p)
    if (utf8_next_code_point(p) < 0) return 0;
  return 1;
}

} // namespace varnel

// Token texts read as numbers: a pure function of the text; the lexer turns its findings into
// check messages.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/lexer.h"

namespace varnel {

namespace {

// Digits of the integer part that accumulate exactly before the value continues in 64 bits
// with overflow checks (18 decimal digits always fit).
constexpr int kExactDigits = 18;

constexpr double kMaxReal16 = 32767.0;
constexpr double kMaxRealF32 = 3.403e38;

bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

// The value with the findings its size gives (a negative value's sign already applied).
uint32_t store_real(PDFVALUE& out, double r) {
  release_value(out);
  out = real_value(r);
  return number_findings(out);
}

uint32_t store_integer(PDFVALUE& out, int64_t i) {
  release_value(out);
  out = int_value(i);
  return number_findings(out);
}

void set_number(PDFVALUE& out, uint32_t* findings, bool point, bool negative, uint64_t digits,
                int fraction_digits) {
  release_value(out);
  out = short_number_value(digits, negative, point ? fraction_digits : -1);
  if (findings) *findings = number_findings(out);
}

// The common texts: an optional '-', at most 15 digits with at most one point, nothing after.
// Answers false for every other text, which the full scan reads.
bool scan_short_number(const uint8_t* p, PDFVALUE& out, uint32_t* findings) {
  SHORTNUMBER n;
  const uint8_t* end = scan_short_number_bytes<false>(p, nullptr, n);
  if (!end || *end != 0 || n.count == 0) return false;
  const bool point = n.point_at >= 0;
  set_number(out, findings, point, n.negative, n.digits, point ? n.count - n.point_at : 0);
  return true;
}

} // namespace

uint32_t number_findings(const PDFVALUE& v) {
  uint32_t found = 0;
  if (v.type == PDF_INTEGER) {
    if (v.u.i < std::numeric_limits<int32_t>::min() || v.u.i > std::numeric_limits<int32_t>::max())
      found |= NUMBER_OUTSIDE_I32;
  } else if (v.type == PDF_REAL) {
    const double a = std::fabs(v.u.r);
    if (a > kMaxRealF32) found |= NUMBER_REAL_ABOVE_F32;
    if (a > kMaxReal16) found |= NUMBER_REAL_ABOVE_I16;
  }
  return found;
}

namespace {

// The texts that scan_short_number leaves, kept out of line so that the short numbers (most of
// them) pay nothing for this path's state.
[[gnu::noinline]] bool scan_long_number(const char* text, PDFVALUE& out, uint32_t* findings) {
  const auto* p = reinterpret_cast<const uint8_t*>(text);
  if (*p == '+') ++p;
  int minus_signs = 0;
  while (*p == '-') {
    ++p;
    ++minus_signs;
  }
  const bool negative = text[0] == '-';
  const uint8_t* number_start = p;

  // Integer part: the first 18 digits exactly; later digits continue it as a double (for
  // reals) and, checked and saturating, in 64 bits (for integers).
  uint64_t magnitude = 0;
  bool saturated = false;
  double int_part = 0.0;
  double fraction = 0.0;
  double scale = 0.1;
  int digits = 0;
  bool point = false;
  for (;; ++p) {
    uint8_t c = *p;
    if (is_digit(c)) {
      int d = c - '0';
      ++digits;
      if (point) {
        fraction += d * scale;
        scale *= 0.1;
        continue;
      }
      if (digits <= kExactDigits) {
        magnitude = magnitude * 10 + static_cast<uint64_t>(d);
        int_part = static_cast<double>(magnitude);
        continue;
      }
      int_part = int_part * 10.0 + d;
      if (!saturated) {
        uint64_t next;
        if (__builtin_mul_overflow(magnitude, uint64_t{10}, &next) ||
            __builtin_add_overflow(next, static_cast<uint64_t>(d), &next) ||
            next > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
          magnitude = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
          saturated = true;
        } else {
          magnitude = next;
        }
      }
      continue;
    }
    if (c == '.') {
      if (point) return false; // "1.2.3" is a keyword
      point = true;
      continue;
    }
    break;
  }
  if (digits == 0 && *p != 0) return false;

  uint32_t found = 0;
  if (point) {
    // The value nearest to the decimal digits, so that a real written with the fewest digits
    // that identify it reads back as the same double; the digit sum is the fallback for texts
    // the conversion refuses (a magnitude beyond the double range).
    double r = int_part + fraction;
    const char* digits_begin = reinterpret_cast<const char*>(number_start);
    const char* digits_end = reinterpret_cast<const char*>(p);
    if (digits > 0) {
      double exact = 0.0;
      auto [end, ec] = std::from_chars(digits_begin, digits_end, exact, std::chars_format::fixed);
      if (ec == std::errc() && end == digits_end) r = exact;
    }
    found = store_real(out, negative ? -r : r);
  } else {
    if (minus_signs >= 2) return false; // "--5" is a keyword
    const int64_t i = static_cast<int64_t>(magnitude);
    found = store_integer(out, negative ? -i : i);
  }
  if (findings) *findings = found;
  return true;
}

} // namespace

bool scan_number_text(const char* text, PDFVALUE& out, uint32_t* findings) {
  if (findings) *findings = 0;
  if (!text) return false;
  if (scan_short_number(reinterpret_cast<const uint8_t*>(text), out, findings)) return true;
  return scan_long_number(text, out, findings);
}

} // namespace varnel

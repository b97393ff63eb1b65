// The lexer: turns the bytes of the document's current input stream into PDF values on the
// operand stack (numbers, names, strings, booleans, null, keywords and the marks that open
// arrays and dictionaries), folding "]" and ">>" into array and dictionary values as they
// arrive. PDF/A syntax limits met on the way are reported as check messages and never stop
// the scan.
//
// The lexer state lives in the document: lexer_input (the stream read), token (the current
// token), token_delimiter, whitespace_word, and the scratch buffers token_text and
// string_buffer.
#pragma once

#include <cstdint>

#include "core/values.h"

namespace varnel {

struct PDFDOC;
struct FILTER;

// Keeps the document's lexer input for the scope's life and gives it back at the end, also
// when a parse throws; the input is replaced only when one is given.
class LexerInputScope {
public:
  explicit LexerInputScope(PDFDOC& doc);
  LexerInputScope(PDFDOC& doc, FILTER* input);
  ~LexerInputScope();
  LexerInputScope(const LexerInputScope&) = delete;
  LexerInputScope& operator=(const LexerInputScope&) = delete;

private:
  PDFDOC& doc_;
  FILTER* saved_;
};

// Bits of the document's lexer_flags.
inline constexpr uint32_t kLexerKeepReadablePairs = 0x1; // ">>" skips pairs without a name key

// ---- Text tests that need no document ------------------------------------------------------

// Findings of scan_number_text that may become check messages.
enum NUMBERFINDING : uint32_t {
  NUMBER_OUTSIDE_I32 = 0x1,    // an integer outside the 32-bit signed range
  NUMBER_REAL_ABOVE_I16 = 0x2, // a real of magnitude above 32767
  NUMBER_REAL_ABOVE_F32 = 0x4, // a real of magnitude above 3.403e38
};

// Reads a zero-terminated token text as a number. A leading "+" and any number of leading
// "-" are skipped; digits and one "." are scanned up to the first other byte (so "12abc" is
// 12 and a lone sign or point is 0); no digit followed by other bytes, a second ".", or an
// integer text starting with "--" is not a number. A real is the double nearest to its digits
// (a locale-free conversion), so that the fewest digits written for a double read back as that
// double. Integers are exact as long as they fit in 64 bits and saturate beyond. Returns true and
// sets out (an integer or a real) when the text is a number; *findings (when given) receives
// NUMBERFINDING bits.
bool scan_number_text(const char* text, PDFVALUE& out, uint32_t* findings = nullptr);

// Digits a short number may hold: below 2^53, so the digits make an exact double.
inline constexpr int kShortNumberDigits = 15;

// What the scan of a short number's text found.
struct SHORTNUMBER {
  uint64_t digits = 0; // the digits read, as one integer
  int count = 0;       // digits read
  int point_at = -1;   // digits before the point; -1 without one
  bool negative = false;
};

// Scans an optional '-', then digits and at most one point, up to the first other byte (and,
// when Bounded, up to stop); returns where it stopped, or null for a text that is no short
// number (more than kShortNumberDigits digits, a second point). Texts that end in a NUL need no
// bound: the NUL stops the scan.
template <bool Bounded>
inline const uint8_t* scan_short_number_bytes(const uint8_t* q, const uint8_t* stop,
                                              SHORTNUMBER& n) {
  n.negative = (!Bounded || q < stop) && *q == '-';
  if (n.negative) ++q;
  for (; !Bounded || q < stop; ++q) {
    const uint8_t c = *q;
    if (c >= '0' && c <= '9') {
      if (++n.count > kShortNumberDigits) return nullptr;
      n.digits = n.digits * 10 + uint64_t(c - '0');
    } else if (c == '.') {
      if (n.point_at >= 0) return nullptr;
      n.point_at = n.count;
    } else {
      break;
    }
  }
  return q;
}

// The value of a short number text: its digits (at most kShortNumberDigits) as one integer,
// negated when negative; with fraction_digits of them after a point a real (the double nearest
// to the text), with fraction_digits -1 (no point) an integer. scan_number_text gives the text
// the same value.
inline PDFVALUE short_number_value(uint64_t digits, bool negative, int fraction_digits) {
  // Powers of ten that doubles hold exactly.
  static constexpr double kExactPowers[kShortNumberDigits + 1] = {
      1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  if (fraction_digits >= 0) {
    // Both operands are exact, so the quotient is the double nearest to the decimal text.
    const double r = double(digits) / kExactPowers[fraction_digits];
    return real_value(negative ? -r : r);
  }
  const auto i = static_cast<int64_t>(digits);
  return int_value(negative ? -i : i);
}

// The NUMBERFINDING bits of an integer or a real value; 0 for any other value.
uint32_t number_findings(const PDFVALUE& v);

// ---- Lexer operations on the document ------------------------------------------------------

// Skips white space and comments of lexer_input, pushes the next byte back and sets
// whitespace_word: -1 when nothing was skipped, else the last white-space byte ('%' for a
// comment) with the number of units minus one in the bits above it.
void skip_whitespace(PDFDOC& doc);

// Reads one token. Returns 1 when a token was read (and, unless it was a mark folded into an
// array or dictionary, pushed); 0 at end of data and when "]" finds nothing above the mark
// floor. SYNTAXERROR for ")", "{", "}", a lone ">", and for ">>" with no mark above the
// floor.
int next_token(PDFDOC& doc);

// Reads a name (token already set to type name) or a keyword or number into token.
void read_regular_token(PDFDOC& doc);

// Interprets token_text as a number: 1 and token set when it is one, 0 when it is not.
int read_number(PDFDOC& doc);

// The check messages the lexer gives a number (its NUMBERFINDING bits), a name of len bytes
// and a string of len bytes under the document's target. Also used on values read earlier:
// a conversion checks again what it writes.
void report_number_findings(PDFDOC& doc, uint32_t findings);
void report_name_limits(PDFDOC& doc, const char* text, int32_t len);
void report_string_limits(PDFDOC& doc, int32_t len);

// Read a string after its opening "(" or "<" and push it. SYNTAXERROR at end of data.
void read_literal_string(PDFDOC& doc);
void read_hex_string(PDFDOC& doc);

// Makes a string value of the string_length bytes of string_buffer, puts it in token and
// pushes it.
void push_string_token(PDFDOC& doc);

// ---- The mark floor --------------------------------------------------------------------------

// "]" and ">>" fold only operands and marks above the mark floor, so a parse never folds into
// (or reads) operands that belong to its caller. The floor is process-wide like the operand
// stack; a parse raises it to its start depth for its duration with MarkFloorGuard.
int32_t mark_floor();

class MarkFloorGuard {
public:
  explicit MarkFloorGuard(int32_t depth);
  ~MarkFloorGuard();
  MarkFloorGuard(const MarkFloorGuard&) = delete;
  MarkFloorGuard& operator=(const MarkFloorGuard&) = delete;

private:
  int32_t previous_;
};

} // namespace varnel

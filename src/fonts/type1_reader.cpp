/*
 * Turns a Type 1 font program into a map from character code to advance width. Control starts in
 * read_type1_font, which loads the bytes, lets parse_type1 run through the clear text and
 * read_type1_private through the encrypted part, then lays the PDF encoding over the program's own
 * and measures one charstring per code. Everything passes through the T1FONT record: next_byte is
 * the single place where eexec bytes are decrypted, and the tokenizer built on it leaves its
 * result in token and first for the caller to inspect. Parsing has to finish before measuring,
 * since glyphs, encoding and scale are all filled on the way.
 */
#include "fonts/type1_reader.h"

#include <cstring>
#include <unordered_set>

#include "core/checked.h"
#include "core/codemap.h"
#include "core/debug.h"
#include "core/dict.h"
#include "core/errors.h"
#include "core/resolve.h"
#include "core/value_access.h"
#include "core/value_text.h"
#include "fonts/encodings.h"
#include "fonts/font_tables_data.h"
#include "fonts/font_usage.h"
#include "fonts/program_bytes.h"

namespace varnel {

namespace {

// Start keys of the two ciphers. Both then step with the same multiplier and addend, so they
// differ only in where they begin.
constexpr uint32_t kEexecKey = 55665;
constexpr uint32_t kCharstringKey = 4330;
constexpr uint32_t kCipherMul = 52845;
constexpr uint32_t kCipherAdd = 22719;
constexpr size_t kMaxTokenText = 510;
constexpr size_t kMaxKeys = 20;

// The order must match T1TOKEN, because keyword_code returns the index as the token code, and
// parse_type1 turns the code back into a key name through this table.
const char* const kKeywords[30] = {"BlueValues",
                                   "CharStrings",
                                   "Encoding",
                                   "FamilyName",
                                   "FontInfo",
                                   "FontMatrix",
                                   "FontName",
                                   "FontType",
                                   "FullName",
                                   "ItalicAngle",
                                   "Notice",
                                   "StandardEncoding",
                                   "Subrs",
                                   "UnderlinePosition",
                                   "UnderlineThickness",
                                   "UniqueID",
                                   "Weight",
                                   "isFixedPitch",
                                   "def",
                                   "dup",
                                   "version",
                                   "eexec",
                                   "closefile",
                                   "RD",
                                   "-|",
                                   "ND",
                                   "|-",
                                   "NP",
                                   "|",
                                   "lenIV"};

bool is_space(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

int hex_digit(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The next byte of the program as stored: in a hexadecimal eexec part two digits make one
// byte (white space between them skipped; any other character ends the data).
int raw_byte(T1FONT& t) {
  if (!t.hex) return t.pos < t.program.size() ? t.program[t.pos++] : -1;
  int v = 0;
  // k advances only on a digit, so white space may stand before or between the two digits: "4 1"
  // gives 4 << 4 | 1 = 0x41.
  for (int k = 0; k < 2;) {
    if (t.pos >= t.program.size()) return -1;
    const int c = t.program[t.pos++];
    if (is_space(c)) continue;
    const int d = hex_digit(c);
    if (d < 0) {
      // Moving to the end makes each later read fail as well, instead of resuming in the middle of
      // the data.
      t.pos = t.program.size();
      return -1;
    }
    v = v << 4 | d;
    ++k;
  }
  return v;
}

// Bytes left to read (cipher bytes; half the digits of a hexadecimal part).
int64_t bytes_left(const T1FONT& t) {
  const int64_t n = int64_t(t.program.size() - t.pos);
  return t.hex ? n / 2 : n;
}

int next_byte(T1FONT& t) {
  // A pushed-back byte is already plain text. It is returned without touching the key, as a second
  // decryption would put the cipher out of step.
  if (t.pushed != -2) {
    const int c = t.pushed;
    t.pushed = -2;
    return t.last = c;
  }
  const int c = raw_byte(t);
  // The end mark must not enter the cipher: it would change the key and come out as an ordinary
  // byte.
  if (c < 0 || !t.eexec) return t.last = c;
  // The key's second byte masks the cipher byte; with the start key 55665 that is 55665 >> 8 =
  // 217. The key then advances by the cipher byte, not the plain one. It is never cut to 16 bits,
  // which is harmless because only its low 16 bits affect the result after the final mask.
  const int plain = c ^ int(t.eexec_key >> 8);
  t.eexec_key = (uint32_t(c) + t.eexec_key) * kCipherMul + kCipherAdd;
  return t.last = plain & 0xFF;
}

// There is room for one byte only, so a second unread before the next read overwrites the first.
// Pushing back -1 is allowed and reports the end again; -2 is the empty mark.
void unread(T1FONT& t, int c) { t.pushed = c; }

void append(T1FONT& t, int c) {
  // Characters past the limit are dropped but still consumed by the caller, so an overlong token
  // does not disturb the reading position.
  if (t.token.size() < kMaxTokenText) t.token += char(c);
}

void put_key(T1KEYS& keys, const std::string& key, const std::string& value) {
  // A repeated key takes the new value and uses no new entry, so the limit counts distinct keys.
  for (auto& e : keys.entries)
    if (e.first == key) {
      e.second = value;
      return;
    }
  if (keys.entries.size() >= kMaxKeys) throw_invalidfont();
  keys.entries.emplace_back(key, value);
}

// Expects the opening parenthesis to be consumed already. Inner pairs are kept and the outer one
// is not: "(a(b)c)" leaves "a(b)c" in the token. At the end of the data the text gathered so far
// stands.
void read_string_token(T1FONT& t) {
  int depth = 1;
  for (;;) {
    int c = next_byte(t);
    if (c < 0) return;
    if (c == '(') ++depth;
    if (c == ')' && --depth == 0) return;
    if (c != '\\') {
      append(t, c);
      continue;
    }
    c = next_byte(t);
    switch (c) {
    case 'b':
      append(t, '\b');
      break;
    case 'f':
      append(t, '\f');
      break;
    case 'n':
      append(t, '\n');
      break;
    case 'r':
      append(t, '\r');
      break;
    case 't':
      append(t, '\t');
      break;
    // A backslash before a line end continues the string on the next line and adds nothing; CR
    // followed by LF counts as one line end.
    case '\n':
      break;
    case '\r': {
      const int d = next_byte(t);
      if (d != '\n') unread(t, d);
      break;
    }
    default:
      // One to three octal digits: \101 goes 1, 8, 65 and gives "A". The first character that is
      // not an octal digit is pushed back because it belongs to the string. Values above 255 keep
      // their low eight bits.
      if (c >= '0' && c <= '7') {
        int v = c - '0';
        for (int k = 0; k < 2; ++k) {
          const int d = next_byte(t);
          if (d < '0' || d > '7') {
            unread(t, d);
            break;
          }
          v = v * 8 + d - '0';
        }
        append(t, v & 0xFF);
      } else if (c >= 0) {
        append(t, c);
      }
    }
  }
}

// "/Subrs" and "Subrs" give the same code. Callers for whom the difference matters ask is_literal.
int32_t keyword_code(const std::string& text) {
  const char* s = text.c_str();
  if (*s == '/') ++s;
  for (int32_t i = 0; i < 30; ++i)
    if (std::strcmp(kKeywords[i], s) == 0) return i;
  return T1_OTHER;
}

bool is_literal(const T1FONT& t) { return t.first == '/'; }

// For "0.001 0 0 0.001 0 0" the digits after the point add 0, 0 and 1 x 0.001, and reading stops
// at the blank. Text without a leading number gives 0.
double matrix_first_number(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && is_space(text[i]))
    ++i;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i; // the sign is ignored
  double v = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9')
    v = v * 10 + (text[i++] - '0');
  if (i < text.size() && text[i] == '.') {
    double scale = 0.1;
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, scale /= 10)
      v += (text[i] - '0') * scale;
  }
  return v;
}

// Works on bytes rather than tokens, since the tokenizer would return "[" alone but a "{" group
// whole. Both bracket forms are accepted, and each must be closed by its own partner.
void read_font_matrix(T1FONT& t) {
  int c;
  do
    c = next_byte(t);
  while (c >= 0 && c != '[' && c != '{');
  if (c < 0) return;
  const int close = c == '[' ? ']' : '}';
  std::string text;
  while ((c = next_byte(t)) >= 0 && c != close)
    if (text.size() < kMaxTokenText) text += char(c);
  // A matrix starting with 0.001 gives scale 1, so charstring units are then already thousandths
  // of the text unit.
  t.scale = matrix_first_number(text) * 1000;
  put_key(t.font_keys, "FontMatrix", text);
}

void read_program_encoding(T1FONT& t) {
  int32_t code = type1_next_token(t);
  if (code == T1_StandardEncoding) {
    for (int c = 0; c < 256; ++c) {
      t.encoding[c] = kStandardEncoding[c];
      t.named[c] = 1;
    }
    return;
  }
  // Every code counts as named from here on, even if no dup entry follows. The usual loop that
  // fills the array with .notdef comes as one procedure token and is skipped.
  for (int c = 0; c < 256; ++c) {
    t.encoding[c] = ".notdef";
    t.named[c] = 1;
  }
  for (;; code = type1_next_token(t)) {
    if (code == T1_END) return;
    // An entry such as "dup 65 /A put" sets encoding[65] to "A"; the slash is cut off, and "put"
    // is then passed over as an ordinary token.
    if (code == T1_dup) {
      type1_next_token(t);
      const int64_t index = type1_number(t);
      if (index < 0 || index > 255) return;
      type1_next_token(t);
      if (!is_literal(t)) return;
      std::string& entry = t.encoding[index];
      const std::string name = t.token.substr(1);
      if (entry != ".notdef")
        debug_print("!!! Encoding[%d] %s -> %s\n", int(index), entry.c_str(), name.c_str());
      entry = name;
      continue;
    }
    if (code < T1_dup) return; // a keyword below dup ends the encoding
  }
}

// Switches to the eexec part: the cipher starts after the white space that follows eexec; a
// part whose first four bytes are hexadecimal digits is read in hexadecimal form.
void start_eexec(T1FONT& t) {
  // The tokenizer consumes a blank after eexec but pushes a delimiter back. Such a byte is really
  // the first cipher byte, so the position steps back over it and the pushed copy is discarded.
  if (t.pushed != -2 && !is_space(t.pushed)) t.pos -= t.pos > 0 ? 1 : 0;
  t.pushed = -2;
  while (t.pos < t.program.size() && is_space(t.program[t.pos]))
    ++t.pos;
  t.hex = t.program.size() - t.pos >= 4;
  for (size_t k = 0; t.hex && k < 4; ++k)
    if (hex_digit(t.program[t.pos + k]) < 0) t.hex = false;
  t.eexec = true;
  t.eexec_key = kEexecKey;
  // The first four decrypted bytes are filler. They are read and not skipped by position, because
  // the key must advance over them, and in hexadecimal form they take eight digits.
  for (int k = 0; k < 4; ++k)
    next_byte(t);
}

} // namespace

// Leaves the text in token and its first character in first, and returns the keyword code.
// Strings, brackets and procedures return T1_OTHER directly, so a string that spells a keyword is
// never taken for one.
int32_t type1_next_token(T1FONT& t) {
  t.token.clear();
  t.first = 0;
  int c;
  for (;;) {
    c = next_byte(t);
    if (c < 0) return T1_END;
    if (is_space(c)) continue;
    if (c == '%') {
      while (c >= 0 && c != '\n' && c != '\r')
        c = next_byte(t);
      if (c < 0) return T1_END;
      continue;
    }
    break;
  }
  t.first = char(c);
  if (c == '(') {
    read_string_token(t);
    return T1_OTHER;
  }
  if (c == ')' || c == '>' || c == '[' || c == ']') {
    append(t, c);
    return T1_OTHER;
  }
  if (c == '<') {
    while (c >= 0 && c != '>')
      c = next_byte(t);
    t.token = "<>";
    return T1_OTHER;
  }
  // A whole procedure is one token, so keywords inside its body, such as those in the definition
  // of RD, do not reach the parsers.
  if (c == '{') {
    int depth = 1;
    append(t, c);
    while (depth > 0) {
      c = next_byte(t);
      if (c < 0) throw_invalidfont();
      if (c == '{') ++depth;
      if (c == '}') --depth;
      append(t, c);
    }
    return T1_OTHER;
  }
  append(t, c);
  for (;;) {
    c = next_byte(t);
    // The one white space byte that ends a token is consumed. Charstring data depends on this:
    // after "RD " the next byte read is the first byte of the binary data.
    if (c < 0 || is_space(c)) break;
    if (c == '%' || c == '(' || c == '/' || c == '[' || c == '{' || c == '}') {
      unread(t, c);
      break;
    }
    append(t, c);
  }
  if (t.first == '/') t.literal = t.token;
  return keyword_code(t.token);
}

// Reading stops at the first character that does not fit, so "12.5" gives 12 and text without
// digits gives 0. Both loops stop once the value reaches 2^40, which leaves room for one more
// digit in 64 bits.
int64_t type1_number(const T1FONT& t) {
  const std::string& s = t.token;
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  int64_t v = 0;
  size_t digits = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9' && v < (int64_t{1} << 40))
    v = v * 10 + (s[i++] - '0');
  // The digits before "#" are the base: "16#FF" gives 15 * 16 + 15 = 255. A base outside 2 to 36,
  // or a digit too large for the base, makes the whole number 0.
  if (i < s.size() && s[i] == '#' && i > digits) {
    const int64_t base = v;
    v = 0;
    if (base < 2 || base > 36) return 0;
    for (++i; i < s.size() && v < (int64_t{1} << 40); ++i) {
      const char ch = s[i];
      int d = ch >= '0' && ch <= '9'   ? ch - '0'
              : ch >= 'a' && ch <= 'z' ? ch - 'a' + 10
              : ch >= 'A' && ch <= 'Z' ? ch - 'A' + 10
                                       : 99;
      if (d >= base) return 0;
      v = v * base + d;
    }
  }
  return negative ? -v : v;
}

std::vector<uint8_t> type1_read_charstring(T1FONT& t, int64_t n) {
  // Checked before the reserve, so a false length cannot ask for more memory than the program has
  // bytes.
  if (n < 0 || n < t.len_iv || n > bytes_left(t)) throw_invalidfont();
  std::vector<uint8_t> out;
  out.reserve(size_t(n));
  uint32_t r = kCharstringKey;
  for (int64_t i = 0; i < n; ++i) {
    int c = next_byte(t);
    if (c < 0) c = 0xFF;
    // With lenIV -1 the charstring has no cipher of its own; the eexec cipher was still removed by
    // next_byte.
    if (t.len_iv == -1) {
      out.push_back(uint8_t(c));
      continue;
    }
    const uint8_t plain = uint8_t(c ^ int(r >> 8));
    r = (uint32_t(c) + r) * kCipherMul + kCipherAdd;
    // The leading lenIV bytes are dropped only after they have advanced the key. With lenIV 4, a
    // length of 10 yields 6 bytes.
    if (i >= t.len_iv) out.push_back(plain);
  }
  return out;
}

void type1_charstring_width(T1FONT& t, const std::vector<uint8_t>& cs) {
  t.wx = t.wy = -1;
  t.nstack = 0;
  auto push = [&](double v) {
    if (t.nstack >= 30) throw_invalidfont();
    t.stack[t.nstack++] = v;
  };
  const size_t n = cs.size();
  // Operand bytes missing at the end of the charstring read as 0xFF, so a cut-off number needs no
  // check of its own.
  auto at = [&](size_t i) { return i < n ? int(cs[i]) : 0xFF; };
  for (size_t i = 0; i < n; ++i) {
    const int b = cs[i];
    // One byte covers -107 to 107. Two bytes extend this to 1131 either way: 248, 200 gives 256 +
    // 200 + 108 = 564, and 252, 10 gives -256 - 10 - 108 = -374. Byte 255 starts a signed 32-bit
    // number, high byte first.
    if (b >= 32 && b <= 246) {
      push(b - 139);
    } else if (b >= 247 && b <= 250) {
      push((b - 247) * 256 + at(++i) + 108);
    } else if (b >= 251 && b <= 254) {
      push(-(b - 251) * 256 - at(++i) - 108);
    } else if (b == 255) {
      uint32_t v = 0;
      for (int k = 0; k < 4; ++k)
        v = v << 8 | uint32_t(at(++i));
      push(int32_t(v));
    } else {
      // Two-byte operators are moved up by 32 to keep them apart from the one-byte ones, which are
      // all below 32.
      const int op = b == 12 ? 32 + at(++i) : b;
      if (op == 13) { // hsbw: sbx wx
        if (t.nstack < 2) throw_invalidfont();
        t.wx = t.stack[t.nstack - 1];
        t.wy = 0;
        return;
      }
      if (op == 32 + 7) { // sbw: sbx sby wx wy
        if (t.nstack < 4) throw_invalidfont();
        t.wx = t.stack[t.nstack - 2];
        t.wy = t.stack[t.nstack - 1];
        return;
      }
      // Needed because a width may be written as a quotient: 1205 2 div leaves 602.5 for the hsbw
      // that follows. Other operators are passed over and leave the stack as it is.
      if (op == 32 + 12) { // div
        if (t.nstack < 2 || t.stack[t.nstack - 1] == 0) throw_invalidfont();
        t.stack[t.nstack - 2] /= t.stack[t.nstack - 1];
        --t.nstack;
      }
    }
  }
}

// The last two tokens are remembered as numbers, index and kept. In "dup 5 23 RD" the token 23
// moves 5 into index, so RD reads 23 bytes for slot 5. In "/A 120 RD" the name comes from the
// literal and only kept is used. The one normal way out is closefile; running out of data is
// INVALIDFONT.
void read_type1_private(T1FONT& t) {
  start_eexec(t);
  enum { kIgnore, kCharStrings, kSubrs } mode = kIgnore;
  int64_t index = 0, kept = 0;
  std::string glyph_name;
  bool have_charstring = false;
  for (;;) {
    const int32_t code = type1_next_token(t);
    if (code == T1_END) throw_invalidfont();
    const bool literal = is_literal(t);
    if (code == T1_CharStrings) {
      type1_next_token(t);
      const int64_t count = type1_number(t);
      // Only the first CharStrings with a nonzero count opens the glyph list; a later one switches
      // to ignoring, so its glyphs do not replace those already read.
      if (count != 0 && t.glyph_capacity < 0) {
        // Each glyph takes bytes of the program, so more than are left cannot come.
        t.glyph_capacity = std::max<int64_t>(0, std::min(count, bytes_left(t)));
        mode = kCharStrings;
      } else {
        mode = kIgnore;
      }
    } else if (code == T1_Subrs) {
      type1_next_token(t);
      const int64_t count = type1_number(t);
      if (count > 0 && !t.have_subrs) {
        // Slots are limited by the bytes left, not by the announced count alone. An entry whose
        // index lies beyond them is read, to keep the position right, and then dropped.
        const int64_t slots = std::min(count, bytes_left(t));
        t.subrs.assign(size_t(slots), {});
        t.filled_subrs.assign(size_t(slots), 0);
        t.have_subrs = true;
        mode = kSubrs;
      } else {
        mode = kIgnore;
      }
    } else if (code == T1_lenIV) {
      type1_next_token(t);
      // Takes effect at once, so it has to precede the charstrings it describes. Any negative
      // value becomes -1, meaning no charstring cipher.
      t.len_iv = int32_t(std::max<int64_t>(-1, std::min<int64_t>(type1_number(t), INT32_MAX)));
    } else if ((code == T1_RD || code == T1_RD_alt) && !literal) {
      t.charstring = type1_read_charstring(t, kept);
      if (mode == kSubrs) {
        if (index >= 0 && index < int64_t(t.subrs.size())) {
          if (t.filled_subrs[size_t(index)]) debug_print("Subrs[%d] doubly defined\n", int(index));
          t.subrs[size_t(index)] = t.charstring;
          t.filled_subrs[size_t(index)] = 1;
        }
      } else if (mode == kCharStrings) {
        have_charstring = true;
      }
    } else if ((code == T1_ND || code == T1_ND_alt) && !literal) {
      if (mode == kCharStrings && have_charstring) {
        auto it = t.glyph_index.find(glyph_name);
        if (it != t.glyph_index.end()) {
          t.glyphs[it->second].second = t.charstring;
        } else {
          if (int64_t(t.glyphs.size()) >= t.glyph_capacity) throw_invalidfont();
          t.glyph_index.emplace(glyph_name, t.glyphs.size());
          t.glyphs.emplace_back(glyph_name, t.charstring);
        }
        have_charstring = false;
      }
    } else if (code == T1_closefile && !literal) {
      return;
    } else if (literal) {
      glyph_name = t.token.substr(1);
    } else {
      // A token starting with a byte above 127 is taken as a sign that decryption went wrong.
      if (!t.token.empty() && (uint8_t(t.token[0]) & 0x80)) throw_invalidfont();
      index = kept;
      const char c0 = t.token.empty() ? 0 : t.token[0];
      kept = (c0 >= '0' && c0 <= '9') || c0 == '-' || c0 == '+' ? type1_number(t) : 0;
    }
  }
}

void parse_type1(T1FONT& t) {
  for (;;) {
    const int32_t code = type1_next_token(t);
    switch (code) {
    case T1_END:
      return;
    case T1_Encoding:
      read_program_encoding(t);
      break;
    case T1_FontMatrix:
      read_font_matrix(t);
      break;
    case T1_FontName:
    case T1_FontType: {
      const std::string key = kKeywords[code];
      type1_next_token(t);
      put_key(t.font_keys, key, t.token);
      break;
    }
    case T1_FamilyName:
    case T1_FullName:
    case T1_ItalicAngle:
    case T1_Notice:
    case T1_UnderlinePosition:
    case T1_UnderlineThickness:
    case T1_Weight:
    case T1_isFixedPitch:
    case T1_version: {
      const std::string key = kKeywords[code];
      type1_next_token(t);
      put_key(t.info_keys, key, t.token);
      break;
    }
    case T1_eexec:
      // Parsing ends with the private part; whatever follows closefile is not read.
      read_type1_private(t);
      return;
    default:
      break;
    }
  }
}

void apply_type1_pdf_encoding(T1FONT& t, const PDFVALUE& encoding) {
  const char* const* names = standard_encoding(encoding_base(encoding));
  // With the standard encoding as base, or none, the names from the program itself stay in force
  // and only the differences change them.
  if (names && names != kStandardEncoding) {
    for (int c = 0; c < 256; ++c) {
      t.encoding[c] = names[c];
      t.named[c] = 1;
    }
  }
  walk_differences(encoding, [&](int32_t code, const PDFNAME* name) {
    t.encoding[code] = name_record_text(name);
    t.named[code] = 1;
  });
}

void build_type1_charset(T1FONT& t, const PDFVALUE& font, const CODEMAP& widths) {
  std::unordered_set<std::string> seen;
  std::string out;
  for (int c = 0; c < 256; ++c) {
    // Codes 65, 66 and 67 named A, B and A give "/A/B" if all have widths. A negative map value
    // means that no width was set.
    if (codemap_get(&widths, c) < 0 || !t.named[c]) continue;
    if (seen.insert(t.encoding[c]).second) out += "/" + t.encoding[c];
  }
  Value s;
  new_string_value(s, out.data(), int32_t(out.size()));
  Value fd = dict_get(font, N_FontDescriptor);
  if (resolved_type(fd) == PDF_DICT) dict_put(fd, N_CharSet, s);
}

void read_type1_font(T1FONT& t, FILTER& program, const PDFVALUE& font, CODEMAP& widths,
                     const PDFVALUE& write_key) {
  Value encoding = dict_get(font, N_Encoding);
  if (debug_bit(0x80)) debug_print("T1PARSE:Encoding: %s\n", value_to_text(encoding));
  t.program.clear();
  read_program_bytes(program, t.program);
  t.pos = 0;
  parse_type1(t);
  codemap_reset(widths, kNoWidth);
  // Must follow parse_type1, so that names from the PDF replace those of the program and not the
  // reverse.
  apply_type1_pdf_encoding(t, encoding);
  bool notdef_measured = false;
  for (int c = 0; c < 256; ++c) {
    // A code can lack a name only if the program had no Encoding and the PDF encoding did not fill
    // the gap.
    if (!t.named[c]) throw_invalidfont();
    const std::string& name = t.encoding[c];
    // Only the first code that falls on .notdef gets its width; the others keep kNoWidth.
    if (name == ".notdef") {
      if (notdef_measured) continue;
      notdef_measured = true;
    }
    auto it = t.glyph_index.find(name);
    if (it == t.glyph_index.end()) continue;
    type1_charstring_width(t, t.glyphs[it->second].second);
    // Adding 0.5 before truncating rounds to the nearest integer: 277.8 at scale 1 becomes 278.3
    // and then 278.
    const int32_t w = truncate_real_to_i32(t.wx * t.scale + 0.5);
    if (w < 0) continue;
    codemap_set(widths, c, w);
    if (debug_bit(0x400)) debug_print("%02X => %s: %g\n", c, name.c_str(), t.wx);
  }
  if (name_id(write_key) == N_CharSet) build_type1_charset(t, font, widths);
}

} // namespace varnel

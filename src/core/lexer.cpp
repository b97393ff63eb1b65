// Tokens: white space and comments, names, keywords and numbers, literal and hexadecimal
// strings, and the brackets that open and close arrays and dictionaries.
#include "core/lexer.h"
#include "core/char_class.h"
#include "core/utf8.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/check_msg.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/filter.h"
#include "core/limits.h"
#include "core/names.h"
#include "core/opstack.h"
#include "core/parser.h"
#include "core/value_access.h"

namespace varnel {

LexerInputScope::LexerInputScope(PDFDOC& doc) : doc_(doc), saved_(doc.lexer_input) {}
LexerInputScope::LexerInputScope(PDFDOC& doc, FILTER* input) : LexerInputScope(doc) {
  doc.lexer_input = input;
}
LexerInputScope::~LexerInputScope() { doc_.lexer_input = saved_; }

namespace {

// Process-wide like the operand stack it guards.
int32_t g_mark_floor = 0;

// Most elements of an array and pairs of a dictionary that PDF/A-1 allows.
constexpr int32_t kPdfa1MaxArray = 8191;
constexpr int32_t kPdfa1MaxDictSlots = 4097; // 4095 pairs and the two spare slots
constexpr int32_t kMaxNameBytes = 127;
constexpr int32_t kPdfa1MaxString = 65535;
constexpr int32_t kPdfa2MaxString = 32767;

void put_text_byte(PDFDOC& doc, int32_t at, uint8_t byte) {
  dynarray_grow_byte(doc.token_text, at) = byte;
}

void put_string_byte(PDFDOC& doc, uint8_t byte) {
  dynarray_grow_byte(doc.string_buffer, doc.string_length) = byte;
  ++doc.string_length;
}

// Appends n bytes in one copy. False, with nothing appended, when the buffer would pass its
// index limit: the bytes then go one by one, so the limit is met at the same byte.
bool put_string_bytes(PDFDOC& doc, const uint8_t* p, int64_t n) {
  const int64_t end = int64_t(doc.string_length) + n;
  if (end > int64_t(limits::kMaxArrayIndex)) return false;
  dynarray_grow_byte(doc.string_buffer, end - 1);
  std::memcpy(doc.string_buffer.ptr + doc.string_length, p, size_t(n));
  doc.string_length = int32_t(end);
  return true;
}

// White-space units are counted in the bits above the last byte; a very long run saturates so
// the word stays positive.
void count_unit(int32_t& count) {
  if (count < 0x7FFFFF) ++count;
}

// The first bytes of a token that scan_number_text may read as a number.
struct NumberStartBytes {
  bool is[256] = {};
  constexpr NumberStartBytes() {
    for (int c = '0'; c <= '9'; ++c)
      is[c] = true;
    is['+'] = is['-'] = is['.'] = true;
    is[0] = true; // "#00" makes an empty text, which reads as 0
  }
};
constexpr NumberStartBytes kNumberStart;

// Bytes that a literal string cannot take as they are: the parentheses, the escape and CR.
struct StringSpecialBytes {
  bool is[256] = {};
  constexpr StringSpecialBytes() { is['('] = is[')'] = is['\\'] = is[13] = true; }
};
constexpr StringSpecialBytes kStringSpecial;

// Built-in names (permanent records, never freed) of one to eight ASCII bytes, found by their
// bytes without hashing the text and walking a bucket: content operators and the usual
// dictionary keys are such names.
class ShortBuiltinNames {
public:
  // The key of a text of one to eight ASCII bytes without NUL, else 0. The text must have
  // eight bytes that can be read.
  static uint64_t key(const char* text, int32_t len) {
    if (len < 1 || len > 8) return 0;
    uint64_t k;
    std::memcpy(&k, text, 8);
    const uint64_t used = len == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * len)) - 1;
    k &= used;
    constexpr uint64_t kLow = 0x0101010101010101u;
    constexpr uint64_t kHigh = 0x8080808080808080u;
    if (k & kHigh) return 0; // a byte outside ASCII
    // A NUL among the text's bytes (the bytes past them count as 1 here).
    const uint64_t probe = k | (~used & kLow);
    if ((probe - kLow) & ~probe & kHigh) return 0;
    return k;
  }
  PDFNAME* find(uint64_t k) const {
    const Entry& e = entries_[slot(k)];
    return e.key == k ? e.name : nullptr;
  }
  void keep(uint64_t k, PDFNAME* name) {
    if (name->nrefs < kPermanentRefs) return;
    entries_[slot(k)] = Entry{k, name};
  }

private:
  struct Entry {
    uint64_t key;
    PDFNAME* name;
  };
  static constexpr int kSlotBits = 11;
  static uint32_t slot(uint64_t k) {
    return uint32_t((k * 0x9E3779B97F4A7C15u) >> (64 - kSlotBits));
  }
  Entry entries_[1 << kSlotBits] = {};
};
ShortBuiltinNames g_short_names;

const char* token_chars(PDFDOC& doc) {
  return reinterpret_cast<const char*>(dynarray_first_byte(doc.token_text));
}

} // namespace

int32_t mark_floor() { return g_mark_floor; }

MarkFloorGuard::MarkFloorGuard(int32_t depth) : previous_(g_mark_floor) { g_mark_floor = depth; }
MarkFloorGuard::~MarkFloorGuard() { g_mark_floor = previous_; }

namespace {

// Counts one white-space byte c (not '%') into count and last: a LF right after a CR is part
// of its unit.
inline void count_space(int c, int32_t& count, int& last) {
  if (c != 10 || last != 13) count_unit(count);
  last = c;
}

// The rest of a comment after its '%', through its line end (LF, CR or CR LF).
void skip_comment(FILTER* in) {
  for (;;) {
    // The bytes before the buffer's last are taken straight from it, as getc would take them.
    const uint8_t* p = in->rptr;
    const uint8_t* stop = in->dend - 1;
    while (p < stop && *p != 10 && *p != 13)
      ++p;
    in->rptr = const_cast<uint8_t*>(p);
    int d = in->getc();
    if (d == -1 || d == 10) return;
    if (d == 13) {
      int e = in->getc();
      if (e != 10) in->unget(e);
      return;
    }
  }
}

// skip_whitespace after its first test: the input holds white space or a comment next, or its
// next byte is the last of the buffer.
[[gnu::noinline]] void skip_whitespace_run(PDFDOC& doc) {
  FILTER* in = doc.lexer_input;
  int32_t count = -1;
  int last = -1;
  for (;;) {
    // White space before the buffer's last byte is taken straight from the buffer; the last
    // byte, a refill and the bytes pushed back go through getc.
    const uint8_t* p = in->rptr;
    const uint8_t* stop = in->dend - 1;
    while (p < stop && (byte_class(*p) & BYTE_SPACE))
      count_space(*p++, count, last);
    in->rptr = const_cast<uint8_t*>(p);
    if (p < stop && *p != '%') break;
    int c = in->getc();
    if (c == '%') {
      count_unit(count);
      last = '%';
      skip_comment(in);
    } else if (c >= 0 && (byte_class(uint8_t(c)) & BYTE_SPACE)) {
      count_space(c, count, last);
    } else {
      in->unget(c);
      break;
    }
  }
  doc.whitespace_word =
      count < 0 ? -1 : static_cast<int32_t>((uint32_t(count) << 8) | uint32_t(last));
}

// Whether the byte starts white space or a comment.
inline bool starts_whitespace(uint8_t c) { return (byte_class(c) & BYTE_SPACE) || c == '%'; }

// The first tests of skip_whitespace, inline: most tokens follow one white-space byte or none.
inline void skip_whitespace_inline(PDFDOC& doc) {
  FILTER* in = doc.lexer_input;
  const uint8_t* p = in->rptr;
  const int64_t avail = in->dend - p;
  if (avail > 1 && !starts_whitespace(p[0])) {
    doc.whitespace_word = -1;
    return;
  }
  if (avail > 2 && (byte_class(p[0]) & BYTE_SPACE) && !starts_whitespace(p[1])) {
    // One unit: the word is the byte itself.
    in->rptr = const_cast<uint8_t*>(p + 1);
    doc.whitespace_word = p[0];
    return;
  }
  skip_whitespace_run(doc);
}

// Room for n bytes of token text.
inline uint8_t* token_space(PDFDOC& doc, int64_t n) {
  if (n > int64_t(doc.token_text.cap)) dynarray_grow_byte(doc.token_text, n - 1);
  return doc.token_text.ptr;
}

// Copies n bytes; a token of up to 16 bytes (nearly all of them) without a call.
inline void copy_token_bytes(uint8_t* dst, const uint8_t* src, size_t n) {
  if (n > 16) {
    std::memcpy(dst, src, n);
  } else if (n >= 8) {
    uint64_t head, tail;
    std::memcpy(&head, src, 8);
    std::memcpy(&tail, src + n - 8, 8);
    std::memcpy(dst, &head, 8);
    std::memcpy(dst + n - 8, &tail, 8);
  } else if (n >= 4) {
    uint32_t head, tail;
    std::memcpy(&head, src, 4);
    std::memcpy(&tail, src + n - 4, 4);
    std::memcpy(dst, &head, 4);
    std::memcpy(dst + n - 4, &tail, 4);
  } else {
    for (size_t i = 0; i < n; ++i)
      dst[i] = src[i];
  }
}

// The text of a regular token read so far (len bytes in token_text) is complete: names,
// keywords and numbers are told apart and the token set.
void finish_regular_token(PDFDOC& doc, int32_t len) {
  const bool keyword = doc.token.type == PDF_KEYWORD;
  // Eight bytes are readable for the short-name key.
  const char* text = reinterpret_cast<const char*>(token_space(doc, 8));
  // Only a text that starts with a digit, a sign, a point or a zero byte can be a number.
  if (keyword && (len == 0 || kNumberStart.is[static_cast<unsigned char>(text[0])]) &&
      read_number(doc))
    return;

  // A short ASCII token is valid UTF-8 and within every name length limit.
  const uint64_t short_key = ShortBuiltinNames::key(text, len);
  PDFNAME* name = short_key ? g_short_names.find(short_key) : nullptr;
  if (!name) {
    report_name_limits(doc, text, len);
    name = intern_name(text);
    if (short_key) g_short_names.keep(short_key, name);
  }
  if (name && name->nrefs >= kPermanentRefs) {
    // A built-in name is not counted: the token takes it as it is.
    release_value(doc.token);
    doc.token.u = PDFPAYLOAD{};
    doc.token.u.name = name;
    doc.token.type = keyword ? PDF_KEYWORD : PDF_NAME;
  } else if (keyword) {
    set_keyword_value(doc.token, name);
  } else {
    set_name_value(doc.token, name);
  }
}

// A token whose bytes [p, q) lie in the buffer, ended at q, before the buffer's last byte, by
// white space or a delimiter: its text is copied and the byte that ended it taken as the
// byte-by-byte scan takes it (white space consumed, CR with the LF after it; a delimiter left
// for the next token).
[[gnu::always_inline]] inline void take_buffered_text(PDFDOC& doc, FILTER* in, const uint8_t* p,
                                                      const uint8_t* q) {
  uint8_t* text = token_space(doc, int64_t(q - p) + 1);
  const auto len = int32_t(q - p);
  copy_token_bytes(text, p, size_t(len));
  text[len] = 0;
  doc.token_text_length = len;
  int c = *q;
  if (byte_class(uint8_t(c)) & BYTE_DELIMITER) {
    in->rptr = const_cast<uint8_t*>(q);
  } else {
    in->rptr = const_cast<uint8_t*>(q + 1);
    if (c == 13) {
      int d = in->getc();
      if (d == 10)
        c = 10;
      else
        in->unget(d);
    }
  }
  doc.token_delimiter = c;
}

// A regular token (name after its '/', keyword or number) that lies in the buffer before its
// last byte and holds no '#': read with pointer loops. False, with nothing consumed, for any
// other token, which read_regular_token reads byte by byte.
bool read_buffered_token(PDFDOC& doc, FILTER* in) {
  const uint8_t* p = in->rptr;
  const uint8_t* stop = in->dend - 1;
  const uint8_t* q = p;
  while (q < stop && (byte_class(*q) & BYTE_REGULAR))
    ++q;
  if (q >= stop || *q == '#') return false;
  take_buffered_text(doc, in, p, q);
  finish_regular_token(doc, int32_t(q - p));
  return true;
}

// A number of an optional '-', at most kShortNumberDigits digits and at most one point, that
// lies in the buffer before its last byte and ends with white space or a delimiter: its value
// is taken in the scan of its text (the value scan_number_text gives it). False, with nothing
// consumed, for any other text.
bool read_buffered_number(PDFDOC& doc, FILTER* in) {
  const uint8_t* p = in->rptr;
  const uint8_t* stop = in->dend - 1;
  SHORTNUMBER n;
  const uint8_t* q = scan_short_number_bytes<true>(p, stop, n);
  if (!q || q >= stop || n.count == 0 || !(byte_class(*q) & (BYTE_SPACE | BYTE_DELIMITER)))
    return false;
  const int fraction_digits = n.point_at >= 0 ? n.count - n.point_at : -1;
  take_buffered_text(doc, in, p, q);
  doc.token = short_number_value(n.digits, n.negative, fraction_digits);
  // At most nine digits fit in 32 bits, and only a real above 32767 can exceed a limit.
  const bool may_exceed = fraction_digits >= 0 ? std::fabs(doc.token.u.r) > 32767.0 : n.count > 9;
  if (may_exceed) {
    if (const uint32_t findings = number_findings(doc.token)) report_number_findings(doc, findings);
  }
  return true;
}

} // namespace

void skip_whitespace(PDFDOC& doc) { skip_whitespace_inline(doc); }

void read_regular_token(PDFDOC& doc) {
  FILTER* in = doc.lexer_input;
  int32_t len = 0;
  int delimiter;
  for (;;) {
    // A run of regular bytes straight from the buffer, as getc would deliver them one by one.
    const uint8_t* run = in->rptr;
    const uint8_t* stop = in->dend - 1;
    const uint8_t* q = run;
    while (q < stop && (byte_class(*q) & BYTE_REGULAR))
      ++q;
    if (q > run) {
      int32_t n = int32_t(q - run);
      dynarray_grow_byte(doc.token_text, int64_t(len) + n - 1);
      std::memcpy(dynarray_first_byte(doc.token_text) + len, run, size_t(n));
      len += n;
      in->rptr = const_cast<uint8_t*>(q);
    }
    int c = in->getc();
    if (c == -1 || c == 0 || c == 9 || c == 10 || c == 12 || c == 32) {
      delimiter = c;
      break;
    }
    if (c == 13) {
      int d = in->getc();
      if (d == 10) {
        delimiter = 10;
      } else {
        in->unget(d);
        delimiter = 13;
      }
      break;
    }
    if (is_pdf_delimiter(c)) {
      in->unget(c);
      delimiter = c;
      break;
    }
    if (c == '#') {
      int h = in->getc();
      int hv = hex_value(h);
      if (hv < 0) {
        in->unget(h); // a plain '#'
      } else {
        int l = in->getc();
        int lv = hex_value(l);
        if (lv < 0) {
          in->unget(l);
          lv = 0;
        }
        c = (hv << 4) | lv;
      }
    }
    put_text_byte(doc, len++, static_cast<uint8_t>(c));
  }
  put_text_byte(doc, len, 0);
  doc.token_text_length = len;
  doc.token_delimiter = delimiter;
  finish_regular_token(doc, len);
}

int read_number(PDFDOC& doc) {
  uint32_t findings = 0;
  PDFVALUE number;
  if (!scan_number_text(token_chars(doc), number, &findings)) return 0;
  release_value(doc.token);
  doc.token = number;
  if (findings) report_number_findings(doc, findings);
  return 1;
}

void report_number_findings(PDFDOC& doc, uint32_t findings) {
  const TARGETFLAGS& t = doc.targets;
  if ((findings & NUMBER_OUTSIDE_I32) && t.pdfa && !t.pdf20) report_check_msg(doc, kMsgError, 163);
  if ((findings & NUMBER_REAL_ABOVE_F32) && t.pdfa2plus) report_check_msg(doc, kMsgError, 245);
  if ((findings & NUMBER_REAL_ABOVE_I16) && t.pdfa1) report_check_msg(doc, kMsgError, 245);
}

void report_name_limits(PDFDOC& doc, const char* text, int32_t len) {
  const TARGETFLAGS& t = doc.targets;
  if (t.pdfa && !t.pdfa4 && len > kMaxNameBytes) report_check_msg(doc, kMsgError, 164);
  if (t.pdfa2plus && !is_valid_utf8(text)) report_check_msg(doc, kMsgError, 236);
}

void report_string_limits(PDFDOC& doc, int32_t len) {
  const TARGETFLAGS& t = doc.targets;
  if ((t.pdfa1 && len > kPdfa1MaxString) || (t.pdfa2plus && len > kPdfa2MaxString))
    report_check_msg(doc, kMsgError, 244);
}

void push_string_token(PDFDOC& doc) {
  new_string_value(doc.token, dynarray_first_byte(doc.string_buffer), doc.string_length);
  opstack_push(doc.token);
  report_string_limits(doc, doc.string_length);
}

void read_literal_string(PDFDOC& doc) {
  FILTER* in = doc.lexer_input;
  doc.string_length = 0;
  int32_t depth = 0;
  for (;;) {
    // A run of bytes that stand for themselves, straight from the buffer (before its last
    // byte, as getc would deliver them).
    const uint8_t* run = in->rptr;
    const uint8_t* stop = in->dend - 1;
    const uint8_t* q = run;
    while (q < stop && !kStringSpecial.is[*q])
      ++q;
    if (q > run && put_string_bytes(doc, run, q - run)) in->rptr = const_cast<uint8_t*>(q);
    int c = in->getc();
    switch (c) {
    case -1:
      throw_syntaxerror();
    case 13: {
      int d = in->getc();
      if (d != 10) in->unget(d);
      put_string_byte(doc, 10);
      continue;
    }
    case '(':
      ++depth;
      put_string_byte(doc, '(');
      continue;
    case ')':
      if (depth == 0) {
        push_string_token(doc);
        return;
      }
      --depth;
      put_string_byte(doc, ')');
      continue;
    case '\\':
      break;
    default:
      put_string_byte(doc, static_cast<uint8_t>(c));
      continue;
    }
    // An escape.
    c = in->getc();
    switch (c) {
    case -1:
    case 10:
      break; // line continuation
    case 13: {
      int d = in->getc();
      if (d != 10) in->unget(d);
      break;
    }
    case 'n':
      put_string_byte(doc, 10);
      break;
    case 'r':
      put_string_byte(doc, 13);
      break;
    case 't':
      put_string_byte(doc, 9);
      break;
    case 'b':
      put_string_byte(doc, 8);
      break;
    case 'f':
      put_string_byte(doc, 12);
      break;
    default:
      if (c >= '0' && c <= '7') {
        int value = c - '0';
        for (int digits = 1; digits < 3; ++digits) {
          int d = in->getc();
          if (d < '0' || d > '7') {
            in->unget(d);
            break;
          }
          value = value * 8 + (d - '0');
        }
        put_string_byte(doc, static_cast<uint8_t>(value & 0xFF));
      } else {
        put_string_byte(doc, static_cast<uint8_t>(c));
      }
    }
  }
}

void read_hex_string(PDFDOC& doc) {
  FILTER* in = doc.lexer_input;
  doc.string_length = 0;
  int high = -1; // a first digit waiting for its partner
  bool bad = false;
  auto take = [&](int c) {
    int v = hex_value(c);
    if (v >= 0) {
      if (high < 0) {
        high = v;
      } else {
        put_string_byte(doc, static_cast<uint8_t>((high << 4) | v));
        high = -1;
      }
    } else if (!is_pdf_space(c)) {
      bad = true;
    }
  };
  for (;;) {
    // The bytes before the buffer's last are taken straight from it, as getc would take them.
    const uint8_t* p = in->rptr;
    const uint8_t* stop = in->dend - 1;
    while (p < stop && *p != '>')
      take(*p++);
    in->rptr = const_cast<uint8_t*>(p);
    int c = in->getc();
    if (c == -1) throw_syntaxerror();
    if (c == '>') break;
    take(c);
  }
  const bool pdfa = doc.targets.pdfa;
  if (high >= 0) {
    put_string_byte(doc, static_cast<uint8_t>(high << 4));
    if (pdfa) report_check_msg(doc, kMsgFixable, 147);
  }
  if (bad && pdfa) report_check_msg(doc, kMsgFixable, 147);
  push_string_token(doc);
}

namespace {

// A keyword read: true, false and null become their values; the token is pushed.
void push_keyword_token(PDFDOC& doc) {
  if (doc.token.type == PDF_KEYWORD) {
    switch (doc.token.u.name ? doc.token.u.name->id : -1) {
    case N_false:
      release_value(doc.token);
      doc.token = bool_value(false);
      break;
    case N_true:
      release_value(doc.token);
      doc.token = bool_value(true);
      break;
    case N_null:
      release_value(doc.token);
      break;
    default:
      break;
    }
  }
  opstack_push(doc.token);
}

} // namespace

int next_token(PDFDOC& doc) {
  release_value(doc.token);
  FILTER* in = doc.lexer_input;
  if (!in) return 0;
  skip_whitespace_inline(doc);
  // A keyword, number or name whose first byte lies in the buffer: read without getc.
  if (in->dend - in->rptr > 1) {
    const uint8_t first = *in->rptr;
    const uint8_t k = byte_class(first);
    if (k & BYTE_REGULAR) {
      if (((k & BYTE_DIGIT) || first == '-' || first == '.') && read_buffered_number(doc, in)) {
        opstack_push(doc.token);
        return 1;
      }
      doc.token.type = PDF_KEYWORD;
      if (!read_buffered_token(doc, in)) read_regular_token(doc);
      push_keyword_token(doc);
      return 1;
    }
    if (first == '/') {
      ++in->rptr;
      doc.token.type = PDF_NAME;
      if (!read_buffered_token(doc, in)) read_regular_token(doc);
      opstack_push(doc.token);
      return 1;
    }
  }
  int c = in->getc();
  switch (c) {
  case -1:
    return 0;
  case '(':
    read_literal_string(doc);
    return 1;
  case '/':
    doc.token.type = PDF_NAME;
    if (!read_buffered_token(doc, in)) read_regular_token(doc);
    opstack_push(doc.token);
    return 1;
  case '<': {
    int d = in->getc();
    if (d == '<') {
      doc.token = mark_value(false);
      opstack_push(doc.token);
    } else {
      in->unget(d);
      read_hex_string(doc);
    }
    return 1;
  }
  case '>': {
    int d = in->getc();
    if (d != '>') {
      in->unget(d);
      throw_syntaxerror();
    }
    // no "<<" of this parse to close
    if (!build_dict(2, (doc.lexer_flags & kLexerKeepReadablePairs) != 0)) throw_syntaxerror();
    copy_value(doc.token, opstack_operand(1));
    if (doc.targets.pdfa1 && dict_slot_count(doc.token) > kPdfa1MaxDictSlots)
      report_check_msg(doc, kMsgError, 162);
    return 1;
  }
  case ')':
  case '{':
  case '}':
    throw_syntaxerror();
  case '[':
    doc.token = mark_value(true);
    opstack_push(doc.token);
    return 1;
  case ']': {
    bool built = build_array();
    if (opp <= g_mark_floor) return 0;
    copy_value(doc.token, opstack_operand(1));
    if (built && doc.targets.pdfa1 && doc.token.type == PDF_ARRAY &&
        doc.token.u.array->length > kPdfa1MaxArray)
      report_check_msg(doc, kMsgError, 161);
    return 1;
  }
  default:
    break;
  }
  doc.token.type = PDF_KEYWORD;
  in->unget(c);
  read_regular_token(doc);
  push_keyword_token(doc);
  return 1;
}

} // namespace varnel

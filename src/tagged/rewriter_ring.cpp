// The content rewriter's ring of bytes read and its lexer.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/alloc.h"
#include "core/char_class.h"
#include "core/errors.h"
#include "core/filter.h"
#include "core/limits.h"
#include "core/memstream.h"
#include "tagged/content_rewriter.h"

namespace varnel {

namespace {

// Must be a power of two: make_room only ever doubles it, and mask_of relies on ring_size - 1
// having all its low bits set.
constexpr int64_t kFirstRingSize = 256;
// Bytes before the written position that stay readable (look-back of the scans).
constexpr int64_t kLookBack = 64;

int64_t mask_of(const CONTENTREWRITER& rw) { return rw.ring_size - 1; }

// Doubles the ring until the bytes not yet written, one more and the look-back fit. Positions
// keep their masked places: every byte kept is copied to its place in the new ring.
void make_room(CONTENTREWRITER& rw) {
  // With 300 bytes read and 100 written, 300 + 1 - 100 + 64 = 265 bytes are needed, so a ring of
  // 256 grows to 512.
  const int64_t need = rw.filled + 1 - rw.written + kLookBack;
  if (need <= rw.ring_size) return;
  int64_t size = rw.ring_size ? rw.ring_size : kFirstRingSize;
  while (size < need)
    size *= 2;
  // Tested before rw is touched, so the old ring is still whole when this throws.
  if (size > int64_t(limits::kMaxMemoryStreamBytes) * 2) throw_limitcheck();
  auto* ring = static_cast<uint8_t*>(checked_malloc(size_t(size)));
  std::memset(ring, '?', size_t(size));
  if (rw.ring) {
    const int64_t old_mask = mask_of(rw);
    // The oldest byte the old ring still holds. With 300 bytes read into a ring of 256, positions
    // 44 to 299 are copied; position 256 moves from place 0 to place 256.
    const int64_t from = rw.filled > rw.ring_size ? rw.filled - rw.ring_size : 0;
    for (int64_t p = from; p < rw.filled; ++p)
      ring[p & (size - 1)] = rw.ring[p & old_mask];
    std::free(rw.ring);
  }
  rw.ring = ring;
  rw.ring_size = size;
}

bool is_regular(int c) { return c >= 0 && !is_pdf_space(c) && !is_pdf_delimiter(c); }

// Reads the regular characters that follow; the byte that ends them is left unread.
// Calls take(byte) for each.
template <typename Take> void read_regular(CONTENTREWRITER& rw, Take take) {
  for (;;) {
    int c = ring_getc(rw);
    if (c < 0) return;
    if (!is_regular(c)) {
      ring_unget(rw);
      return;
    }
    take(c);
  }
}

// After "(": balanced parentheses with backslash escapes.
int32_t read_literal(CONTENTREWRITER& rw) {
  int32_t depth = 0;
  for (;;) {
    int c = ring_getc(rw);
    if (c < 0) return kTokenInvalid;
    if (c == '\\') {
      // The byte after a backslash is taken whatever it is, so an escaped parenthesis does not
      // count. Of an octal escape only the first digit goes here; the others pass as ordinary
      // bytes.
      if (ring_getc(rw) < 0) return kTokenInvalid;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (depth == 0) return kTokenString;
      --depth;
    }
  }
}

// After "<" (not "<<"): hexadecimal digits and white space up to ">".
int32_t read_hex(CONTENTREWRITER& rw) {
  bool bad = false;
  for (;;) {
    int c = ring_getc(rw);
    if (c < 0) return kTokenInvalid;
    // A bad digit does not stop the reading early, so the next token starts after the ">".
    if (c == '>') return bad ? kTokenInvalid : kTokenString;
    if (hex_value(c) < 0 && !is_pdf_space(c)) bad = true;
  }
}

// Decodes #xx escapes on the way: "A#42C" gives "ABC". A broken escape keeps what it has, and the
// byte that broke it is then handled as usual: "A#G" stays "A#G", and "A#4G" gives "A@G" (hex 40
// is "@").
int32_t read_name(CONTENTREWRITER& rw, REWRITELEX& lex) {
  int32_t n = 0;
  bool too_long = false;
  int pending_hex = 0; // bytes of a #xx escape seen so far (1: "#", 2: "#x")
  int high = 0;
  auto put = [&](int byte) {
    if (n < kRewriterNameBytes)
      lex.name[n++] = char(byte);
    else
      too_long = true;
  };
  read_regular(rw, [&](int c) {
    if (pending_hex == 1) {
      if (hex_value(c) >= 0) {
        high = hex_value(c);
        pending_hex = 2;
        return;
      }
      put('#'); // a plain "#"
      pending_hex = 0;
    } else if (pending_hex == 2) {
      pending_hex = 0;
      if (hex_value(c) >= 0) {
        put((high << 4) | hex_value(c));
        return;
      }
      put(high << 4);
    }
    if (c == '#') {
      pending_hex = 1;
      return;
    }
    put(c);
  });
  if (pending_hex == 1) put('#');
  if (pending_hex == 2) put(high << 4);
  // The end mark takes one byte beyond kRewriterNameBytes, which the array must have room for.
  // Readers should go by name_length, since #00 puts a zero byte inside the name.
  lex.name[n] = '\0';
  lex.name_length = too_long ? -1 : n;
  lex.space_before = 0;
  lex.regular_end = 1;
  return too_long ? kTokenTooLong : kTokenName;
}

// A token starting with "+", "-", "." or a digit: digits and at most one point.
int32_t read_number(CONTENTREWRITER& rw, REWRITELEX& lex, int first) {
  // "-.5" is a real with one point, "1.2.3" fails on its second point, and "1-2" fails because a
  // sign may only come first.
  int32_t points = first == '.' ? 1 : 0;
  bool bad = false;
  read_regular(rw, [&](int c) {
    if (c == '.')
      bad = bad || ++points > 1;
    else if (c < '0' || c > '9')
      bad = true;
  });
  lex.regular_end = 1;
  if (bad) return kTokenInvalid;
  return points ? kTokenReal : kTokenInteger;
}

int32_t read_keyword(CONTENTREWRITER& rw, REWRITELEX& lex, int first) {
  int32_t n = 0;
  bool too_long = false;
  auto put = [&](int byte) {
    if (n < kRewriterKeywordBytes)
      lex.keyword[n++] = char(byte);
    else
      too_long = true;
  };
  put(first);
  read_regular(rw, put);
  lex.keyword[n] = '\0';
  // Length 0 marks a keyword that is too long; a complete one has at least its first byte.
  lex.keyword_length = too_long ? 0 : n;
  lex.regular_end = 1;
  return too_long ? kTokenTooLong : kTokenKeyword;
}

// The end of the line after "%" (CR, LF or CR LF taken too).
void skip_comment(CONTENTREWRITER& rw) {
  for (;;) {
    int c = ring_getc(rw);
    if (c < 0 || c == '\n') return;
    if (c == '\r') {
      const int d = ring_getc(rw);
      // At the end of the data nothing was read after the CR, so stepping back would return the CR
      // itself.
      if (d >= 0 && d != '\n') ring_unget(rw);
      return;
    }
  }
}

} // namespace

int ring_getc(CONTENTREWRITER& rw) {
  if (rw.read_pos == rw.filled) {
    if (rw.source_ended || !rw.source) return -1;
    int c;
    try {
      c = rw.source->getc();
    } catch (const VarnelError& e) {
      // Only errors of the source are absorbed; a limit error from make_room goes on to the
      // caller.
      rw.source_error = e.code; // damaged data end here
      c = -1;
    }
    if (c < 0) {
      rw.source_ended = true;
      return -1;
    }
    // Must precede the store, because growing the ring changes the mask.
    make_room(rw);
    rw.ring[rw.filled & mask_of(rw)] = uint8_t(c);
    ++rw.filled;
  }
  return rw.ring[rw.read_pos++ & mask_of(rw)];
}

void ring_unget(CONTENTREWRITER& rw) {
  // Bytes before written are already in the output; reading them again could write them twice.
  if (rw.read_pos > rw.written) --rw.read_pos;
}

int ring_peek(const CONTENTREWRITER& rw, int64_t offset) {
  // Offset 0 is the next unread byte and negative offsets look back. Nothing is fetched from the
  // source, so -1 can also mean not read yet.
  const int64_t p = rw.read_pos + offset;
  const int64_t oldest = rw.filled > rw.ring_size ? rw.filled - rw.ring_size : 0;
  if (p < oldest || p >= rw.filled) return -1;
  return rw.ring[p & mask_of(rw)];
}

void ring_write(const CONTENTREWRITER& rw, int64_t from, int64_t to) {
  const int64_t mask = mask_of(rw);
  while (from < to) {
    // A range that wraps takes two writes: from 250 to 260 in a ring of 256 gives 6 bytes at place
    // 250, then 4 at place 0.
    const int64_t at = from & mask;
    const int64_t n = std::min(to - from, rw.ring_size - at);
    rw.output->write(rw.ring + at, unsigned(n));
    from += n;
  }
}

void ring_flush_to(CONTENTREWRITER& rw, int64_t position) {
  if (position <= rw.written) return;
  ring_write(rw, rw.written, position);
  rw.written = position;
  rw.last_written_regular = 0;
}

void skip_rewriter_space(CONTENTREWRITER& rw) {
  for (;;) {
    int c = ring_getc(rw);
    if (c < 0) return;
    if (c == '%') {
      skip_comment(rw);
    } else if (!is_pdf_space(c)) {
      ring_unget(rw);
      return;
    }
  }
}

// Expects white space to be skipped already: a space here would fall through to read_keyword and
// become the keyword's first byte.
int32_t next_rewriter_token(CONTENTREWRITER& rw, REWRITELEX& lex) {
  int c = ring_getc(rw);
  if (c < 0) return kTokenEnd;
  auto delimited = [&](int32_t kind) {
    lex.space_before = 0;
    lex.regular_end = 0;
    return kind;
  };
  switch (c) {
  case '(':
    return delimited(read_literal(rw));
  case '<': {
    const int d = ring_getc(rw);
    if (d == '<') return delimited(kTokenOpen);
    if (d >= 0) ring_unget(rw);
    return delimited(read_hex(rw));
  }
  case '>': {
    const int d = ring_getc(rw);
    if (d == '>') return delimited(kTokenDictClose);
    if (d >= 0) ring_unget(rw);
    return delimited(kTokenInvalid);
  }
  case '[':
    return delimited(kTokenOpen);
  case ']':
    return delimited(kTokenArrayClose);
  case ')':
  case '{':
  case '}':
    return delimited(kTokenInvalid);
  case '/':
    return read_name(rw, lex);
  case '%':
    skip_comment(rw);
    return delimited(kTokenComment);
  default:
    break;
  }
  if (c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9')) return read_number(rw, lex, c);
  return read_keyword(rw, lex, c);
}

} // namespace varnel

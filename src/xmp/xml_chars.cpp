/*
 * Turns the bytes of an XMP packet into characters and reads the XML declaration at its start.
 * parse_xml_declaration has to run before other reads: it fills the probe buffer and picks the
 * encoding, and read_byte then replays those bytes before going on to the input. Above that,
 * read_unit joins bytes, read_char pairs surrogates and screens out forbidden characters, and
 * xml_read_next_char hands out pushed-back characters first. The name tests work on code points.
 */
#include "xmp/xml_chars.h"

#include <initializer_list>

#include "core/filter.h"
#include "core/utf8.h"
#include "xmp/xmpdoc.h"

namespace varnel {

namespace {

// A packet shorter than this is read as UTF-8 whatever its first bytes.
constexpr int32_t kEncodingProbeBytes = 18;

int read_byte(XMPDOC& xmp) {
  if (xmp.head_pos < xmp.head_length) return xmp.head[xmp.head_pos++];
  if (!xmp.input) return -1;
  return xmp.input->getc();
}

// One unit of `bytes` bytes in the input's byte order; -1 when the input ends inside it.
int64_t read_unit(XMPDOC& xmp, int bytes, bool big_endian) {
  uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) {
    const int b = read_byte(xmp);
    // A unit cut off by the end counts as the end. The wider return type keeps the unit 0xFFFFFFFF
    // apart from -1.
    if (b < 0) return -1;
    if (big_endian)
      value = (value << 8) | uint32_t(b);
    else
      value |= uint32_t(b) << (8 * i);
  }
  return value;
}

bool forbidden(int64_t c) {
  return !xml_is_char(static_cast<int32_t>(c > 0x7FFFFFFF ? 0x7FFFFFFF : c));
}

// The next character in the input encoding; raw: without the forbidden-character test.
int32_t read_char(XMPDOC& xmp, bool raw) {
  int64_t c;
  switch (xmp.encoding) {
  case 16:
  case -16: {
    const bool be = xmp.encoding < 0;
    if (xmp.pending_unit >= 0) {
      c = xmp.pending_unit;
      xmp.pending_unit = -1;
    } else {
      c = read_unit(xmp, 2, be);
    }
    if (c < 0) return kXmlEnd;
    if (c >= 0xD800 && c <= 0xDBFF) {
      const int64_t low = read_unit(xmp, 2, be);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // The units D83D DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      } else {
        // A lone high surrogate: dropped; the unit after it is read next.
        if (low >= 0) xmp.pending_unit = static_cast<int32_t>(low);
        xmp.last_forbidden = static_cast<int32_t>(c);
        return kXmlForbidden;
      }
    }
    break;
  }
  case 32:
  case -32:
    c = read_unit(xmp, 4, xmp.encoding < 0);
    if (c < 0) return kXmlEnd;
    break;
  default:
    // Bytes from 0x80 up are returned undecoded, so a UTF-8 character of several bytes takes
    // several calls, whereas the other encodings yield whole code points.
    c = read_byte(xmp);
    if (c < 0) return kXmlEnd;
    if (raw) return static_cast<int32_t>(c);
    if (c < 0x20 && c != 0x9 && c != 0xA && c != 0xD) {
      xmp.last_forbidden = static_cast<int32_t>(c);
      return kXmlForbidden;
    }
    return static_cast<int32_t>(c);
  }
  if (raw && c <= 0x10FFFF) return static_cast<int32_t>(c);
  if (forbidden(c)) {
    xmp.last_forbidden = c > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(c);
    return kXmlForbidden;
  }
  return static_cast<int32_t>(c);
}

// Only c is folded, so want must be in lower case.
bool same_ascii_nocase(int32_t c, char want) {
  if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
  return c == want;
}

// Reads the characters of word (exactly, or in any letter case); false at the first
// difference (that character is consumed).
bool read_word(XMPDOC& xmp, const char* word, bool any_case) {
  for (const char* w = word; *w; ++w) {
    const int32_t c = xml_next_char(xmp);
    if (any_case ? !same_ascii_nocase(c, *w) : c != *w) return false;
  }
  return true;
}

// The character returned has been consumed; a caller that needs it read again pushes it back.
int32_t skip_spaces(XMPDOC& xmp, int* count) {
  int32_t c;
  int n = 0;
  while (xml_is_space(c = xml_next_char(xmp)))
    ++n;
  if (count) *count = n;
  return c;
}

// ["'] value ["'] where the value is one of the alternatives (in any letter case when asked).
bool read_quoted_choice(XMPDOC& xmp, std::initializer_list<const char*> choices, bool any_case) {
  const int32_t quote = skip_spaces(xmp, nullptr);
  if (quote != '"' && quote != '\'') return false;
  char value[16];
  int n = 0;
  int32_t c;
  while ((c = xml_next_char(xmp)) != quote) {
    // A value may have at most 15 characters, which leaves room for the terminator.
    if (c < 0 || n == int(sizeof value) - 1) return false;
    value[n++] = static_cast<char>(c < 0x80 ? c : '?');
  }
  value[n] = 0;
  for (const char* choice : choices) {
    const char* a = value;
    const char* b = choice;
    while (*a && *b && (any_case ? same_ascii_nocase(*a, *b) : *a == *b))
      ++a, ++b;
    // Both texts must end together, so "utf-1" does not pass for "utf-16".
    if (!*a && !*b) return true;
  }
  return false;
}

// "=" between optional white space, then the quoted choice.
bool read_pseudo_attribute(XMPDOC& xmp, std::initializer_list<const char*> choices, bool any_case) {
  if (skip_spaces(xmp, nullptr) != '=') return false;
  return read_quoted_choice(xmp, choices, any_case);
}

// The rest of "<?xml" up to "?>": version, optional encoding, optional standalone.
bool read_declaration(XMPDOC& xmp) {
  int spaces = 0;
  int32_t c = skip_spaces(xmp, &spaces);
  if (spaces == 0) return false;
  xml_push_char(xmp, c);
  if (!read_word(xmp, "version", false) || !read_pseudo_attribute(xmp, {"1.0"}, false))
    return false;
  bool encoding_done = false, standalone_done = false;
  for (;;) {
    c = skip_spaces(xmp, &spaces);
    // Tested before the space count, since "?>" may follow a value directly, while a further
    // pseudo attribute needs white space before it.
    if (c == '?') return xml_next_char(xmp) == '>';
    if (spaces == 0) return false;
    xml_push_char(xmp, c);
    // The encoding may come once, and not after standalone. Its name is only checked: decoding
    // goes by xmp.encoding, which the byte probe has set.
    if (c == 'e' && !encoding_done && !standalone_done) {
      if (!read_word(xmp, "encoding", false) ||
          !read_pseudo_attribute(xmp, {"utf-8", "utf-16"}, true))
        return false;
      encoding_done = true;
    } else if (c == 's' && !standalone_done) {
      if (!read_word(xmp, "standalone", false) || !read_pseudo_attribute(xmp, {"yes", "no"}, true))
        return false;
      standalone_done = true;
    } else {
      return false;
    }
  }
}

// Skips what is left of a malformed declaration, through its "?>".
void skip_declaration(XMPDOC& xmp) {
  int32_t previous = 0, c;
  while ((c = xml_next_char(xmp)) != kXmlEnd) {
    if (previous == '?' && c == '>') return;
    previous = c;
  }
}

} // namespace

int32_t xml_read_next_char(XMPDOC& xmp) {
  // Last in, first out: several characters have to be pushed back in reverse order.
  if (xmp.pushed_count > 0) return xmp.pushed[--xmp.pushed_count];
  return read_char(xmp, false);
}

void xml_push_char(XMPDOC& xmp, int32_t c) {
  // The end mark is not stored. Callers must stay within the array, as a character that finds it
  // full is dropped; parse_xml_declaration pushes up to five.
  if (c == kXmlEnd) return;
  if (xmp.pushed_count < int32_t(sizeof xmp.pushed / sizeof xmp.pushed[0]))
    xmp.pushed[xmp.pushed_count++] = c;
}

void xml_give_up(XMPDOC& xmp) {
  // Each source of characters is emptied, the input, the probe bytes, the pushed characters and
  // the pending unit, so xml_read_next_char gives kXmlEnd from here on.
  xmp.input = nullptr;
  xmp.read_end = kXmpReadCutShort;
  xmp.head_pos = xmp.head_length;
  xmp.pushed_count = 0;
  xmp.pending_unit = -1;
}

int32_t xml_last_forbidden(const XMPDOC& xmp) { return xmp.last_forbidden; }

// Returns 1 when the text starts with '<' and has either no declaration or a well-formed one, and
// 0 when it starts otherwise or the declaration is malformed.
int parse_xml_declaration(XMPDOC& xmp) {
  xmp.encoding = kXmpUtf8;
  xmp.head_length = 0;
  xmp.head_pos = 0;
  while (xmp.input && xmp.head_length < kEncodingProbeBytes) {
    const int b = xmp.input->getc();
    if (b < 0) break;
    xmp.head[xmp.head_length++] = static_cast<uint8_t>(b);
  }
  const uint8_t* h = xmp.head;
  if (xmp.head_length >= kEncodingProbeBytes) {
    // The place of the zero bytes around a leading '<' shows the encoding: 00 00 00 3C is
    // big-endian UTF-32, 00 3C big-endian UTF-16, 3C 00 00 00 little-endian UTF-32 and 3C 00 3F 00
    // little-endian UTF-16. h[2] is tested before h[3] because little-endian UTF-32 has zeros in
    // both.
    if (h[0] == 0)
      xmp.encoding = h[1] == 0 ? -32 : -16;
    else if (h[0] == 0xFE && h[1] == 0xFF)
      xmp.encoding = -16;
    else if (h[2] == 0)
      xmp.encoding = 32;
    else if (h[3] == 0)
      xmp.encoding = 16;
  }
  int32_t first;
  if (xmp.encoding != kXmpUtf8) {
    first = read_char(xmp, true);
    if (first == 0xFEFF) first = read_char(xmp, true);
  } else {
    if (xmp.head_length >= 3 && h[0] == 0xEF && h[1] == 0xBB && h[2] == 0xBF) xmp.head_pos = 3;
    first = read_char(xmp, true);
  }
  if (first != '<') {
    xml_push_char(xmp, first);
    return 0;
  }
  int32_t read[4];
  for (int i = 0; i < 4; ++i) {
    read[i] = xml_next_char(xmp);
    if (read[i] != "?xml"[i]) {
      // For "<?xpacket" the mismatch comes at 'p'; pushing back p, x, ? and then '<' makes the
      // next reads give "<?xp" again.
      for (int k = i; k >= 0; --k)
        xml_push_char(xmp, read[k]);
      xml_push_char(xmp, '<');
      return 1;
    }
  }
  if (read_declaration(xmp)) return 1;
  skip_declaration(xmp);
  return 0;
}

// The colon is not accepted, so a qualified name has to be split at its prefix before it is
// tested.
bool xml_is_name_start_char(int32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 0xC0 && c <= 0xD6) ||
         (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
         (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
         (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) ||
         (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
         (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool xml_is_name_char(int32_t c) {
  return xml_is_name_start_char(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// Returns -1 for a valid name, 0 for a null, empty or undecodable one, and otherwise the first
// code point that does not fit: "a:b" gives 0x3A and "1a" gives 0x31.
int32_t xml_check_name(const char* utf8) {
  const auto* p = reinterpret_cast<const unsigned char*>(utf8);
  if (!p || !*p) return 0;
  // ASCII names without a decoder.
  const auto* a = p;
  const auto ascii_start = [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
  };
  if (ascii_start(*a)) {
    ++a;
    while (ascii_start(*a) || (*a >= '0' && *a <= '9') || *a == '-' || *a == '.')
      ++a;
    // This shortcut can only accept; a name it cannot finish is scanned again from its start,
    // which finds the code point to report.
    if (!*a) return -1;
  }
  bool first = true;
  while (*p) {
    const int32_t c = utf8_next_code_point(p);
    if (c < 0) return 0;
    if (first ? !xml_is_name_start_char(c) : !xml_is_name_char(c)) return c;
    first = false;
  }
  return -1;
}

} // namespace varnel

// Characters of an XMP packet: the input encoding check, reading one character in the input's
// encoding, pushing characters back, the XML declaration, and the character classes of XML
// names. Used by the XML pull parser (xml_parser.h).
#pragma once

#include <cstdint>

#include "core/filter.h"
#include "xmp/xmpdoc.h"

namespace varnel {

// Results of xml_next_char besides a code point.
inline constexpr int32_t kXmlEnd = -1;       // end of the input
inline constexpr int32_t kXmlForbidden = -2; // a character XML forbids: dropped (see below)

// Looks at the first bytes of the input (read ahead here, whatever the stream has buffered):
// a packet of 18 bytes or more is taken as UTF-16 or UTF-32 by the zero bytes among its first
// four, anything else as UTF-8; a byte-order mark is skipped. Then checks the XML declaration:
// 0 when the first character is not "<" or the declaration is malformed (it is skipped up to
// its "?>"), 1 when it is well formed or absent. The detected encoding stays whatever the
// declaration names.
int parse_xml_declaration(XMPDOC& xmp);

// The next character: a pushed-back one first, else one read in the input encoding. kXmlEnd at
// the end of the input; kXmlForbidden for a character XML forbids (controls other than TAB,
// LF, CR; surrogates that do not form a pair; U+FFFE, U+FFFF; above U+10FFFF), which is
// dropped: the next read continues after it. Its code point is kept in xmp's last forbidden
// slot for messages. A UTF-16 surrogate pair is one character.
int32_t xml_read_next_char(XMPDOC& xmp);
inline int32_t xml_next_char(XMPDOC& xmp) {
  // The common case first: one byte of UTF-8 input with nothing pushed back or read ahead.
  if (xmp.pushed_count == 0 && xmp.encoding == kXmpUtf8 && xmp.head_pos >= xmp.head_length &&
      xmp.input) {
    const int c = xmp.input->getc();
    if (c >= 0x20 || c == 0x9 || c == 0xA || c == 0xD) return c;
    if (c < 0) return kXmlEnd;
    xmp.last_forbidden = c;
    return kXmlForbidden;
  }
  return xml_read_next_char(xmp);
}

// Pushes back a character (at most 8 wait at a time; kXmlEnd is not pushed).
void xml_push_char(XMPDOC& xmp, int32_t c);

// Ends the input for good: the stream is forgotten (not closed: its owner closes it), the
// read-ahead and pushed-back characters are dropped, and the packet counts as cut short.
void xml_give_up(XMPDOC& xmp);

// The code point of the last forbidden character dropped.
int32_t xml_last_forbidden(const XMPDOC& xmp);

inline bool xml_is_space(int32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A character XML 1.0 allows in a document (the Char production).
inline bool xml_is_char(int32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// NameStartChar of XML 1.0 (fifth edition) without ":".
bool xml_is_name_start_char(int32_t c);
// A later character of a name: a NameStartChar, a digit, "-", ".", U+00B7, U+0300..U+036F or
// U+203F..U+2040.
bool xml_is_name_char(int32_t c);
// The characters the name scanner collects: the first must be an ASCII letter, "_" or at or
// above 0x80; later ones may also be digits, "." and "-".
inline bool xml_scan_name_start(int32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
}
inline bool xml_scan_name_char(int32_t c) {
  return xml_scan_name_start(c) || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

// Checks a UTF-8 text against the Name production without ":": -1 when it is a name, else the
// offending code point (0 for a malformed sequence or an empty text).
int32_t xml_check_name(const char* utf8);

} // namespace varnel

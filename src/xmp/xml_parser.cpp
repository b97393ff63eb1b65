/*
 * Turns an XMP packet into tokens on demand, resolving the namespaces of elements and attributes
 * on the way. xml_next_token calls scan, which collects text up to "<" and then hands over to a
 * scanner for the markup it finds. Names and values are gathered in one shared text buffer and
 * pooled before it is reused. The token array works as a stack: an open element holds its slot and
 * those of its kept attributes until its end tag, while text and comments reuse the next free
 * slot. parse_xmp comes first, since it sets the input and encoding the readers depend on.
 */
#include "xmp/xml_parser.h"

#include <charconv>
#include <cstring>
#include <string>

#include "core/c_locale.h"
#include "core/limits.h"
#include "core/utf8.h"
#include "xmp/namespaces.h"
#include "xmp/xml_chars.h"
#include "xmp/xmp_aux.h"

namespace varnel {

namespace {

// read_chars: the input was given up after a finding.
constexpr int32_t kStopped = -3;

// The flags of findings that stop the parse; namespace notices pass 1 and an undeclared attribute
// prefix passes 4.
constexpr uint32_t kFixed = 3;

XMPTOKEN& token_at(XMPDOC& xmp, int32_t i) { return dynarray_at(xmp.tokens, i); }

// c may be a result code of xml_next_char: a dropped character is shown by its kept code point,
// the end of the input as 0. A stray "<" reads "#003C", a character missing at the end "#0000".
void report_code_point(XMPDOC& xmp, int32_t code, int32_t c) {
  if (c == kXmlForbidden) c = xml_last_forbidden(xmp);
  if (c < 0) c = 0;
  char text[16];
  c_snprintf(text, sizeof text, "#%04X", static_cast<unsigned>(c));
  xmp_report(xmp, kFixed, code, text);
}

// Reports the finding and ends the input.
void fail(XMPDOC& xmp, int32_t code) {
  xmp_report(xmp, kFixed, code);
  xml_give_up(xmp);
}

void fail_code_point(XMPDOC& xmp, int32_t code, int32_t c) {
  report_code_point(xmp, code, c);
  xml_give_up(xmp);
}

// Stores a character of character data: the byte itself for one-byte input, else its UTF-8.
void store_char(XMPDOC& xmp, int32_t c) {
  // UTF-8 input is read byte by byte, so a value from 0x80 to 0xFF is one byte of a longer
  // sequence, and encoding it again would corrupt the text. U+00E9 arrives as 0xC3 then 0xA9 and
  // both are stored unchanged; from UTF-16 it arrives as 0xE9 and is encoded below into the same
  // two bytes.
  if (xmp.encoding == kXmpUtf8 && c < 0x100) {
    xmp_text_push(xmp, static_cast<uint8_t>(c));
    return;
  }
  unsigned char bytes[4];
  const int n = utf8_encode(static_cast<uint32_t>(c), bytes);
  for (int i = 0; i < n; ++i)
    xmp_text_push(xmp, bytes[i]);
}

// For the number of a character reference, which is a code point even in UTF-8 input. Reference
// number 233 has to become the bytes 0xC3 0xA9, where store_char would write the single byte 0xE9.
void store_utf8(XMPDOC& xmp, int32_t c) {
  unsigned char bytes[4];
  const int n = utf8_encode(static_cast<uint32_t>(c), bytes);
  for (int i = 0; i < n; ++i)
    xmp_text_push(xmp, bytes[i]);
}

int digit_value(int32_t c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (hex && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (hex && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// After "&": a character reference or one of the five predefined entities, stored as UTF-8.
// Anything else (an unknown entity, no digits, no ";", a character XML forbids, a number too
// large) reports 56 and ends the input.
bool read_reference(XMPDOC& xmp) {
  int32_t c = xml_next_char(xmp);
  if (c == '#') {
    c = xml_next_char(xmp);
    const bool hex = c == 'x';
    if (hex) c = xml_next_char(xmp);
    int64_t value = 0;
    int digits = 0;
    // Past 0x10FFFF digits are still consumed but no longer added, so a long run cannot overflow
    // and still fails the range test below. Hex digits 4 and 1 give 4, then 4 * 16 + 1 = 65, the
    // letter A.
    for (int d; (d = digit_value(c, hex)) >= 0; c = xml_next_char(xmp), ++digits)
      if (value <= 0x10FFFF) value = value * (hex ? 16 : 10) + d;
    if (c != ';' || digits == 0 || value > 0x10FFFF || !xml_is_char(int32_t(value))) {
      fail(xmp, kMsgXmlBadReference);
      return false;
    }
    store_utf8(xmp, static_cast<int32_t>(value));
    return true;
  }
  char name[8];
  int n = 0;
  // Seven letters at most leave room for the closing zero. The longest known name has four, so a
  // longer word cannot match by being cut short.
  for (; n < 7 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')); c = xml_next_char(xmp))
    name[n++] = static_cast<char>(c);
  name[n] = 0;
  static constexpr struct {
    const char* name;
    char c;
  } kEntities[] = {{"amp", '&'}, {"apos", '\''}, {"gt", '>'}, {"lt", '<'}, {"quot", '"'}};
  if (c == ';')
    for (const auto& e : kEntities)
      if (std::strcmp(name, e.name) == 0) {
        xmp_text_push(xmp, static_cast<uint8_t>(e.c));
        return true;
      }
  fail(xmp, kMsgXmlBadReference);
  return false;
}

// Character data up to the terminator, into the text buffer (appended). Returns the
// terminator, kXmlEnd, kXmlForbidden (the character was dropped; reading may go on) or
// kStopped (a finding ended the input).
int32_t read_chars(XMPDOC& xmp, int32_t terminator) {
  for (;;) {
    const int32_t c = xml_next_char(xmp);
    // The terminator is tested on characters as read, before references are expanded: a reference
    // to "<" is stored as text and does not open markup. Text collected before a negative result
    // stays in the buffer.
    if (c == terminator || c < 0) return c;
    if (c == '&') {
      if (!read_reference(xmp)) return kStopped;
      continue;
    }
    if (c < 0x20 && c != 0x9 && c != 0xA && c != 0xD) {
      fail_code_point(xmp, kMsgXmlControlChar, c);
      return kStopped;
    }
    store_char(xmp, c);
  }
}

// The character returned has been consumed, so the caller pushes it back when it starts the next
// item. It can also be a negative result code.
int32_t skip_spaces(XMPDOC& xmp) {
  int32_t c;
  while (xml_is_space(c = xml_next_char(xmp))) {
  }
  return c;
}

// A name (no ":"), pooled and checked against the XML Name production; null after a 57.
const char* read_name(XMPDOC& xmp) {
  xmp.text_length = 0;
  int32_t c = xml_next_char(xmp);
  // A coarse test, since UTF-8 input delivers name characters above ASCII as single bytes. The
  // full test waits for xml_check_name, which sees the assembled UTF-8.
  if (!xml_scan_name_start(c)) {
    fail_code_point(xmp, kMsgXmlBadName, c);
    return nullptr;
  }
  store_char(xmp, c);
  while (xml_scan_name_char(c = xml_next_char(xmp)))
    store_char(xmp, c);
  // The character after the name belongs to the caller. A result code is not a character, so
  // kXmlEnd is passed in its place, which pushes nothing.
  xml_push_char(xmp, c < 0 ? kXmlEnd : c);
  // Pooling frees the buffer for the next name and gives equal names one address, which the
  // pointer comparisons in scan_end_tag and open_element rely on.
  const char* name = xmp_pool_text_buffer(xmp);
  const int32_t bad = xml_check_name(name);
  if (bad >= 0) {
    fail_code_point(xmp, kMsgXmlBadName, bad);
    return nullptr;
  }
  return name;
}

// name [":" name]: the first is the prefix as written when there are two.
bool read_qname(XMPDOC& xmp, const char*& prefix, const char*& local) {
  const char* first = read_name(xmp);
  if (!first) return false;
  const int32_t c = xml_next_char(xmp);
  if (c != ':') {
    xml_push_char(xmp, c);
    prefix = nullptr;
    local = first;
    return true;
  }
  const char* second = read_name(xmp);
  if (!second) return false;
  prefix = first;
  local = second;
  return true;
}

// The body of a comment, CDATA section or processing instruction up to the terminator (two
// or three ASCII characters), found after repeated characters too ("]]]>" ends a CDATA
// section). Characters XML forbids are dropped. Returns false at the end of the input.
bool read_body(XMPDOC& xmp, const char* terminator) {
  const int32_t n = static_cast<int32_t>(std::char_traits<char>::length(terminator));
  xmp.text_length = 0;
  for (;;) {
    const int32_t c = xml_next_char(xmp);
    if (c == kXmlEnd) return false;
    if (c == kXmlForbidden) continue;
    store_char(xmp, c);
    // The buffer's tail is compared after each stored character. It starts empty, so the dashes
    // that open a comment do not count towards its end. The body "a]]]>" matches at ">" and leaves
    // "a]" once three bytes are taken off.
    if (xmp.text_length >= n &&
        std::char_traits<char>::compare(reinterpret_cast<const char*>(xmp.text.ptr) +
                                            xmp.text_length - n,
                                        terminator, size_t(n)) == 0) {
      xmp.text_length -= n;
      return true;
    }
  }
}

// ---- Namespaces -------------------------------------------------------------------------

void append_declared(XMPDOC& xmp, const char* uri, const char* prefix, const char* std_prefix) {
  XMPAUX& aux = *xmp.aux;
  const int32_t i = xmp.declared_count;
  dynarray_at(xmp.declared, i) = {uri, prefix, std_prefix};
  ++xmp.declared_count;
  // try_emplace keeps the first entry of a URI, so later declarations of it under other prefixes
  // find the statement prefix chosen first.
  aux.declared_by_pair.try_emplace(XMPTEXTPAIR{uri, prefix}, i);
  aux.declared_by_uri.try_emplace(uri, i);
}

// The prefix statements use for a namespace outside the standard table: the one already given
// to that URI; else the prefix as written, unless it is a standard prefix or already stands
// for another URI; else a made-up "nsN".
const char* statement_prefix(XMPDOC& xmp, const char* uri, const char* written) {
  XMPAUX& aux = *xmp.aux;
  auto known = aux.declared_by_uri.find(uri);
  if (known != aux.declared_by_uri.end()) return xmp.declared.ptr[known->second].std_prefix;
  const char* chosen = written;
  // The URI is new here, so a prefix found in uri_of_prefix belongs to another one. If a packet
  // binds p first to URI A and later to URI B, neither of them standard, A keeps p and B gets a
  // made-up prefix; otherwise their statements would share names.
  if (!chosen || xmp_std_row_of_prefix(xmp, chosen) >= 0 || aux.uri_of_prefix.count(chosen)) {
    // The counter rises on each try, so a taken "ns3" leads on to "ns4".
    for (;;) {
      char name[24] = "ns";
      *std::to_chars(name + 2, name + sizeof name - 1, ++aux.made_up_prefixes).ptr = 0;
      chosen = pool_intern(xmp.pool, name);
      if (xmp_std_row_of_prefix(xmp, chosen) < 0 && !aux.uri_of_prefix.count(chosen)) break;
    }
  }
  aux.uri_of_prefix.emplace(chosen, uri);
  return chosen;
}

// xmlns:prefix="uri" on the element at the level.
void declare_prefix(XMPDOC& xmp, const char* prefix, const char* uri, int32_t level) {
  if (prefix == xmp.names.xml || prefix == xmp.names.xmlns) return; // reserved by XML
  // A standard URI decides the statement prefix: with foo bound to a URI the table lists under
  // bar, statements write bar, while the scope entry still resolves foo. Rows past
  // kNsRowLastPrefixed get no notice.
  const int row = xmp_std_row_of_uri(xmp, uri);
  if (row >= 0) {
    const char* std_prefix = xmp.std_ns[row].second;
    xmp_scope_push(xmp, {prefix, std_prefix, uri, uri, level, -1});
    if (prefix != std_prefix) {
      if (row == kNsRowPdfaid)
        xmp_report(xmp, 1, kMsgXmlPdfaidOtherPrefix, prefix);
      else if (row <= kNsRowLastPrefixed)
        xmp_report(xmp, 1, kMsgXmlStdUriOtherPrefix, prefix, std_prefix);
    }
    return;
  }
  XMPAUX& aux = *xmp.aux;
  // The same pair was declared before, perhaps on an element now closed: its statement prefix is
  // reused and just the scope entry is new.
  auto found = aux.declared_by_pair.find(XMPTEXTPAIR{uri, prefix});
  if (found != aux.declared_by_pair.end()) {
    const XMPDECLNS& d = xmp.declared.ptr[found->second];
    xmp_scope_push(xmp, {prefix, d.std_prefix, uri, d.uri, level, -1});
    return;
  }
  // Reached when the URI is not standard. A standard prefix past kNsRowLastPdfa goes on to
  // statement_prefix, which refuses it and gives the URI another.
  const int prefix_row = xmp_std_row_of_prefix(xmp, prefix);
  if (prefix_row >= 0 && prefix_row <= kNsRowLastPdfa) {
    // A PDF/A prefix bound elsewhere reads as its standard namespace.
    xmp_report(xmp, 1,
               prefix_row == kNsRowPdfaid ? kMsgXmlPdfaidOtherUri : kMsgXmlPdfaPrefixOtherUri,
               prefix);
    const char* std_uri = xmp.std_ns[prefix_row].first;
    append_declared(xmp, std_uri, prefix, prefix);
    xmp_scope_push(xmp, {prefix, prefix, uri, std_uri, level, -1});
    return;
  }
  const char* std_prefix = statement_prefix(xmp, uri, prefix);
  append_declared(xmp, uri, prefix, std_prefix);
  xmp_scope_push(xmp, {prefix, std_prefix, uri, uri, level, -1});
}

// xmlns="uri": unprefixed elements below take the namespace; their statements use its
// standard prefix, or one made up for it.
void declare_default(XMPDOC& xmp, const char* uri, int32_t level) {
  const char* std_prefix = nullptr;
  // An empty URI is still pushed, with a null std_prefix; open_element then refuses unprefixed
  // elements under it with 81.
  if (*uri) {
    const int row = xmp_std_row_of_uri(xmp, uri);
    if (row >= 0) {
      std_prefix = xmp.std_ns[row].second;
    } else {
      std_prefix = statement_prefix(xmp, uri, nullptr);
      // statement_prefix records the prefix but not the URI; the append makes the URI findable for
      // later declarations.
      if (!xmp.aux->declared_by_uri.count(uri)) append_declared(xmp, uri, nullptr, std_prefix);
    }
  }
  xmp_scope_push(xmp, {nullptr, std_prefix, uri, nullptr, level, -1});
}

// ---- Markup -------------------------------------------------------------------------------

int32_t scan_bang(XMPDOC& xmp, int32_t t) {
  // Comments and CDATA sections are all that is accepted, so a DOCTYPE stops at its "D" and is
  // reported as "#0044".
  const int32_t c = xml_next_char(xmp);
  int32_t kind;
  const char* terminator;
  if (c == '-') {
    if (xml_next_char(xmp) != '-') {
      fail(xmp, kMsgXmlBadMarkup);
      return XML_EOF;
    }
    kind = XML_COMMENT;
    terminator = "-->";
  } else if (c == '[') {
    for (const char* w = "CDATA["; *w; ++w)
      if (xml_next_char(xmp) != *w) {
        fail(xmp, kMsgXmlBadMarkup);
        return XML_EOF;
      }
    kind = XML_CDATA;
    terminator = "]]>";
  } else {
    fail_code_point(xmp, kMsgXmlBadBang, c);
    return XML_EOF;
  }
  if (!read_body(xmp, terminator)) {
    fail(xmp, kMsgXmlBadMarkup);
    return XML_EOF;
  }
  token_at(xmp, t) = {kind, nullptr, nullptr, nullptr, nullptr, xmp_pool_text_buffer(xmp)};
  return kind;
}

int32_t scan_pi(XMPDOC& xmp, int32_t t) {
  if (!read_body(xmp, "?>")) return XML_EOF; // the end inside it ends the scan silently
  // The text between "<?" and "?>" is kept whole, the target not split from the data.
  token_at(xmp, t) = {XML_PI, nullptr, nullptr, nullptr, nullptr, xmp_pool_text_buffer(xmp)};
  return XML_PI;
}

int32_t scan_end_tag(XMPDOC& xmp) {
  if (xmp.depth == 0) {
    fail(xmp, kMsgXmlEndTagAtTop);
    return XML_EOF;
  }
  const char *prefix, *local;
  if (!read_qname(xmp, prefix, local)) return XML_EOF;
  if (skip_spaces(xmp) != '>') {
    fail(xmp, kMsgXmlEndTagUnclosed);
    // The negative code becomes the last kind, which makes xml_next_token return it from then on
    // without scanning.
    return -kMsgXmlEndTagUnclosed;
  }
  const int32_t level = xmp.depth--;
  const XMPLEVEL& l = xmp.levels.ptr[level];
  XMPTOKEN& start = xmp.tokens.ptr[l.first_token];
  // Names are compared as written, so two prefixes bound to one URI do not match each other.
  if (start.prefix != prefix || start.local != local) {
    const char* none = xmp.names.empty;
    xmp_report(xmp, kFixed, kMsgXmlEndTagMismatch, prefix ? prefix : none, local,
               start.prefix ? start.prefix : none, start.local);
    xml_give_up(xmp);
    return -kMsgXmlEndTagMismatch;
  }
  // The start token is turned into the end token, so the caller finds the namespace resolved
  // earlier. Setting token_count back to its slot releases the element's attributes and leaves the
  // end token valid until the next scan overwrites it.
  start.kind = XML_END;
  xmp_scope_drop(xmp, level);
  xmp.current = l.first_token;
  xmp.token_count = l.first_token;
  xmp.attr_count = 0;
  return XML_END;
}

// After the attributes of a start tag at slot t with n raw attributes: namespace declarations
// and xml:lang are taken out, the level opens, and the element and its kept attributes get
// their namespaces. False after a finding that ended the input.
bool open_element(XMPDOC& xmp, int32_t t, int32_t n) {
  const int32_t level = xmp.depth + 1;
  // Starts from the language of the enclosing level (level 0 at the top), so xml:lang is inherited
  // until an element sets its own.
  const char* lang = xmp.levels.ptr[xmp.depth].lang;
  const XMPTOKEN& lang_kw = xmp.keywords[KW_XML_LANG];
  int32_t kept = 0;
  // The whole list is sorted out before any prefix is resolved, because the element or an
  // attribute may use a prefix declared further right. Kept attributes move down over removed
  // ones: of xmlns:a, a:x and xml:lang, a:x moves from slot t + 2 to t + 1 and kept is 1. As kept
  // never exceeds i, no unread slot is overwritten.
  for (int32_t i = 0; i < n; ++i) {
    const XMPTOKEN a = xmp.tokens.ptr[t + 1 + i];
    if (a.prefix == xmp.names.xmlns)
      declare_prefix(xmp, a.local, a.value, level);
    else if (!a.prefix && a.local == xmp.names.xmlns)
      declare_default(xmp, a.value, level);
    else if (a.prefix == xmp.names.xml && a.local == lang_kw.local)
      lang = a.value;
    else
      xmp.tokens.ptr[t + 1 + kept++] = a;
  }
  xmp.depth = level;
  XMPLEVEL& l = dynarray_at(xmp.levels, level);
  l = {t, 1 + kept, 0, 0, xmp.tokens.ptr[t].local, lang};
  XMPTOKEN& element = xmp.tokens.ptr[t];
  const XMPNSENTRY* ns = xmp_scope_find(xmp, element.prefix);
  // This also refuses an unprefixed element with no default namespace in scope.
  if (!ns || !ns->uri_declared || !*ns->uri_declared) {
    fail(xmp, kMsgXmlElementPrefixUndeclared);
    // The level and its declarations are undone, so the count in message 106 covers the enclosing
    // elements alone.
    xmp_scope_drop(xmp, level);
    --xmp.depth;
    return false;
  }
  // Elements take uri_declared where the attributes below take uri; a scope entry can hold
  // different values in the two.
  element.uri = ns->uri_declared;
  element.std_prefix = ns->std_prefix;
  for (int32_t i = 0; i < kept; ++i) {
    XMPTOKEN& a = xmp.tokens.ptr[t + 1 + i];
    if (!a.prefix) {
      a.uri = xmp.std_ns[kNsRowRdf].first; // an unprefixed attribute reads as RDF
      a.std_prefix = xmp.std_ns[kNsRowRdf].second;
    } else if (const XMPNSENTRY* e = xmp_scope_find(xmp, a.prefix)) {
      a.uri = e->uri;
      a.std_prefix = e->std_prefix;
    } else if (a.prefix == xmp.names.xml || a.prefix == xmp.names.xmlns) {
      // Attributes such as xml:space need no declaration; they get no URI and keep their prefix.
      a.uri = nullptr;
      a.std_prefix = a.prefix;
    } else {
      xmp_report(xmp, 4, kMsgXmlAttrPrefixUndeclared);
      xml_give_up(xmp);
      xmp_scope_drop(xmp, level);
      --xmp.depth;
      return false;
    }
  }
  // Child tokens go above the kept attributes. An element at slot 0 with two of them sets the
  // count to 3; a child starts at slot 3, and its end tag brings the count back to 3.
  xmp.token_count = t + 1 + kept;
  xmp.current = t;
  xmp.attr_index = t + 1;
  xmp.attr_count = kept;
  return true;
}

int32_t scan_start_tag(XMPDOC& xmp, int32_t t) {
  // This adds no finding of its own; xml_next_token then reports the open elements with 106.
  if (xmp.depth >= limits::kMaxXmpDepth) {
    xml_give_up(xmp); // too deep: the input ends here
    return XML_EOF;
  }
  const char *prefix, *local;
  if (!read_qname(xmp, prefix, local)) return XML_EOF;
  token_at(xmp, t) = {XML_START, prefix, nullptr, nullptr, local, nullptr};
  int32_t n = 0;
  bool empty = false;
  for (;;) {
    int32_t c = skip_spaces(xmp);
    if (c == '>') break;
    if (c == '/') {
      if (xml_next_char(xmp) != '>') {
        fail(xmp, kMsgXmlBadMarkup);
        return XML_EOF;
      }
      empty = true;
      break;
    }
    // read_qname needs the first character of the name back. If the input ends here, nothing is
    // pushed and read_name reports 57 with "#0000".
    xml_push_char(xmp, c == kXmlForbidden ? kXmlEnd : c);
    const char *aprefix, *alocal;
    if (!read_qname(xmp, aprefix, alocal)) return XML_EOF;
    if (skip_spaces(xmp) != '=') {
      fail(xmp, kMsgXmlAttrNoEquals);
      return XML_EOF;
    }
    // The opening quote becomes the terminator, so the other kind may stand inside the value.
    const int32_t quote = skip_spaces(xmp);
    if (quote != '"' && quote != '\'') {
      fail_code_point(xmp, kMsgXmlAttrNotQuoted, quote);
      return XML_EOF;
    }
    xmp.text_length = 0;
    int32_t r;
    while ((r = read_chars(xmp, quote)) == kXmlForbidden) {
    }
    token_at(xmp, t + 1 + n) = {XML_START, aprefix, nullptr,
                                nullptr,   alocal,  xmp_pool_text_buffer(xmp)};
    ++n;
    // kStopped means a finding has been reported already, so 107 is left to the end of the input.
    if (r != quote) {
      if (r != kStopped) fail(xmp, kMsgXmlUnclosedValue);
      return XML_EOF;
    }
  }
  if (!open_element(xmp, t, n)) return XML_EOF;
  xmp.empty_element = empty ? 1 : 0;
  // The tag yields two tokens: XML_START now, with the level open and the attributes readable, and
  // XML_END at the next xml_next_token, which reads no input for it.
  if (empty) xmp.pending_kind = XML_END;
  return XML_START;
}

// One token into the next free slot.
int32_t scan(XMPDOC& xmp) {
  const int32_t t = xmp.token_count;
  token_at(xmp, t) = {XML_EOF, nullptr, nullptr, nullptr, nullptr, nullptr};
  xmp.current = t;
  xmp.attr_index = t + 1;
  xmp.attr_count = 0;
  int32_t r;
  for (;;) {
    xmp.text_length = 0;
    r = read_chars(xmp, '<');
    // Collected text is delivered first, whatever stopped the reading; an end or a finding shows
    // at the next call. A forbidden character splits text: "ab", U+0001, "cd" gives the tokens
    // "ab" and "cd". With nothing collected, the loop reads on after it.
    if (xmp.text_length > 0) {
      int32_t kind = XML_WHITESPACE;
      // References are already expanded, so spaces written as references count as white space too.
      for (int32_t i = 0; i < xmp.text_length && kind == XML_WHITESPACE; ++i)
        if (!xml_is_space(xmp.text.ptr[i])) kind = XML_TEXT;
      if (r == '<') xml_push_char(xmp, '<');
      token_at(xmp, t) = {kind, nullptr, nullptr, nullptr, nullptr, xmp_pool_text_buffer(xmp)};
      return kind;
    }
    if (r != kXmlForbidden) break;
  }
  if (r != '<') return XML_EOF;
  const int32_t c = xml_next_char(xmp);
  if (c == '!') return scan_bang(xmp, t);
  if (c == '?') return scan_pi(xmp, t);
  if (c == '/') return scan_end_tag(xmp);
  xml_push_char(xmp, c == kXmlForbidden ? kXmlEnd : c);
  return scan_start_tag(xmp, t);
}

// The same unwinding as in scan_end_tag, with no name to compare.
void close_empty_element(XMPDOC& xmp) {
  const int32_t level = xmp.depth--;
  const XMPLEVEL& l = xmp.levels.ptr[level];
  xmp.tokens.ptr[l.first_token].kind = XML_END;
  xmp_scope_drop(xmp, level);
  xmp.current = l.first_token;
  xmp.token_count = l.first_token;
  xmp.attr_count = 0;
}

std::string qualified(const char* prefix, const char* local) {
  std::string name;
  if (prefix) {
    name = prefix;
    name += ':';
  }
  if (local) name += local;
  return name;
}

} // namespace

int32_t xml_next_token(XMPDOC& xmp) {
  if (xmp.last_kind < -1) return xmp.last_kind;
  if (xmp.pending_kind == XML_END) {
    xmp.pending_kind = -1;
    close_empty_element(xmp);
    return xmp.last_kind = XML_END;
  }
  // The depth before the token is read: a start tag at the top records 0, its separate end tag 1.
  xmp.token_depth = xmp.depth;
  const int32_t kind = scan(xmp);
  if (kind != XML_EOF && kind >= 0) return xmp.last_kind = kind;
  xmp.last_kind = kind;
  if (xmp.depth == 0) {
    // A start tag that failed may have left XML_START in the slot, so the kind is set to agree
    // with last_kind.
    xmp.tokens.ptr[xmp.current].kind = kind;
    return kind;
  }
  // The count is taken before the depth is cleared. With the depth at 0, a further pull does not
  // report 106 again.
  char count[16];
  c_snprintf(count, sizeof count, "%d", static_cast<int>(xmp.depth));
  xmp_report(xmp, kFixed, kMsgXmlOpenElements, count);
  xmp.read_end = kXmpReadCutShort;
  xmp_scope_drop(xmp, 0);
  xmp.depth = 0;
  xmp.token_count = 0;
  xmp.current = 0;
  token_at(xmp, 0) = {kind, nullptr, nullptr, nullptr, nullptr, nullptr};
  return -1;
}

int32_t xml_pull(XMPDOC& xmp) {
  for (;;) {
    xml_next_token(xmp);
    // Taken from last_kind because the call returns -1 when elements were left open, while
    // last_kind keeps what the scan gave.
    const int32_t k = xmp.last_kind;
    if (k == XML_WHITESPACE || k == XML_COMMENT || (k == XML_PI && xmp.depth > 0)) continue;
    return k;
  }
}

int parse_xmp(XMPDOC& xmp, FILTER* input) {
  xmp_reset_for_parse(xmp);
  xmp.input = input;
  // Must precede the first pull: it settles the encoding that xml_next_char and store_char act on.
  xmp.declaration_result = parse_xml_declaration(xmp);
  const int32_t k = xml_pull(xmp);
  return k == XML_EOF || k < 0 ? 0 : 1;
}

const char* xml_token_name(XMPDOC& xmp, const XMPTOKEN& token) {
  switch (token.kind) {
  case XML_WHITESPACE:
    return pool_intern(xmp.pool, "<WHITESPACE>");
  case XML_PI:
    return pool_intern(xmp.pool, "<PROCESSINGINSTRUCTION>");
  case XML_COMMENT:
    return pool_intern(xmp.pool, "<COMMENT>");
  case XML_CDATA:
    return pool_intern(xmp.pool, "<CDATA>");
  case XML_TEXT:
    return pool_intern(xmp.pool, "<TEXT>");
  case XML_START:
  case XML_END:
    break;
  default:
    return pool_intern(xmp.pool, "<EOF>");
  }
  const char* prefix = token.std_prefix ? token.std_prefix : token.prefix;
  if (!prefix) return token.local;
  // The name is built at the first request for a pair and then served from the map; null marks an
  // entry just added.
  auto [it, added] = xmp.aux->qualified.try_emplace(XMPTEXTPAIR{prefix, token.local}, nullptr);
  (void)added;
  if (!it->second) it->second = pool_intern(xmp.pool, qualified(prefix, token.local).c_str());
  return it->second;
}

const char* xml_written_name(XMPDOC& xmp, const XMPTOKEN& token) {
  if (!token.prefix) return token.local;
  return pool_intern(xmp.pool, qualified(token.prefix, token.local).c_str());
}

const XMPTOKEN* xml_find_attribute(XMPDOC& xmp, const XMPTOKEN& keyword) {
  // Attribute tokens carry XML_START, as those of xml_make_token do, so URI and local name decide.
  // If an attribute is repeated, the first one written is returned.
  for (int32_t i = 0; i < xmp.attr_count; ++i)
    if (xml_tokens_equal(xml_attribute(xmp, i), keyword)) return &xml_attribute(xmp, i);
  return nullptr;
}

bool xml_tokens_equal(const XMPTOKEN& a, const XMPTOKEN& b) {
  if (a.kind >= XML_EOF && b.kind >= XML_EOF) return true;
  if (a.kind != b.kind) return false;
  // Addresses are compared, not contents, so the texts of both tokens must come from the same
  // pool. Prefixes play no part.
  if (a.kind == XML_START || a.kind == XML_END) return a.uri == b.uri && a.local == b.local;
  return a.value == b.value;
}

XMPTOKEN xml_make_token(XMPDOC& xmp, const char* prefix, const char* local) {
  XMPTOKEN t{XML_START, xmp_pool(xmp, prefix), nullptr, nullptr, xmp_pool(xmp, local), nullptr};
  // Set even when the prefix has no standard row, in which case uri stays null.
  t.std_prefix = t.prefix;
  const int row = xmp_std_row_of_prefix(xmp, t.prefix);
  if (row >= 0) t.uri = xmp.std_ns[row].first;
  return t;
}

bool xml_current_is(XMPDOC& xmp, int32_t kind, XMPKEYWORD keyword) {
  if (xmp.last_kind != kind) return false;
  const XMPTOKEN& cur = xml_current(xmp);
  const XMPTOKEN& kw = xmp.keywords[keyword];
  // An end token is its start token with the kind changed, so one test of URI and name serves both
  // kinds.
  return cur.kind == kind && cur.uri == kw.uri && cur.local == kw.local;
}

} // namespace varnel

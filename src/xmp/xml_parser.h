// The XML pull parser of the XMP object: a small, strict parser that reads a packet one token
// at a time and resolves namespaces against the standard namespace table. No DTD, no external
// entity; a syntax error is reported as a check message and ends the input (the tokens and
// statements read so far stay). Nothing is thrown for bad input.
#pragma once

#include <cstdint>

#include "xmp/xmpdoc.h"

namespace varnel {

struct FILTER;

// Message codes of the parser.
inline constexpr int32_t kMsgXmlAttrNoEquals = 54;            // flags 3
inline constexpr int32_t kMsgXmlAttrNotQuoted = 55;           // flags 3, "#%04X"
inline constexpr int32_t kMsgXmlBadReference = 56;            // flags 3
inline constexpr int32_t kMsgXmlBadName = 57;                 // flags 3, "#%04X"
inline constexpr int32_t kMsgXmlEndTagMismatch = 63;          // flags 3, four texts
inline constexpr int32_t kMsgXmlControlChar = 73;             // flags 3, "#%04X"
inline constexpr int32_t kMsgXmlStdUriOtherPrefix = 74;       // flags 1, prefix, standard prefix
inline constexpr int32_t kMsgXmlPdfaidOtherPrefix = 75;       // flags 1, prefix
inline constexpr int32_t kMsgXmlPdfaidOtherUri = 76;          // flags 1, prefix
inline constexpr int32_t kMsgXmlPdfaPrefixOtherUri = 77;      // flags 1, prefix
inline constexpr int32_t kMsgXmlBadMarkup = 78;               // flags 3
inline constexpr int32_t kMsgXmlAttrPrefixUndeclared = 80;    // flags 4
inline constexpr int32_t kMsgXmlElementPrefixUndeclared = 81; // flags 3
inline constexpr int32_t kMsgXmlBadBang = 86;                 // flags 3, "#%04X"
inline constexpr int32_t kMsgXmlEndTagUnclosed = 87;          // flags 3
inline constexpr int32_t kMsgXmlEndTagAtTop = 105;            // flags 3
inline constexpr int32_t kMsgXmlOpenElements = 106;           // flags 3, "%d"
inline constexpr int32_t kMsgXmlUnclosedValue = 107;          // flags 3

// Parses from input (borrowed: never closed here): resets the object, checks the encoding and
// the XML declaration (its result kept as the declaration result), then pulls until the
// current token is neither white space nor a comment nor a processing instruction inside an
// element (top-level processing instructions stop there: they are the packet wrapper).
// Returns 0 when that token is the end of the input, else 1.
int parse_xmp(XMPDOC& xmp, FILTER* input);

// Reads the next token and returns its kind, which is also recorded as the last kind. Once
// that is negative, every later pull returns it again without reading. The pull that finds
// the end with elements still open reports 106 with their number and returns -1.
int32_t xml_next_token(XMPDOC& xmp);

// Pulls: xml_next_token while the token is white space, a comment, or a processing
// instruction inside an element. Returns the last kind.
int32_t xml_pull(XMPDOC& xmp);

// The current token (the start token of the element being read after a start tag).
inline XMPTOKEN& xml_current(XMPDOC& xmp) { return xmp.tokens.ptr[xmp.current]; }

// The i-th kept attribute of the current element (0 <= i < xmp.attr_count).
inline XMPTOKEN& xml_attribute(XMPDOC& xmp, int32_t i) {
  return xmp.tokens.ptr[xmp.attr_index + i];
}

// Pooled name of a token: for kinds 0, 3, 4, 5, 6, 7 the texts "<WHITESPACE>",
// "<PROCESSINGINSTRUCTION>", "<COMMENT>", "<CDATA>", "<TEXT>", "<EOF>"; for elements and
// attributes the standard prefix, ":" and the local name, else the prefix as written, ":" and
// the local name, else the local name alone. This is the name statements use.
const char* xml_token_name(XMPDOC& xmp, const XMPTOKEN& token);
// Prefix as written, ":" and local name (or the local name alone).
const char* xml_written_name(XMPDOC& xmp, const XMPTOKEN& token);
// The first kept attribute of the current element equal to the keyword, or null.
const XMPTOKEN* xml_find_attribute(XMPDOC& xmp, const XMPTOKEN& keyword);
// Equal kinds and, for kinds 1 and 2, the same namespace URI and local name; for kinds 0 and 3
// to 6 the same value; any two tokens of kind 7 or above are equal.
bool xml_tokens_equal(const XMPTOKEN& a, const XMPTOKEN& b);
// A start-element token of the pooled prefix and local name, with the namespace URI of the
// prefix in the standard table (null when it has none).
XMPTOKEN xml_make_token(XMPDOC& xmp, const char* prefix, const char* local);

// Whether the current token is the start (kind 1) or the end (kind 2) of the keyword element.
bool xml_current_is(XMPDOC& xmp, int32_t kind, XMPKEYWORD keyword);

} // namespace varnel

// PDF text strings and UTF-8: the conversions between the strings of the document information
// dictionary (PDFDocEncoding, UTF-16 with a byte-order mark) and the UTF-8 texts of XMP.
#pragma once

#include <string>

#include "core/values.h"

namespace varnel {

struct XMPDOC;

// The string as UTF-8 (empty for anything but a string). A string beginning FF FE with an even
// length is byte-swapped in place first; one beginning FE FF is UTF-16BE (a surrogate pair is
// one code point, a lone surrogate U+FFFD); any other is PDFDocEncoding. Control characters
// other than TAB, LF and CR become "?", in the string itself too.
std::string pdf_text_to_utf8(PDFVALUE& string);
// The same, pooled in the XMP object; null when the value is not a string.
const char* text_to_utf8(XMPDOC& xmp, PDFVALUE& string);

// A new PDF string of the UTF-8 text: its bytes when every code point is below 0x80, else FE FF
// and UTF-16BE (surrogate pairs above U+FFFF). A malformed sequence becomes U+FFFD.
Value utf8_to_pdf_text(const char* utf8);

} // namespace varnel

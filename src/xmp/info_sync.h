// Information dictionary and XMP: the names of properties made from Info keys, and the
// synchronisation of the two (until it is built, the synchronisation changes nothing).
#pragma once

namespace varnel {

struct XMPDOC;

// "pdfx:" followed by the key, characters not allowed in an XML name written as U+2182 and four
// hexadecimal digits (of the code point's low 16 bits). Null for an empty key or one that is
// not well-formed UTF-8. The text is valid until the XMP object is destroyed.
const char* info_key_to_pdfx(XMPDOC& xmp, const char* info_key);

// Loads the XMP when none is loaded and copies the Info dictionary into it (PDF 1.x).
void sync_info_to_xmp(XMPDOC& xmp);

} // namespace varnel

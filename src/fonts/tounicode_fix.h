// The ToUnicode fix: a font whose ToUnicode maps codes that the glyph checks never looked up
// to U+0000, U+FEFF, U+FFFD or U+FFFE gets a new "UCMap" ToUnicode without those mappings
// (fix_tounicode, font_services.h, runs it over the document's list).
#pragma once

#include "core/values.h"

namespace varnel {

struct PDFDOC;

// The fix of one font: nothing unless its /ToUnicode is a stream that loads and the font has
// a usage record; nothing either (the font keeps its ToUnicode) when a code with a forbidden
// value was looked up by the glyph checks. Otherwise the font's /ToUnicode becomes a new
// stream, reported (code 276, flags 1) at the font object. Under PDF/UA-2 code 528 (flags 1)
// is reported first.
void write_ucmap(PDFDOC& doc, const PDFVALUE& font);

} // namespace varnel

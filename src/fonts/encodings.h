// The standard encodings of simple fonts and what the font code derives from a font's
// /Encoding: the base names, the walk over /Differences, the code -> Unicode and defined-code
// tables and the acceptance test of a TrueType font's encoding dictionary.
#pragma once

#include <cstdint>
#include <functional>

#include "core/values.h"

namespace varnel {

// The 256 names of the encoding that the value (references followed) names when it is
// StandardEncoding, MacRomanEncoding, WinAnsiEncoding or MacExpertEncoding; else null.
const char* const* standard_encoding(const PDFVALUE& name);

// The base of an /Encoding value: the value itself when it is a name (or a reference to one),
// its /BaseEncoding when it is a dictionary, else null.
Value encoding_base(const PDFVALUE& encoding);

// The names the codes of a simple font start from: those of the base encoding when it is
// MacRomanEncoding, WinAnsiEncoding or MacExpertEncoding, else StandardEncoding.
const char* const* encoding_base_names(const PDFVALUE& encoding);

// When the /Encoding is a dictionary with a /Differences array, walks it: an integer sets the
// current code (0 before the first), a name is handed to fn with the current code when that
// lies in 0..255 and advances the code; other elements are skipped. References are followed
// (SYNTAXERROR at the 4,096th link).
void walk_differences(const PDFVALUE& encoding,
                      const std::function<void(int32_t code, const PDFNAME* name)>& fn);

// The same walk over a /Differences array value (references followed) with the current code
// starting at first: every name is handed to fn with the current code, whatever it is, and the
// code then goes up by one.
void walk_differences_array(const PDFVALUE& differences, int64_t first,
                            const std::function<void(int64_t code, const PDFNAME* name)>& fn);

// Code -> Unicode value of a simple font's /Encoding (-1 for none): the base names, then the
// /Differences, through glyph_name_to_unicode.
void encoding_unicode_table(int32_t table[256], const PDFVALUE& encoding);

// The same as viewers read the text of a TrueType font's codes: without a base encoding name
// the codes start from WinAnsiEncoding, "uniXXXX" names of /Differences give their digits and
// other names outside the glyph list the code itself.
void truetype_text_table(int32_t table[256], const PDFVALUE& encoding);

// 0 for each code the /Encoding defines, -1 for the others (.notdef); all 0 when the value is
// neither a name nor a dictionary.
void encoding_code_table(int32_t table[256], const PDFVALUE& encoding);

// 1 when the /Encoding is a dictionary whose /BaseEncoding is MacRomanEncoding or
// WinAnsiEncoding and whose /Differences (when a non-empty array) name only glyphs of the glyph
// list; 0 otherwise.
int32_t tt_encoding_acceptable(const PDFVALUE& encoding);

} // namespace varnel

// Unicode maps for the glyph checks: the substitute maps of simple fonts without ToUnicode
// (from the /Encoding, from an embedded Type 1 program's glyph names, for Symbol and
// ZapfDingbats) and the registry's UCS2 CMap of a CID font. The maps of simple fonts are CMaps
// used only for their code map (code 0-255 to a value, -1 for none); a code whose glyph has a
// standard name maps to the code itself. They serve the checks and are never written out. All
// are kept in the document's ToUnicode cache.
#pragma once

#include "core/codemap.h"
#include "core/values.h"

namespace varnel {

struct PDFDOC;
struct CMAP;

// Codes 0-255 to -1, then for MacExpertEncoding, MacRomanEncoding or WinAnsiEncoding every
// code whose glyph there is not ".notdef" to itself; any other name leaves them at -1.
void base_encoding_map(CODEMAP& map, const PDFVALUE& encoding_name);

// The map of a simple font's /Encoding value: one of the three base names (the base map), or
// an encoding dictionary with /BaseEncoding and /Differences; null for anything else.
CMAP* simple_font_unicode_map(PDFDOC& doc, const PDFVALUE& encoding);

// The map left for the font by glyph_names_unicode_map, or for a font whose /BaseFont is
// Symbol or ZapfDingbats the map shared by all such fonts; null otherwise.
CMAP* symbol_font_unicode_map(PDFDOC& doc, const PDFVALUE& font);

// The map of an embedded Type 1 program's encoding: per code the glyph list's value of its
// glyph name (null entries count as "?"), or the hexadecimal value of a "uniXXXX" name; null
// when the font has a ToUnicode stream.
CMAP* glyph_names_unicode_map(PDFDOC& doc, const PDFVALUE& font, const char* const names[256]);

// The UCS2 CMap ("Adobe-" + Ordering + "-UCS2", asked of the host) of a CID font whose
// CIDSystemInfo has Registry Adobe and Ordering GB1, CNS1, Japan1 or Korea1; else null.
CMAP* load_ucs2_cmap(PDFDOC& doc, const PDFVALUE& cid_font);
// load_ucs2_cmap of the first element of a Type 0 font's /DescendantFonts.
CMAP* registry_ucs2_cmap(PDFDOC& doc, const PDFVALUE& type0_font);

} // namespace varnel

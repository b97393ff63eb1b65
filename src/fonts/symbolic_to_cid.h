// The conversion of the simple TrueType fonts registered for it (fonts/cid_conversion.h) to
// Type 0 fonts over a CIDFontType2; convert_fonts_to_cid (fonts/font_services.h) runs it for
// every entry of the table.
#pragma once

#include <cstdint>

#include "core/values.h"
#include "fonts/cmap.h"

namespace varnel {

struct PDFDOC;
struct PDFOSTREAM;
struct FONTUSAGE;

// The one-byte encoding CMap of a converted font: each code used or looked up for its Unicode
// (every code without a record) maps to the next CID from 1, and data receives the
// CIDToGIDMap bytes (CID 0 to glyph 0, then the glyph of each such code; a negative glyph is
// written as 0).
CMapPtr build_cid_cmap(const FONTUSAGE* usage, const int32_t glyphs[256], PDFOSTREAM& data);

// Loads the program of the new CID font, records the CIDs of the codes that were shown (all
// codes the CMap maps when the old font had no record) and writes its /W and /DW: the widths
// the old font dictionary declares (when given and usable), else the program's.
void renumber_cid_codes(PDFDOC& doc, const PDFVALUE& descriptor, const PDFVALUE& cidfont,
                        const CMAP& cmap, const FONTUSAGE* old_usage,
                        const PDFVALUE* old_font = nullptr);

// Rebuilds one font (an indirect object with a FontDescriptor; anything else is left alone).
void convert_font_to_cid(PDFDOC& doc, const PDFVALUE& font, const int32_t glyphs[256]);

} // namespace varnel

// Rewriting the widths of a font dictionary from the widths measured in its program:
// FirstChar, LastChar and Widths of a simple font, /W and /DW of a CID font, over the codes
// or CIDs that were shown. fix_font_widths (fonts/font_services.h) runs them for the fonts
// the glyph checks recorded.
#pragma once

#include "core/codemap.h"
#include "core/values.h"

namespace varnel {

struct FONTUSAGE;

// A width that can be written: 1 to 32767.
inline bool usable_width(int32_t w) { return w >= 1 && w <= 0x7FFF; }

// Simple font: the widths of the used codes, from the map first, else the width already in
// /Widths, else the usage record's own map, else 0; /Widths grows to cover every used code.
// Nothing without a record or a map.
void write_widths(const PDFVALUE& font, const FONTUSAGE* usage, const CODEMAP* widths);
// CID font: /W from the map over the used CIDs (runs survive up to three gaps) and /DW 0.
// Nothing without a record or a map, or when no CID was used.
void write_cid_widths(const PDFVALUE& font, const FONTUSAGE* usage, const CODEMAP* widths);

} // namespace varnel

// Entry points of the font subsystem that the writers and the interpreter call.
#pragma once

#include <cstdint>

#include "core/values.h"

namespace varnel {

struct PDFDOC;

// Tj, TJ, ' and ": takes the text operand (and for " the spacings) and checks every glyph.
void check_text_show(PDFDOC& doc, int32_t op_id);
// Runs the glyph procedures of a Type 3 font (value consumed).
void check_type3_font(PDFDOC& doc, PDFVALUE& font);
// Cuts the embedded CMaps of the recorded Type 0 fonts to the codes used.
void subset_type0_cmaps(PDFDOC& doc);
// Rebuilds the simple TrueType fonts registered for conversion as CID fonts.
void convert_fonts_to_cid(PDFDOC& doc);
// Writes subset TrueType programs for the fonts with used glyphs.
void subset_fonts(PDFDOC& doc);
// Repairs the ToUnicode maps of the fonts the font checks listed.
void fix_tounicode(PDFDOC& doc);
// Embeds the fonts the font checks listed as missing.
void embed_missing_fonts(PDFDOC& doc);
// Repairs the widths of the fonts the font checks listed.
void fix_font_widths(PDFDOC& doc);
// Writes a new CIDSet for every font of the usage table whose CIDSet check found glyphs missing.
void write_font_cidsets(PDFDOC& doc);
// Describes a font that is not embedded to the host's locate_font_file slot and embeds the
// font file the host names (the font and its top-level Type 0 font, both not consumed).
void find_substitute_font(PDFDOC& doc, const PDFVALUE& font, const PDFVALUE& top_font);

} // namespace varnel

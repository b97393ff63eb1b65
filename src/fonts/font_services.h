// Entry points of the font subsystem that the writers and the interpreter call.
#pragma once

#include <cstdint>

#include "core/values.h"

namespace varnel {

struct PDFDOC;
struct FONTINFO;
struct PDFOSTREAM;

// True while a save writes that no check, repair or option reads font data for: no target, no
// SubsetFonts, embedding or tagging request, no trace bits and no debug text sink. Such a save
// needs of an embedded program only whether it can be read (its failure is reported), and of
// a font's Unicode map nothing.
bool font_data_unread(const PDFDOC& doc);
// Tj, TJ, ' and ": takes the text operand (and for " the spacings) and checks every glyph.
void check_text_show(PDFDOC& doc, int32_t op_id);
// Checks every code of one shown string with the font record (null string: nothing).
void check_glyph(PDFDOC& doc, FONTINFO& fi, PDFSTRING* string);
// The font checks by font type that the font rule of the resources dispatches to (font value
// consumed). The key of the program check is /CIDSet for a CIDFontType0 font and /CharSet for
// the Type 1 family (a name id, 0 for none); flag is handed on from a Type 0 font to its
// descendant.
void check_font_program(PDFDOC& doc, PDFVALUE& font, int32_t set_key, int32_t flag);
void check_cidfonttype2(PDFDOC& doc, PDFVALUE& font, int32_t flag);
void check_truetype_font(PDFDOC& doc, PDFVALUE& font);
void check_type0_font(PDFDOC& doc, PDFVALUE& font);
// Runs the glyph procedures of a Type 3 font (value consumed) once per pass.
void check_type3_font(PDFDOC& doc, PDFVALUE& font);
// The codes 0 to 0xFFFE that the ToUnicode CMap (value not consumed) maps to 0, U+FEFF,
// U+FFFD or U+FFFE, each traced "ToUnicode %04X -> %04X\n" under debug bit 0x200
// (fonts/tounicode_fix.cpp); 0 when it does not load.
int32_t count_forbidden_unicode(PDFDOC& doc, const PDFVALUE& tounicode);
// Cuts the Encoding CMaps of the recorded Type 0 fonts to the codes used ("SubsetOf-" CMap
// streams); under PDF/A-1a also gives those without ToUnicode an "Adobe-Identity-UCS" one.
void subset_type0_cmaps(PDFDOC& doc);
// The ToUnicode fix of every font in the document's ToUnicode-fix list (fonts/tounicode_fix.h).
void fix_tounicode(PDFDOC& doc);
// Rebuilds the simple TrueType fonts registered for conversion as CID fonts.
void convert_fonts_to_cid(PDFDOC& doc);
// Writes subset TrueType programs for the fonts with used glyphs.
void subset_fonts(PDFDOC& doc);
// Embeds the fonts the font checks listed as missing.
void embed_missing_fonts(PDFDOC& doc);
// Repairs the widths of the fonts the font checks listed.
void fix_font_widths(PDFDOC& doc);
// Writes a new CIDSet for every font of the usage table whose CIDSet check found glyphs missing.
void write_font_cidsets(PDFDOC& doc);
// Describes a font that is not embedded to the host's locate_font_file slot and embeds the
// font file the host names (the font and its top-level Type 0 font, both not consumed).
void find_substitute_font(PDFDOC& doc, const PDFVALUE& font, const PDFVALUE& top_font);
// Gives the stream dictionary dict the bytes of data (taken over; Flate when it pays) and
// returns a reference to a stream object with these bytes: an embedded font stream of the
// document with identical bytes, or dict as a new object.
Value reuse_embedded_font(PDFDOC& doc, PDFVALUE& dict, PDFOSTREAM* data);

} // namespace varnel

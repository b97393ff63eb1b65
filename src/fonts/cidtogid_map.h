// The CIDToGIDMap of a CIDFontType2 built from a newly embedded TrueType program: each CID's
// Unicode value (the registry's UCS2 CMap, else the top font's ToUnicode, else the CID itself)
// looked up in the program's Windows cmap, with the glyph substitutes of vertical writing.
#pragma once

#include <cstdint>
#include <vector>

#include "core/values.h"

namespace varnel {

struct PDFDOC;
struct FILTER;
struct TTSTREAM;

// Reads the program (all its bytes from the stream) and sets the CIDFont dictionary's
// /CIDToGIDMap to a map stream stored through reuse_embedded_font. vertical: the font is
// written vertically (the encoding CMap's WMode is 1), so glyphs take their GSUB vert
// substitutes. top_font is the Type0 font over the CIDFont (its ToUnicode serves a font
// whose registry has no UCS2 CMap); a null value is accepted. A program that cannot be read
// as TrueType leaves /CIDToGIDMap unchanged.
void build_cidtogidmap(PDFDOC& doc, FILTER& program, const PDFVALUE& cidfont, int32_t vertical,
                       const PDFVALUE& top_font);

// The vertical substitution map of the program's GSUB table: 65,536 glyph ids, each covered
// glyph replaced by its substitute; empty when the table does not have the one simple form
// that is read (a vert feature with one single-substitution lookup of format 2).
std::vector<uint16_t> read_gsub_vert_map(TTSTREAM& ts);

} // namespace varnel

// Widths of Type 3 fonts from their glyph procedures, for the font's usage record.
#pragma once

#include <cstdint>

#include "core/values.h"

namespace varnel {

struct PDFDOC;
struct FONTINFO;

// When /Encoding is a dictionary with a /Differences array: registers a fresh usage record
// (no program) for the record's font, makes it the record's and the document's current one,
// and gives each code that /Differences names the advance of its glyph procedure.
void check_type3_encoding(PDFDOC& doc, FONTINFO& fi);

// The horizontal advance (wx) of the d0 or d1 that a glyph procedure starts with; kNoWidth
// for a procedure without either or one that cannot be read.
int32_t type3_glyph_width(PDFDOC& doc, const PDFVALUE& procedure);

} // namespace varnel

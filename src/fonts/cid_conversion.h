// The document's table of simple TrueType fonts to be rebuilt as CID fonts.
#pragma once

#include <cstdint>

#include "core/values.h"

namespace varnel {

struct PDFDOC;

// Appends {font, copy of the 256 glyphs} unless an entry with an equal font value exists (that
// entry keeps its table). LIMITCHECK when the table cannot grow.
void register_cid_conversion(PDFDOC& doc, const int32_t glyphs[256], const PDFVALUE& font);

} // namespace varnel

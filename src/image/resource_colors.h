// The colour spaces, patterns and Type 3 fonts of a resource dictionary in a whole-document
// colour conversion, each resource dictionary (and each indirect category dictionary in one)
// converted once per walk however many pages and forms share it.
#pragma once

#include "core/values.h"

namespace varnel {

struct PDFDOC;

// Converts the document's current resources: colour-space arrays in place (under a PDF/X-1a
// target the Default spaces go and ICCBased entries become the device space of their
// component count, the originals kept for the rest of the walk); tiling patterns converted as
// forms, shading patterns' shadings; the glyph procedures of Type 3 fonts. TYPECHECK for a
// pattern whose /PatternType is not a number.
void convert_resources(PDFDOC& doc);
// Rewrites the colours of every glyph procedure of the Type 3 font with the font's resources,
// then converts those resources (the Type 3 fonts and patterns the glyphs draw).
void convert_type3_glyphs(PDFDOC& doc, const PDFVALUE& font);

} // namespace varnel

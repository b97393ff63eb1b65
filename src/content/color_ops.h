// The colour operators' handlers and the colour check at every painting operator.
#pragma once

#include <cstdint>

#include "content/colorspace_check.h"
#include "content/gstate.h"
#include "core/values.h"

namespace varnel {

struct PDFDOC;

// CS, cs: the top operand (null on an empty stack), references followed, becomes the colour
// space; a one-element array is replaced by its element. The pattern is left as it is.
void set_colorspace(COLORSTATE& c);
// Pops the operands of a colour operator for the colour (its space already set): the space's
// component count, or for a pattern space the pattern (kept) and, for an uncoloured one, the
// components of the underlying space.
void set_color_components(COLORSTATE& c);
// The colour space, references followed, is the name Pattern or an array starting with it.
bool is_pattern_space(const COLORSTATE& c);
// True when check_paint_color, run again on the same colour state, would do nothing more: a
// space given by name (no profile to check) that is no pattern space, no observer watching and
// no target checking each use.
bool paint_check_repeats_nothing(const PDFDOC& doc, const COLORSTATE& c);
// Colour operands of a colour space; 0 for anything unknown. TYPECHECK for an ICCBased space
// without a numeric /N and for DeviceN colourants that have no length.
int32_t colorspace_components(const PDFVALUE& colorspace);
// DeviceCMYK / CMYK names, arrays starting with them, ICCBased with /N 4.
bool is_cmyk_space(const PDFVALUE& colorspace);
// The colour check at a painting operator or painted glyph: the colour space, the overprint
// mode fix, and for pattern colours the pattern's own content or shading.
void check_paint_color(PDFDOC& doc, COLORSTATE& c, COLORROLE roles);

} // namespace varnel

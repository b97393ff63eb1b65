// Do with forms and images, and the runners of forms drawn from content.
#pragma once

#include <cstdint>

#include "core/values.h"

namespace varnel {

struct PDFDOC;

// Message: an image's /ColorSpace is a name that names no colour space (text: the name).
inline constexpr int32_t kMsgUnknownImageSpace = 542;

// Do: looks the name up among the XObjects and draws the form or image; pops every operand.
void do_xobject(PDFDOC& doc);
// Runs the form on top of the operand stack (popped) with its resources, on a copy of the
// graphics state with the form's /Matrix applied; skipped beyond the nesting limit.
void run_form_xobject(PDFDOC& doc);
// Runs a coloured tiling pattern's content (consumed), once per pass stamp, within the
// nesting limit, on a copy of the graphics state.
void run_tiling_pattern(PDFDOC& doc, PDFVALUE& pattern);
// Runs one glyph procedure (consumed) of a Type 3 font with the font's resources (not
// consumed): within the nesting limit, with the element number parked, the roles that d0 or
// d1 set restored after it and the graphics state saved and restored around it.
void run_glyph_procedure(PDFDOC& doc, PDFVALUE& procedure, const PDFVALUE& resources);
// Checks the image XObject or inline-image dictionary on top of the stack where it is drawn.
void check_image_use(PDFDOC& doc);

// Observer of every image drawn (image XObject or inline-image dictionary), called before the
// image's checks with the graphics state of the draw; returns the previous one.
using IMAGE_DRAW_OBSERVER = void (*)(PDFDOC& doc, const PDFVALUE& image);
IMAGE_DRAW_OBSERVER set_image_draw_observer(IMAGE_DRAW_OBSERVER fn);
// Whether an observer is set.
bool image_draw_observed();

} // namespace varnel

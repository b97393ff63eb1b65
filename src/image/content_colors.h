// The colour operators of one content stream (a page's content, a form, a tiling pattern, a
// glyph procedure or an appearance) rewritten into the target space of the document's colour
// conversion; the forms, images, shadings and inline images the stream draws are converted on
// the way.
#pragma once

#include "core/values.h"

namespace varnel {

struct PDFDOC;

// Rewrites the stream (possibly a reference; anything but a stream is ignored) with the
// document's current resources, resource owner and graphics state, once per walk (a stream met
// again in the same walk is left as the first rewrite made it). The text is copied as it
// is except the colour operators that convert; the stream gets the new text only when it
// differs. A stream that received converted colour gets the grey target space as /DefaultGray
// of its resources (not under a PDF/X-1a target).
void rewrite_content_colors(PDFDOC& doc, const PDFVALUE& stream);

} // namespace varnel

// The rewrite of a content stream whose inline images use LZW (not allowed under PDF/A):
// every such image gets its LZW-decoded data and a filter entry naming what still applies.
// The same rewrite leaves out the keys the rules removed from inline images while the stream
// ran (the document's INLINEEDITS), so that those repairs reach the written file.
#pragma once

#include "core/values.h"

namespace varnel {

struct PDFDOC;

// Rewrites the stream (consumed) so that no inline image uses LZW and none keeps a key the
// rules removed; the new data is stored Flate-compressed when that saves more than 20 bytes.
void rewrite_lzw_inline_images(PDFDOC& doc, PDFVALUE& stream);

} // namespace varnel

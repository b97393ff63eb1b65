#include "image/color_convert.h"

#include "pdfa/fix_gate.h"

namespace varnel {

// Still to come: the content rewrite's inline-image branch and the PDF 2.0 inline-image pass.
void rewrite_content_stream(PDFDOC&, PDFVALUE& stream) { release_value(stream); }
void walk_content_streams(PDFDOC& doc) {
  log_not_checked(doc, "inline images of every content stream (PDF 2.0)");
}

} // namespace varnel

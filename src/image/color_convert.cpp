#include "image/color_convert.h"

#include "pdfa/fix_gate.h"

namespace varnel {

// The image re-encoders are not in the library yet: until they are, images are left as they
// are. (convert_document_colors is in image/document_colors.cpp.)
void optimize_image(PDFDOC&, PDFVALUE&) {}
void rewrite_content_stream(PDFDOC&, PDFVALUE& stream) { release_value(stream); }
void walk_content_streams(PDFDOC& doc) {
  log_not_checked(doc, "inline images of every content stream (PDF 2.0)");
}

} // namespace varnel

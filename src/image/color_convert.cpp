#include "image/color_convert.h"

#include "pdfa/fix_gate.h"

namespace varnel {

// The image re-encoders and the document colour conversion are not in the library yet: until
// they are, images and pages are left as they are.
void optimize_image(PDFDOC&, PDFVALUE&) {}
void rewrite_content_stream(PDFDOC&, PDFVALUE& stream) { release_value(stream); }
void convert_document_colors(PDFDOC& doc) { log_not_checked(doc, "colour conversion"); }
void walk_content_streams(PDFDOC& doc) {
  log_not_checked(doc, "inline images of every content stream (PDF 2.0)");
}

} // namespace varnel

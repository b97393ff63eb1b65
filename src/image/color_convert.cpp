#include "image/color_convert.h"

#include "pdfa/fix_gate.h"

namespace varnel {

// The document colour conversion is not in the library yet: until it is, pages are left as they
// are. (The image optimiser is image/image_optimizer.cpp.)
void rewrite_content_stream(PDFDOC&, PDFVALUE& stream) { release_value(stream); }
void convert_document_colors(PDFDOC& doc) { log_not_checked(doc, "colour conversion"); }
void walk_content_streams(PDFDOC& doc) {
  log_not_checked(doc, "inline images of every content stream (PDF 2.0)");
}

} // namespace varnel

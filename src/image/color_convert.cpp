#include "image/color_convert.h"

namespace varnel {

// The image re-encoders and the document colour conversion are not in the library yet: until
// they are, images and pages are left as they are.
void optimize_image(PDFDOC&, PDFVALUE&) {}
void rewrite_content_stream(PDFDOC&, PDFVALUE& stream) { release_value(stream); }
void convert_document_colors(PDFDOC&) {}

} // namespace varnel

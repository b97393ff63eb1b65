#include "image/color_convert.h"

namespace varnel {

// The image re-encoders are not in the library yet: until they are, images are left as they
// are. (convert_document_colors is in image/document_colors.cpp.)
void optimize_image(PDFDOC&, PDFVALUE&) {}
void rewrite_content_stream(PDFDOC&, PDFVALUE& stream) { release_value(stream); }

} // namespace varnel

#include "image/color_convert.h"

namespace varnel {

// The document colour conversion is not in the library yet: until it is, pages are left as they
// are. (The image optimiser is image/image_optimizer.cpp.)
void rewrite_content_stream(PDFDOC&, PDFVALUE& stream) { release_value(stream); }
void convert_document_colors(PDFDOC&) {}

} // namespace varnel

#include "image/image_colors.h"

namespace varnel {

// Images and the colour spaces with colour data of their own are not converted yet: they keep
// their colour.
void convert_image_colors(PDFDOC&) {}
void convert_colorspace(PDFDOC&, const PDFVALUE&) {}

} // namespace varnel

#include "image/inline_colors.h"

#include "content/inline_image.h"

namespace varnel {

// Inline images are not converted yet: their data is read past and kept as it is.
bool convert_inline_image(PDFDOC& doc, const PDFVALUE& dict, FILTER& in, FILTER&) {
  skip_inline_image_data(doc, dict, &in);
  return false;
}

} // namespace varnel

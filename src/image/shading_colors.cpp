#include "image/shading_colors.h"

namespace varnel {

// Shadings are not converted yet: they keep their colour.
void convert_shading(PDFDOC&, const PDFVALUE&) {}

} // namespace varnel

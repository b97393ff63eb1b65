// The colour of shadings (their functions or mesh data) in a whole-document colour conversion.
#pragma once

#include "core/values.h"

namespace varnel {

struct PDFDOC;

// Converts the shading (a dictionary or stream, possibly a reference) to the target space.
void convert_shading(PDFDOC& doc, const PDFVALUE& shading);

} // namespace varnel

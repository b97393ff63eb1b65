// The image XObject rule (check_image_xobject, check_services.h) at every image drawn, inline
// images included: soft masks where transparency is forbidden, alternates, OPI, interpolation,
// rendering intents and JPEG 2000 data by target.
#pragma once

#include "core/values.h"

namespace varnel {

// Turns a one-bit DeviceGray soft mask of the image into a stencil /Mask with the same
// meaning (its /Decode inverted); any other soft mask stays.
void smask_to_mask(PDFVALUE& image);

} // namespace varnel

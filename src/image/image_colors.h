// The colour of images and of the colour spaces that carry colour data of their own (Separation
// and DeviceN alternates and tint transforms, Indexed tables, uncoloured Pattern bases), in a
// whole-document colour conversion.
#pragma once

#include "core/values.h"

namespace varnel {

struct PDFDOC;

// The image XObject on top of the operand stack, where a content stream draws it (the caller
// clears the stack afterwards).
void convert_image_colors(PDFDOC& doc);
// Converts a colour-space array of resources in place; other values are left alone.
void convert_colorspace(PDFDOC& doc, const PDFVALUE& space);

} // namespace varnel

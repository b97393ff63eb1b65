// The colour of images and of the colour spaces that carry colour data of their own (Separation
// and DeviceN alternates and tint transforms, Indexed tables, uncoloured Pattern bases), in a
// whole-document colour conversion.
#pragma once

#include <cstdint>

#include "core/values.h"

namespace varnel {

struct PDFDOC;

// The image XObject on top of the operand stack, where a content stream draws it (the caller
// clears the stack afterwards).
void convert_image_colors(PDFDOC& doc);
// Converts, in place, a colour-space array with colour data of its own (references followed);
// other values are left alone. Separation and DeviceN: the alternate becomes the target space
// and the tint transform is converted, both only when the transform converts (a DeviceCMYK
// alternate stays under a CMYK target); Colorants are converted too. Indexed: a Separation or
// DeviceN base is converted, otherwise base and table become the target's (hival capped at
// 255; a negative one leaves the space). Pattern: an underlying space whose components convert
// becomes the target, its original recorded for content later in the walk. A space met again
// inside itself is not entered. RANGECHECK for a Separation or DeviceN array of fewer than
// three elements and an Indexed one of fewer than four, TYPECHECK for a hival that is not a
// number, both with the space untouched.
void convert_colorspace(PDFDOC& doc, const PDFVALUE& space);

// Fills table with hival + 1 entries of the converter's output channels from the source bytes
// (the converter's input channels per entry, each byte widened as byte x 257; bytes beyond
// source_size read as 0). Nothing is written without a transform or with a negative hival.
void convert_lookup_table(PDFDOC& doc, int32_t hival, uint8_t* table, const uint8_t* source,
                          int64_t source_size);

} // namespace varnel

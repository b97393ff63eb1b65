// The colour of inline images in a whole-document colour conversion.
#pragma once

#include "core/values.h"

namespace varnel {

struct PDFDOC;
struct FILTER;

// Converts the inline image whose data the input holds at its read position (dict: the image's
// dictionary, keys and filter names in full): true when a new image head and the converted data
// were written to the output, false when nothing was written. Either way the data has been read
// from the input.
bool convert_inline_image(PDFDOC& doc, const PDFVALUE& dict, FILTER& in, FILTER& out);

} // namespace varnel

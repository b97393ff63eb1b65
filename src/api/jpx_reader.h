// JPEG 2000 image files: a raw code stream (SOC followed by SIZ) or a JP2 file.
#pragma once

#include "core/filter.h"
#include "core/values.h"

namespace varnel {

struct PDFDOC;

// When the stream's raw data is a JPEG 2000 code stream or JP2 file: puts /Width, /Height,
// /ColorSpace (grey, RGB, CMYK or an /Indexed space built from a palette box with the
// document's string buffer), /BitsPerComponent 8 and /Filter /JPXDecode, fills info (8 bits,
// 300 x 300 dpi) and returns true. Otherwise changes nothing and returns false.
bool read_jpx_header(PDFDOC& doc, PDFVALUE& stream, IMAGEINFO* info);

} // namespace varnel

// JFIF JPEG image files.
#pragma once

#include "core/filter.h"
#include "core/values.h"

namespace varnel {

// When the stream's data is a JFIF file (FF D8, then an APP0 marker holding "JFIF", and more
// than 16 bytes): reads the header through the JPEG decoder, puts /Width, /Height,
// /ColorSpace (/DeviceRGB for more than one component, else /DeviceGray),
// /BitsPerComponent 8 and /Filter /DCTDecode, fills info and returns true (also when the
// header is damaged: width and height are then 0). Otherwise changes nothing, returns false.
bool import_jpeg_file(PDFVALUE& stream, IMAGEINFO* info);

} // namespace varnel

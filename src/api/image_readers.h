// Readers of image files for pages made from an image: JPEG 2000 (code stream or JP2), JFIF
// JPEG and stand-alone JBIG2. Each reader is given the image stream (its data the whole file)
// and an IMAGEINFO; one that recognises its format completes the image dictionary (/Width,
// /Height, /ColorSpace, /BitsPerComponent, /Filter) and fills the record; one that does not
// changes nothing. The compressed data is kept as it is, except that a JBIG2 file is rewritten
// into the embedded segment form.
#pragma once

#include "core/builtin_names.h"
#include "core/filter.h"
#include "core/values.h"

namespace varnel {

struct PDFDOC;

// Runs the readers in order (JPEG 2000, JPEG, JBIG2) on one IMAGEINFO that the caller zeroed,
// stopping after the first that recognises the data. Returns 0 when a reader took the file and
// found an image of positive width and height, else UNDEFINEDRESULT (a file no reader
// recognises, or one whose header is damaged); the dictionary is then to be discarded.
int read_image_file(PDFDOC& doc, PDFVALUE& stream, IMAGEINFO& info);

// The image stream's data (decode 0 raw, 1 through its general filters) as a new chain that
// the caller releases, or null when the value is not a stream or its data cannot be opened.
FILTER* open_image_data(const PDFVALUE& stream, int decode);

// Puts a name value under a key of the stream's dictionary.
void put_name(PDFVALUE& dict, BUILTIN_NAME key, BUILTIN_NAME name);

} // namespace varnel

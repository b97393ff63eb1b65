// Image optimisation and whole-document colour conversion: the entry points the writers and
// the interpreter call. (The colour converter and its caches are in image/color_converter.h.)
#pragma once

#include "core/values.h"

namespace varnel {

struct PDFDOC;

// Re-encodes the image (an image XObject or an inline image's dictionary) in place as the
// options' image settings ask, at the resolution the current transformation draws it.
void optimize_image(PDFDOC& doc, PDFVALUE& image);
// Re-tokenises the content stream (consumed), expanding inline-image keys and adding /L.
void rewrite_content_stream(PDFDOC& doc, PDFVALUE& stream);
// Converts every page to one colour space (grey under ConvertToGray, else the output intent's):
// the content of each page, with the forms, patterns, glyph procedures and annotation
// appearances it reaches, the annotations' colours and the page's resources. Sets ImagesToGray
// (ConvertToGray) or images_to_cmyk (PDF/X-1a), which stay set.
void convert_document_colors(PDFDOC& doc);
// Normalises the inline images of every content stream (PDF 2.0 targets).
void walk_content_streams(PDFDOC& doc);

} // namespace varnel

// Image optimisation and whole-document colour conversion: the entry points the writers and
// the interpreter call. (The colour converter and its caches are in image/color_converter.h.)
#pragma once

#include "core/values.h"

namespace varnel {

struct PDFDOC;

// Re-encodes the image (an image XObject or an inline image's dictionary) in place as the
// options' image settings ask, at the resolution the current transformation draws it.
void optimize_image(PDFDOC& doc, PDFVALUE& image);
// Checks the data length of every inline image of the content stream (consumed; a reference or
// a stream, anything else ignored) under the current resources: a missing or wrong /L or
// /Length is reported and the image's dictionary written again with /L; the stream gets new
// data only when its text changed.
void rewrite_content_stream(PDFDOC& doc, PDFVALUE& stream);
// The same for a form XObject, tiling pattern or appearance stream, with the forms, patterns
// and glyph procedures its resources reach; once per pass.
void normalize_form_inline_images(PDFDOC& doc, const PDFVALUE& form);
// Converts every page to one colour space (grey under ConvertToGray, else the output intent's):
// the content of each page, with the forms, patterns, glyph procedures and annotation
// appearances it reaches, the annotations' colours and the page's resources. Sets ImagesToGray
// (ConvertToGray) or images_to_cmyk (PDF/X-1a), which stay set.
void convert_document_colors(PDFDOC& doc);
// Checks the inline images of every page's content, the forms, patterns, glyph procedures and
// annotation appearances they reach (PDF 2.0 targets); logs "inline images: %d" with the count
// of dictionaries written again.
void walk_content_streams(PDFDOC& doc);

} // namespace varnel

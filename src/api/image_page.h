// Pages made from image files (the AddImage option): the file's compressed data as an image
// XObject and a page of the image's size at its resolution that draws it.
#pragma once

#include "core/values.h"

namespace varnel {

struct PDFDOC;

// Resolution assumed when the file gives none (below 1 dot per inch).
inline constexpr double kDefaultImageDpi = 300.0;

// Appends a page showing the image file at path (JPEG 2000, JFIF JPEG or stand-alone JBIG2).
// A file that cannot be opened is reported (message 34) and nothing is added. A file that no
// reader takes, or whose header is damaged, adds nothing and throws the reader's code
// (UNDEFINEDRESULT). The page is width x 72 / x dpi by height x 72 / y dpi points.
void add_image_page(PDFDOC& doc, const char* path);

// Builds the content stream and the page that draws the image (a reference) over the whole
// page of width x height points, appends it to the page tree root's /Kids and adds 1 to its
// /Count (TYPECHECK when that is neither an integer nor a real). Returns the page reference.
// The document's page count is left to the caller.
Value make_image_page(PDFDOC& doc, double width, double height, const PDFVALUE& image);

} // namespace varnel

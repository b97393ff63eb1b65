// The page walk of every check pass (check_pages, check_services.h) and the rules on page
// boxes: the rectangle reader every box and annotation rule uses, the PDF/A box sizes and the
// PDF/X box nesting.
#pragma once

#include <cstdint>

#include "core/values.h"

namespace varnel {

struct PDFDOC;

// A page that is not a dictionary (flags 4, one text: the page number, counted from 1), the
// first code after the message table's 1 to 535.
inline constexpr int32_t kMsgPageNotDictionary = 536;

// Reports kMsgPageNotDictionary for the page at a 0-based index; the walks that check pages
// skip such an entry and go on with the next.
void report_page_not_dictionary(PDFDOC& doc, int32_t index);

// Four coordinates, x1 <= x2 and y1 <= y2.
struct PDFRECT {
  double x1, y1, x2, y2;
};

// 1 when the value (references followed) is an array of exactly four elements, read into r
// and normalised; an element (references followed) that is not a number throws TYPECHECK.
// 0, r untouched, for anything else.
int32_t read_rect(const PDFVALUE& value, PDFRECT& r);
// 1 when both values read as rectangles and a lies within b (no tolerance).
int32_t rect_inside(const PDFVALUE& a, const PDFVALUE& b);
// 1 when the value reads as a rectangle narrower or lower than 3 units or wider or higher than
// 14,400.
int32_t box_size_out_of_range(const PDFVALUE& value);
// A new array [x1 y1 x2 y2] of the rectangle.
Value rect_value(const PDFRECT& r);

// PDF/A: the first of the page's own ArtBox and BleedBox, the inherited CropBox and MediaBox
// and its own TrimBox whose size is out of range is reported (482, flags 4), once per page.
void check_page_box_sizes(PDFDOC& doc, const PDFVALUE& page);
// PDF/X: the page gets a TrimBox when it has neither a TrimBox nor an ArtBox (343) and loses
// its ArtBox when it has both (344); a CropBox reaching outside the MediaBox becomes their
// intersection, a BleedBox outside the CropBox the CropBox, and a TrimBox (else the ArtBox)
// outside the bleed box the bleed box (393). Repaired directly (flags 1). A page whose
// MediaBox is not a rectangle gets 393 as an error (flags 4) and no repair.
void check_pdfx_page_boxes(PDFDOC& doc, PDFVALUE& page);

} // namespace varnel

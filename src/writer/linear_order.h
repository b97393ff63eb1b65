// The linearised write order: the first page and what a viewer needs first, then each page
// with its own objects, the objects pages share, thumbnails, the document-level trees and the
// rest; and the per-page reference list the hint tables are built from.
#pragma once

#include <cstdint>

#include "core/values.h"
#include "writer/hint_tables.h"

namespace varnel {

struct PDFDOC;
struct XREFENTRY;

// Places the referenced object with the kind into the current section (a slot of the
// first-page part keeps its section; one reached from another page moves to the shared
// section of that page). A weight other than -1 records a page reference when the slot is new
// in this pass. Simple values behind references are copied in and their slots dropped.
// Returns 1 when the slot was new in this pass.
int place_object(PDFDOC& doc, LINEARSTATE& lin, PDFVALUE& v, int32_t kind, int64_t weight);
// Places what is reachable from root (the root included when it is a reference). Other pages
// are stamped but not entered once the walk has entered a reference; a negative visited count
// lets that many references pass first (the split estimate enters pages from the trailers).
void place_walk(PDFDOC& doc, LINEARSTATE& lin, PDFVALUE& root, int32_t kind, int64_t weight,
                int32_t visited = 0);

// Whether the page tree yields a first page (a tree whose only leaves form a loop has none).
bool has_first_page(PDFDOC& doc);

// Builds the linearised order: makes the slots of the linearisation dictionary and the hint
// stream (returned through the two pointers) and ends with renumber_objects(doc, true).
void order_objects_linearized(PDFDOC& doc, LINEARSTATE& lin, XREFENTRY** lin_dict,
                              XREFENTRY** hint_stream);

} // namespace varnel

// Entry points of the tagged-PDF subsystem that the writers and the interpreter call.
#pragma once

#include "core/values.h"

namespace varnel {

struct PDFDOC;

// Tags the untagged document (structure tree, page-structure programs from the host).
void autotag_document(PDFDOC& doc);
// The tag check: structure tree, role maps, marked content against the structure.
void check_tags(PDFDOC& doc);
// Removes the structure tree, /MarkInfo /Marked, /StructParents and marked content.
void untag_document(PDFDOC& doc);
// An operator painted content: it must be in the structure tree or an artifact.
void check_content_tagged(PDFDOC& doc, const char* op);
// BMC / BDC: pushes a marked-content entry (properties null for BMC) and checks it.
void check_marked_content(PDFDOC& doc, const PDFVALUE& tag, const PDFVALUE& properties);
// An image was drawn ("Image" or "Inline image"): it must belong to a Figure with Alt text.
void check_figure_alt(PDFDOC& doc, const char* what);
// Traces the marked-content stack.
void dump_marked_content(PDFDOC& doc);
// Sets the MCID table from the page's or form's /StructParents (value consumed).
void lookup_struct_parents(PDFDOC& doc, PDFVALUE& owner);

} // namespace varnel

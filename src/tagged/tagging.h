// Entry points of the tagged-PDF subsystem that the writers and the interpreter call.
#pragma once

#include "core/values.h"

namespace varnel {

struct PDFDOC;

// Tags the untagged document (structure tree, page-structure programs from the host).
void autotag_document(PDFDOC& doc);
// The tag check: structure tree, role maps, marked content against the structure.
void check_tags(PDFDOC& doc);
// RemoveTags (the writers' pre-passes, and a conversion's check run unless ReTag is set):
// the catalog loses /StructTreeRoot and /MarkInfo /Marked, every page /StructParents, its
// annotations that have a /Subtype /StructParent, and its content and the forms it draws their
// MCID and artifact marks (the forms also /StructParent and /StructParents). Clears the
// option in the document. Structural faults throw (SYNTAXERROR for an over-long reference
// chain, TYPECHECK for a page tree that is no dictionary).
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

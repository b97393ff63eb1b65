// Entry points of the tagged-PDF subsystem that the writers, the check driver, the font checks
// and the interpreter call.
#pragma once

#include <cstdint>

#include "core/values.h"

namespace varnel {

struct PDFDOC;

// ReTag (tagged/autotag.cpp): a new structure tree of one /Document, built page by page from
// the host's page-structure programs; the content rewritten to match. Failures throw.
void autotag_document(PDFDOC& doc);
// The tag check: catalog /Lang and /MarkInfo, the structure tree from the StructTreeRoot down
// and the ParentTree (tagged/struct_tree.cpp).
void check_tags(PDFDOC& doc);
// RemoveTags (the writers' pre-passes, and a conversion's check run unless ReTag is set):
// the catalog loses /StructTreeRoot and /MarkInfo /Marked, every page /StructParents, its
// annotations that have a /Subtype /StructParent, and its content and the forms it draws their
// MCID and artifact marks (the forms also /StructParent and /StructParents). Clears the
// option in the document. Structural faults throw (SYNTAXERROR for an over-long reference
// chain, TYPECHECK for a page tree that is no dictionary).
void untag_document(PDFDOC& doc);

// Marked content and content against the structure (tagged/marked_content.cpp).
// A painting operator, the first code of a text element ("TEXT") or an image: the content must
// lie in an artifact or in marked content whose MCID names a structure element (131).
void check_content_tagged(PDFDOC& doc, const char* label);
// BMC / BDC: pushes a marked-content entry (properties null for BMC) and checks it.
void check_marked_content(PDFDOC& doc, const PDFVALUE& tag, const PDFVALUE& properties);
// An image was drawn ("Image" or "Inline image"): it needs alternate text (132, 318).
void check_figure_alt(PDFDOC& doc, const char* label);
// A glyph with a private-use Unicode value: ActualText must stand around it (275).
void check_actual_text(PDFDOC& doc);
// Traces the current operator and the operand stack (BDC, BMC, DP, MP under debug bit 0x20).
void dump_marked_content(PDFDOC& doc);
// Sets the MCID table from the page's or form's /StructParents (value consumed).
void lookup_struct_parents(PDFDOC& doc, PDFVALUE& owner);
// A page's content starts outside any marked content: the stack is emptied.
void begin_page_marked_content(PDFDOC& doc);
// Page-level structure (tagged/page_structure.cpp), for the tagged targets after a page's
// content and annotations: its /Tabs and each annotation's place in the structure tree (page
// not consumed).
void check_page_structure(PDFDOC& doc, const PDFVALUE& page);
// The alternate text of an annotation without /Contents (annotation not consumed).
void check_annot_contents(PDFDOC& doc, const PDFVALUE& annotation);
// The marked-content depth, and closing what a form, pattern or glyph procedure left open.
int32_t marked_content_depth(const PDFDOC& doc);
void restore_marked_content_depth(PDFDOC& doc, int32_t depth);

} // namespace varnel

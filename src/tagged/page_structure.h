// Page-level structure checks of a tagged page: the tab order, and for every annotation its
// /StructParent, the structure element above it and its alternate text. check_page_structure
// and check_annot_contents (tagged/tagging.h) are the entry points of the page walk and of the
// annotation rules.
#pragma once

#include <cstdint>

#include "core/builtin_names.h"
#include "core/values.h"

namespace varnel {

struct PDFDOC;

// Page-structure findings.
inline constexpr int32_t kMsgAnnotNotTagged = 6;       // no /StructParent
inline constexpr int32_t kMsgTabOrder = 298;           // /Tabs is not S
inline constexpr int32_t kMsgWidgetNotTagged = 302;    // accessibility: a field without one
inline constexpr int32_t kMsgAnnotOutsideAnnot = 408;  // no Annot element above
inline constexpr int32_t kMsgAnnotNoAlt = 409;         // no /Alt on the element or above
inline constexpr int32_t kMsgLinkOutsideLink = 410;    // no Link element above
inline constexpr int32_t kMsgLinkNoContents = 411;     // a Link without /Contents text
inline constexpr int32_t kMsgTrapNet = 412;            // PDF/UA-1: a TrapNet annotation
inline constexpr int32_t kMsgWidgetOutsideForm = 413;  // no Form element above
inline constexpr int32_t kMsgTabOrderWithAnnots = 498; // PDF/UA-2: /Tabs neither A, W nor S

// A page box or annotation rectangle: x1 <= x2, y1 <= y2.
struct PAGEBOX {
  double x1, y1, x2, y2;
};

// True when the value (references followed) is an array of four numbers, read into box and
// normalised; false, box untouched, for anything else.
bool read_box(const PDFVALUE& value, PAGEBOX& box);
// The page's inherited /CropBox when readable, else its inherited /MediaBox; false for none.
bool page_box(const PDFVALUE& page, PAGEBOX& box);
// False when the annotation's /F has the Hidden bit, or its /Rect lies wholly outside the page
// box beyond 0.9 units in some direction; a /Rect that is not four numbers, or no page box,
// counts as on the page.
bool annotation_visible(const PDFVALUE& annotation, const PAGEBOX* box);

// The tab order rule of the target: under the accessibility target /Tabs must be S (298, an
// error); under PDF/UA-1 /Tabs /S is put (298, fixable on a page with annotations, a notice on
// one without); under PDF/UA-2 fix_page_tabs.
void check_page_tabs(PDFDOC& doc, PDFVALUE& page);
// PDF/UA-2: a page whose /Annots is a non-empty array and whose /Tabs is none of A, W and S
// gets /Tabs /S (498, fixable).
void fix_page_tabs(PDFDOC& doc, PDFVALUE& page);

// The structure element of the annotation: the ParentTree entry of its /StructParent when
// that is an integer (references followed), else null.
Value annot_struct_element(PDFDOC& doc, const PDFVALUE& annotation);
// 1 when the element the ParentTree gives for the struct parent value, or one of its /P
// ancestors (at most the step limit), has the type after role mapping; else 0.
int32_t check_annot_struct_parent(PDFDOC& doc, const PDFVALUE& struct_parent, BUILTIN_NAME type);
// The annotation's structure element or one of its /P ancestors needs an /Alt string, else
// 409 at the current location; with locate the message is located at the element, and the
// location's object is put back afterwards.
void check_annot_alt(PDFDOC& doc, const PDFVALUE& annotation, bool locate);
// A visible annotation (annotation_visible) without a /Contents string: check_annot_alt.
void check_visible_annot_contents(PDFDOC& doc, const PDFVALUE& annotation, const PAGEBOX* box);

} // namespace varnel

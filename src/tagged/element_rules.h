// Rules on single structure elements that the structure tree walk applies by target:
// attributes, nesting of types, headings, list and table counters, table summaries, note
// identifiers, the alternate text of figures, formulas and annotations, and figure bounding
// boxes. "The type" of an element is the name its type resolution ended on.
#pragma once

#include <cstdint>

#include "core/builtin_names.h"
#include "core/values.h"

namespace varnel {

struct PDFDOC;

// Element-rule findings.
inline constexpr int32_t kMsgHeadingSkipped = 307;
inline constexpr int32_t kMsgLBodyOutsideLI = 308;
inline constexpr int32_t kMsgLIOutsideL = 309;
inline constexpr int32_t kMsgCellOutsideTR = 310;
inline constexpr int32_t kMsgTROutsideTable = 311;
inline constexpr int32_t kMsgTableWithoutHeaders = 313;
inline constexpr int32_t kMsgTableWithoutSummary = 315;
inline constexpr int32_t kMsgListWithoutItems = 324;
inline constexpr int32_t kMsgListKidNotLI = 325;
inline constexpr int32_t kMsgItemWithoutParts = 326;
inline constexpr int32_t kMsgItemKidNotPart = 327;
inline constexpr int32_t kMsgFigureWithoutBBox = 407;
inline constexpr int32_t kMsgNoteWithoutID = 414;
inline constexpr int32_t kMsgRowKidNotCell = 457;
inline constexpr int32_t kMsgTableKidNotPart = 458;
inline constexpr int32_t kMsgFirstHeadingDeep = 459;
inline constexpr int32_t kMsgFigurePlacement = 491;
inline constexpr int32_t kMsgDocumentNotAtRoot = 494;
inline constexpr int32_t kMsgRootKidNotDocument = 495;
inline constexpr int32_t kMsgHeadingsMixed = 496;

// The attribute key of the owner (/O) on the element's /A (an attribute dictionary or an
// array of them, the last one winning), else on the classes its /C names in the
// StructTreeRoot's /ClassMap; null when none holds it.
Value find_struct_attribute(PDFDOC& doc, const PDFVALUE& element, BUILTIN_NAME owner,
                            BUILTIN_NAME key);

// The nesting rules of the type (a name value, or another value for no name) under the
// parent type (a built-in name id, -1 for none): 308-311, 325, 327, 457, 458 and the notices
// 491, 494, 495. They raise the list counters for LI, Lbl and LBody. An L may hold one Caption
// as its first kid.
void check_struct_nesting(PDFDOC& doc, const PDFVALUE& type, const PDFVALUE& element,
                          int32_t parent_type);

// The heading rule for the type: the first heading H2 or deeper (459), a skipped level (307),
// H mixed with numbered headings (496).
void check_heading(PDFDOC& doc, const PDFVALUE& type, const PDFVALUE& element);

// A Table needs a non-empty Table Summary attribute (315).
void check_table_summary(PDFDOC& doc, const PDFVALUE& element);
// A Note needs a string /ID (414).
void check_note_id(PDFDOC& doc, const PDFVALUE& element);

// An element whose type needs alternate text (Figure, Formula, Annot; type_id the built-in id
// of its type) has /Alt text, or an annotation reached through an object reference with
// /Contents text; else 132 (318 for a Figure under the accessibility target). Under PDF/UA a
// Figure or Formula with an /ActualText string passes, and so does an Annot whose
// object-reference kids are all hidden or wholly off their page.
void check_element_alt(PDFDOC& doc, const PDFVALUE& element, int32_t type_id);
// 1 when the /Obj of the object reference holds /Contents text.
int32_t objr_has_contents(PDFDOC& doc, const PDFVALUE& kid);
// 1 when one kid of the element (its /K, an array or one kid) is such an object reference.
int32_t kids_have_contents(PDFDOC& doc, const PDFVALUE& element);

// PDF/UA-1: a Figure needs a Layout BBox unless its content lies on more than one page (407).
void check_figure_bbox(PDFDOC& doc, const PDFVALUE& element);

} // namespace varnel

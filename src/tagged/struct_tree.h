// The tag check: the catalog's /Lang and /MarkInfo, the walk of the structure tree from the
// StructTreeRoot down with the element rules of each target, and the ParentTree walk that
// checks each listed element holds its MCID. check_tags (tagged/tagging.h) is the entry point.
#pragma once

#include <cstdint>

#include "core/values.h"

namespace varnel {

struct PDFDOC;

// Tag-check findings.
inline constexpr int32_t kMsgNoLang = 47;
inline constexpr int32_t kMsgNotMarked = 51;
inline constexpr int32_t kMsgMarkInfoKey = 52; // a fix number
inline constexpr int32_t kMsgNoMarkInfo = 53;
inline constexpr int32_t kMsgRootType = 155;
inline constexpr int32_t kMsgNoStructTreeRoot = 156;
inline constexpr int32_t kMsgMcidNotInElement = 157;
inline constexpr int32_t kMsgTypeNotStandard = 158;
inline constexpr int32_t kMsgElementType = 174;
inline constexpr int32_t kMsgElementWithoutType = 175;
inline constexpr int32_t kMsgAltWithoutContent = 290;
inline constexpr int32_t kMsgActualTextWithoutContent = 291;
inline constexpr int32_t kMsgNestedAlt = 305;
inline constexpr int32_t kMsgAltOverAnnotation = 306;
inline constexpr int32_t kMsgSuspects = 377;
inline constexpr int32_t kMsgNoHeading = 456;
inline constexpr int32_t kMsgBadLang = 534;

// Result bits of checking an element or kid.
inline constexpr int32_t kHoldsContent = 1;    // an MCID, MCR, OBJR or such a descendant
inline constexpr int32_t kHoldsAnnotation = 2; // an object reference to a non-Link annotation

// What the walk passes from an element to its kids.
struct STRUCTPARENT {
  int32_t alt;        // 1 when the parent has Alt or ActualText text
  int32_t type;       // built-in id of the parent's resolved type, -1 when /S is no name
  int32_t outer_type; // the same, with Div, NonStruct and Part passing on what they got
};

// The StructTreeRoot (156, 155), the walk of its kids, and unless under PDF 2.0 rules the
// ParentTree walk.
void check_struct_tree(PDFDOC& doc);
// Checks each kid of the element's /K; the OR of their bits.
int32_t check_struct_kids(PDFDOC& doc, const PDFVALUE& element, const STRUCTPARENT& parent);
// Checks one kid: a structure element, an MCR or OBJR, or an integer MCID. Each element is
// entered once per walk (a repeated or looping one gives 0); nesting deeper than the
// structure-nesting limit throws LIMITCHECK.
int32_t check_struct_element(PDFDOC& doc, const PDFVALUE& kid, const STRUCTPARENT& parent);
// Every element of every ParentTree array must hold the MCID of its index (157). A key that
// is no number throws TYPECHECK; a /Kids loop is walked once.
void check_parent_tree_mcids(PDFDOC& doc, const PDFVALUE& node);
void check_element_mcid(PDFDOC& doc, const PDFVALUE& element, int32_t mcid);

} // namespace varnel

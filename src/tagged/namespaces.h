// PDF 2.0 structure namespaces: the type of an element through its /NS and the namespaces'
// /RoleMapNS, and the PDF/UA-2 parent-child rules of structure elements.
#pragma once

#include <cstdint>

#include "core/values.h"

namespace varnel {

struct PDFDOC;

// Containment findings.
inline constexpr int32_t kMsgContentNotAllowed = 503;
inline constexpr int32_t kMsgChildNotAllowed = 499;
inline constexpr int32_t kMsgChildMoreThanOnce = 504;
inline constexpr int32_t kMsgHeadingH = 505;
inline constexpr int32_t kMsgDocumentNamespace = 507;
inline constexpr int32_t kMsgRoleMapNSOwnNamespace = 522;
inline constexpr int32_t kMsgMathMLOutsideFormula = 525;
inline constexpr int32_t kMsgCaptionInMiddle = 527;
inline constexpr int32_t kMsgNoteType = 531;
inline constexpr int32_t kMsgTOCIWithoutRef = 533;

// The standard structure namespaces and MathML, by their URIs (compared byte for byte).
inline constexpr char kNamespacePdf17[] = "http://iso.org/pdf/ssn";
inline constexpr char kNamespacePdf20[] = "http://iso.org/pdf2/ssn";
inline constexpr char kNamespaceMathML[] = "http://www.w3.org/1998/Math/MathML";

// The number of standard structure types (the rows and columns of the containment table).
inline constexpr int32_t kStandardTypeCount = 52;
inline constexpr uint8_t kNotStandardType = 255;

// The position of a built-in name id among the standard types (H2 to H6 count as H1), 255
// for any other id.
uint8_t standard_type_index(int32_t name_id);

// The class (as classify_struct_type_v2 gives it) of the type the element's resolution ends
// on, the value left holding that type; 1 for a MathML element, 0 when the type is not a name.
// An element without /NS resolves through the classic role map (resolve_role) and leaves the
// current namespace as it was; else the current namespace is the known namespace the chain
// last passed through (none when it passed through none). The chain takes at most the
// role-map step limit; a /RoleMapNS that is an array indexed by a name throws TYPECHECK.
int32_t resolve_ns_type(PDFDOC& doc, PDFVALUE& type, const PDFVALUE& element);

// PDF/UA-2: what the element of the type may hold and where it may stand (parent type and
// outer type, the nearest ancestor that is not Div, NonStruct or Part, are built-in name ids,
// -1 for none). A kid of the root must be a Document (495) in the PDF 2.0 namespace: one that
// is not is put there (507, repaired in place).
void check_element_containment(PDFDOC& doc, const PDFVALUE& type, const PDFVALUE& element,
                               int32_t parent_type, int32_t outer_type);

// True when the element's /K is an MCID, an MCR or OBJR dictionary, or an array holding one.
bool element_has_content(const PDFVALUE& element);

// The elements of the type among the kids of the element's parent, the kids of Part, Div and
// NonStruct elements counted through (the parent itself taken from the nearest ancestor that
// is none of these). Each element is counted once, at most the structure-nesting limit deep.
int32_t count_type_in_parent(PDFDOC& doc, const PDFVALUE& type, const PDFVALUE& element);
// The same for one kid: 1 when its type resolves to the type, the sum over its kids for a
// Part, Div or NonStruct, else 0.
int32_t count_type_in_kid(PDFDOC& doc, const PDFVALUE& type, const PDFVALUE& kid);

// A new namespace object for the PDF 2.0 standard structure namespace goes first in the
// root's /Namespaces, before the entries of an earlier /Namespaces array.
void add_namespace20(PDFDOC& doc, PDFVALUE& root);

} // namespace varnel

// PDF 2.0 structure namespaces: the type of an element through its /NS and the namespaces'
// /RoleMapNS, and the PDF/UA-2 parent-child rules of structure elements.
#pragma once

#include <cstdint>

#include "core/values.h"

namespace varnel {

struct PDFDOC;

// The class (as classify_struct_type_v2 gives it) of the type the element's resolution ends
// on, the value left holding that type; 0 when the type is not a name. An element without /NS
// resolves through the classic role map (resolve_role).
int32_t resolve_ns_type(PDFDOC& doc, PDFVALUE& type, const PDFVALUE& element);

// PDF/UA-2: what the element of the type may hold and where it may stand (parent type and
// outer type are built-in name ids, -1 for none).
void check_element_containment(PDFDOC& doc, const PDFVALUE& type, const PDFVALUE& element,
                               int32_t parent_type, int32_t outer_type);

// The standard structure namespace of PDF 2.0, by its URI.
inline constexpr const char* kNamespacePdf20 = "http://iso.org/pdf2/ssn";

// A new namespace object for the PDF 2.0 standard structure namespace goes first in the
// root's /Namespaces, before the entries of an earlier /Namespaces array.
void add_namespace20(PDFDOC& doc, PDFVALUE& root);

} // namespace varnel

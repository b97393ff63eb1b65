// Structure types: the classes of the standard types of PDF 1.7 and PDF 2.0, resolution of
// other types through the StructTreeRoot's /RoleMap, and the role-map checks of PDF/UA-1 and
// PDF/UA-2.
#pragma once

#include <cstdint>

#include "core/values.h"

namespace varnel {

struct PDFDOC;

// Class bits of a structure type; 0 for a name that is no standard type, or no name.
inline constexpr int32_t kStructStandard = 1;   // a standard type of PDF 1.7
inline constexpr int32_t kStructNeedsAlt = 2;   // Figure, Formula, Annot
inline constexpr int32_t kStructAfterPdf14 = 4; // not standard for PDF/A-1a
inline constexpr int32_t kStructPdf20Only = 8;  // added by PDF 2.0

// Role-map findings.
inline constexpr int32_t kMsgStandardTypeRemapped = 378;
inline constexpr int32_t kMsgRoleMapCircular = 379;
inline constexpr int32_t kMsgRoleMapNotAName = 380;
inline constexpr int32_t kMsgRoleMapsToItself = 453;
inline constexpr int32_t kMsgRootKidsNotOne = 508;

// The class of the value's type by the table of PDF 1.7 (traced under debug bit 0x8).
int32_t classify_struct_type(const PDFVALUE& type);
// classify_struct_type, else 8 for the types PDF 2.0 adds (H7, H8, ... among them).
int32_t classify_struct_type_v2(const PDFVALUE& type);

// Maps the type (resolved in place) through the role map until a standard type (under
// PDF/A-1a: one of PDF 1.4) and returns its class, leaving its name in the value; 0 when the
// chain ends elsewhere or runs longer than the role-map step limit. TYPECHECK when the role
// map is an array and a non-standard type is looked up.
int32_t resolve_role(PDFDOC& doc, PDFVALUE& type);

// The text of a type in messages: its name, "(nullname)" for a name without text, "NotAName"
// for another value, "NullName" for none (references followed).
const char* struct_type_text(const PDFVALUE& type);

// The catalog's StructTreeRoot and its /RoleMap, references followed (null when absent).
Value struct_tree_root(PDFDOC& doc);
Value role_map(PDFDOC& doc);

// PDF/UA-1: role-map keys mapped to themselves are removed (453); standard types remapped
// (378), circular chains (379) and chains of a non-standard key that end in no name (380).
void check_role_map(PDFDOC& doc);
// PDF/UA-2: the StructTreeRoot has one kid (508); the role map as above, without the repair.
void check_role_map_types(PDFDOC& doc);

} // namespace varnel

// PDF/A extension schemas: reading the schema descriptions a packet declares into the
// property, field and type tables of the XMP object, and adding descriptions for properties
// the library writes. Also the lookups in those tables.
#pragma once

#include <cstdint>

#include "xmp/xmpdoc.h"

namespace varnel {

inline constexpr int32_t kMsgXmpFieldIncomplete = 70;    // flags 4
inline constexpr int32_t kMsgXmpPropertyIncomplete = 71; // flags 4
inline constexpr int32_t kMsgXmpTypeIncomplete = 72;     // flags 4
inline constexpr int32_t kMsgXmpSchemaPartTwice = 79;    // flags 4
inline constexpr int32_t kMsgXmpSchemasNotBag = 92;      // flags 4
inline constexpr int32_t kMsgXmpUnknownType = 108;       // flags 4
inline constexpr int32_t kMsgXmpListNotSeq = 109;        // flags 4
// "incomplete extension schema description" (text: the prefix or namespace URI it has),
// flags 4. Provisional number: the next free one is assigned when this lands.
inline constexpr int32_t kMsgXmpSchemaIncomplete = 539;

// Reads the extension schema descriptions of the triple table (validation modes 1 and 2):
// every property, value type and field whose description is complete is registered, whatever
// the order of the parts; then the value type of every registered field is checked.
void read_extension_schemas(XMPDOC& xmp);

// Checks that a field's value type is a known one; reports 108 otherwise. Returns whether the
// type was accepted (always true in validation mode 0).
bool check_value_type_name(XMPDOC& xmp, const char* field, const char* value_type);

// The extension schema node for the prefix (found by its namespace URI, or added with the
// schema text).
const char* add_extension_schema(XMPDOC& xmp, const char* prefix, const char* schema_text);

// The property node of the schema node with the name (found, or added with the type and
// description, category "internal").
const char* add_extension_property(XMPDOC& xmp, const char* schema_node, const char* name,
                                   const char* value_type, const char* description);

// The value type of the first row with the pooled name in the property table or the field
// table, or null; the kind ("Text", or "blank" for a structure) of the extension type of the
// name (pooled here), or null.
const char* xmp_property_type(XMPDOC& xmp, const char* name);
const char* xmp_field_type(XMPDOC& xmp, const char* name);
const char* xmp_ext_type_kind(XMPDOC& xmp, const char* name);

} // namespace varnel

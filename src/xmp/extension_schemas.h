// PDF/A extension schemas: reading the schema descriptions a packet declares into the
// property, field and type tables of the XMP object, and adding descriptions for properties
// the library writes.
#pragma once

#include "xmp/xmpdoc.h"

namespace varnel {

// Reads the extension schema descriptions of the triple table (validation modes 1 and 2) and
// registers the properties, value types and fields they complete.
void read_extension_schemas(XMPDOC& xmp);

// Checks that a field's value type is a known one; reports it otherwise. Returns whether the
// type was accepted (always true in validation mode 0).
bool check_value_type_name(XMPDOC& xmp, const char* field, const char* value_type);

// The extension schema node for the prefix (found by its namespace URI, or added with the
// schema text).
const char* add_extension_schema(XMPDOC& xmp, const char* prefix, const char* schema_text);

// The property node of the schema node with the name (found, or added with the type and
// description, category "internal").
const char* add_extension_property(XMPDOC& xmp, const char* schema_node, const char* name,
                                   const char* value_type, const char* description);

} // namespace varnel

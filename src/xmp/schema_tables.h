// The built-in schema tables the XMP object starts from: the properties of the predefined
// schemas with their value types, the fields of the predefined structure types, and the names
// of the value types. Data only; validation reads the object's copies of the tables.
#pragma once

#include "xmp/xmpdoc.h"

namespace varnel {

struct XMPSCHEMAPAIR {
  const char* name; // qualified name
  const char* type; // value type text
};

inline constexpr int kXmpBuiltinProperties = 172;
inline constexpr int kXmpBuiltinFields = 82;
// Properties known for PDF/A-2 and later, consulted after the property table.
inline constexpr int kXmpPdfa2Properties = 105;

const XMPSCHEMAPAIR* xmp_builtin_properties(); // kXmpBuiltinProperties rows
const XMPSCHEMAPAIR* xmp_builtin_fields();     // kXmpBuiltinFields rows
const XMPSCHEMAPAIR* xmp_pdfa2_properties();   // kXmpPdfa2Properties rows
const char* const* xmp_value_type_names();     // kXmpValueTypeNames names

} // namespace varnel

// Validation of XMP properties against the schema tables of the XMP object (the built-in
// properties and structure fields and those that the packet's extension schemas declare), with
// the repairs that can be made in the triple table. Nothing is checked in validation mode 0.
//
// Statements are named by their index in the triple table: a repair may add statements (which
// moves the table) or remove them (which shifts the later ones down).
#pragma once

#include <cstdint>

#include "xmp/xmpdoc.h"

namespace varnel {

inline constexpr int32_t kMsgXmpBadDate = 58;           // flags 4, texts: name, value
inline constexpr int32_t kMsgXmpDateNode = 64;          // flags 4
inline constexpr int32_t kMsgXmpValueNode = 65;         // flags 1 (made a literal) or 4
inline constexpr int32_t kMsgXmpStructLiteral = 66;     // flags 4, texts: name, value
inline constexpr int32_t kMsgXmpUriScheme = 67;         // flags 1 (prefixed), texts: name, value
inline constexpr int32_t kMsgXmpNotArray = 68;          // flags 1 (wrapped) or 4
inline constexpr int32_t kMsgXmpArrayKind = 69;         // flags 1 (corrected)
inline constexpr int32_t kMsgXmpLangAltEmpty = 85;      // flags 4
inline constexpr int32_t kMsgXmpUnknownProperty = 99;   // fix gate: removed
inline constexpr int32_t kMsgXmpRepeatedProperty = 322; // fix gate: detached
inline constexpr int32_t kMsgXmpValueNotAllowed = 484;  // flags 4, texts: name, value
// "Lang Alt item without a language" (text: the property), through the fix gate: the first
// such item becomes "x-default" when no item has it, the others are removed. Provisional
// number: the next free one is assigned when this lands.
inline constexpr int32_t kMsgXmpLangAltNoLanguage = 538;

// Checks the top-level property at the index against its value type. Returns 0 when the
// property was removed as unknown (every top-level statement with its name is detached where
// it stands, so the statement at the index is no longer top-level), else 1.
int32_t check_xmp_property(XMPDOC& xmp, int32_t triple);

// Checks the value of the statement at the index against the value type text. Findings carry
// `name` as the property's name (null: the statement's own predicate), so that array items and
// fields name the property they belong to.
void check_xmp_value(XMPDOC& xmp, const char* value_type, int32_t triple,
                     const char* name = nullptr);

// Checks an array value: container is "rdf:Alt", "rdf:Bag" or "rdf:Seq", value_type the array
// type ("seq Text"), whose text after the first four characters is the item type.
void check_xmp_array(XMPDOC& xmp, const char* container, const char* value_type, int32_t triple,
                     const char* name = nullptr);

// Integer, Real and closed choice values ("*0,1,2") of the statement at the index.
void check_xmp_integer(XMPDOC& xmp, int32_t triple, const char* name = nullptr);
void check_xmp_real(XMPDOC& xmp, int32_t triple, const char* name = nullptr);
void check_xmp_choice(XMPDOC& xmp, const char* choice, int32_t triple, const char* name = nullptr);

// Checks every field of the structure node that is the object of the statement at the index.
void check_xmp_struct_fields(XMPDOC& xmp, int32_t triple);

// Removes repeated top-level properties (each later statement with a predicate already met).
void dedupe_xmp_array(XMPDOC& xmp);

} // namespace varnel

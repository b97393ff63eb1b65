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

// Checks the top-level property at the index against its value type. Returns 0 when the
// property was removed (as unknown; the statements after it moved down by at least one),
// else 1.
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

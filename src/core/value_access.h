// Reading and writing values: numbers, names, lengths, equality, array and keyed access.
// "In place" operations follow references by replacing the given value with the object it
// names (never pass an operand-stack slot to them); "on a copy" operations leave it alone.
// Operations that "consume" release the value they are given, also when they throw.
#pragma once

#include <cstdint>

#include "core/names.h"
#include "core/values.h"

namespace varnel {

// In place. Integer: its low 32 bits; real: floor(x + 0.5), RANGECHECK when that is outside
// the 32-bit range or not a number; other types (the second integer type too) TYPECHECK.
int32_t value_to_int(PDFVALUE& v);
// On a resolved copy: an integer as it is, a real as value_to_int rounds it; other types
// TYPECHECK.
int64_t value_integer(const PDFVALUE& v);
// On a resolved copy: an integer clamped to 32 bits, or a real rounded with floor(x + 0.5) and
// clamped, into out; false (out untouched) for anything else.
bool value_as_int(const PDFVALUE& v, int32_t& out);
// On a resolved copy: an integer of either type or a real as a double into out; false (out
// untouched) for anything else.
bool value_as_number(const PDFVALUE& v, double& out);
// In place. Integers of both types converted, reals as they are; other types TYPECHECK.
double value_to_number(PDFVALUE& v);
// Name or keyword: its id; reference: resolved on a copy, then the same; otherwise -1.
int32_t name_id(const PDFVALUE& v);
// In place. "NullName" for no value, "NotAName" for a value that is not a name or keyword,
// "(nullname)" for a name without a record, else the name's text.
const char* name_text(PDFVALUE* v);
// The record's text, "(nullname)" for no record.
const char* name_record_text(const PDFNAME* name);
// Consumes v; in place. True when v is a name (type 7) holding exactly that record.
bool is_name(PDFVALUE& v, const PDFNAME* name);
// Consumes v; on a copy. True unless v is a name holding that record.
bool is_not_name(PDFVALUE& v, const PDFNAME* name);
inline bool is_name(PDFVALUE& v, BUILTIN_NAME id) { return is_name(v, builtin_name(id)); }
inline bool is_not_name(PDFVALUE& v, BUILTIN_NAME id) { return is_not_name(v, builtin_name(id)); }
// On a copy. Array: length; string: bytes; dictionary: non-empty slots; null: 0; else TYPECHECK.
int32_t value_length(const PDFVALUE& v);
// No resolution. Dictionary: slot count, empty slots included; otherwise 0.
int32_t dict_slot_count(const PDFVALUE& v);
// The bytes read as a big-endian number (low 32 bits kept); 0 for an empty string.
int32_t string_to_int(const PDFSTRING* s);
// No resolution. See the rules in value_access.cpp.
bool values_equal(const PDFVALUE& a, const PDFVALUE& b);

// In place. Array: a copy of element idx, null outside the range; dictionary: a copy of slot
// idx's value; other types null.
Value array_get(PDFVALUE& v, int64_t idx);
// Consumes key; container and key resolved in place. Array with an integer key (or a real one
// rounded with floor(x + 0.5)): that element, null outside the range; array with another key
// TYPECHECK; dictionary with a name key: dict_get; anything else null.
Value value_get(PDFVALUE& container, PDFVALUE& key);
// In place. Array: assigns element idx; dictionary: slot idx's value; RANGECHECK outside the
// range; other types TYPECHECK.
void array_put(PDFVALUE& v, int64_t idx, const PDFVALUE& value);
// Container and key resolved in place. Null or dictionary container with a name key: dict_put;
// array with an integer or real key: array element (RANGECHECK outside); else TYPECHECK.
void value_put(PDFVALUE& container, PDFVALUE& key, const PDFVALUE& value);

} // namespace varnel

// Interned names. Every distinct name text has one PDFNAME record in the process, so names
// compare by record identity; the 710 built-in names have fixed ids (core/builtin_names.h).
#pragma once

#include <cstdint>

#include "core/builtin_names.h"
#include "core/values.h"

namespace varnel {

// Returns the record for the text, creating it when the text is new. The built-in names are
// interned first, whoever interns first. A new record gets count 0 and the next id; an
// existing record is returned without adding a reference (whoever stores it adds one).
// With a preallocated record the record (and the caller's text) is used for a new name.
PDFNAME* intern_name(const char* text, PDFNAME* prealloc = nullptr);

// The record for the text when it is interned already, else null: nothing is created, so
// looking up names from untrusted data cannot grow the table.
PDFNAME* find_name(const char* text);

// Interns the built-in names (ids 0..709, permanent) unless that has happened already.
void intern_builtin_names();

// The built-in record with the given id (interning the built-ins first when needed).
PDFNAME* builtin_name(int32_t id);

// A name value holding the built-in record with the given id.
Value builtin_name_value(BUILTIN_NAME id);

// The last id given out (710 right after the built-ins are interned).
int32_t last_name_id();

// The process-wide dictionary stamp counter used by the dictionary builder to find repeated
// keys: set to 1 when the built-ins are interned; callers advance it once per dictionary.
int32_t& dict_stamp_counter();

// Advances the dictionary stamp counter and returns the new stamp. When the counter would
// overflow, every name's stamp is cleared and counting starts again at 1, so a stamp never
// matches a name that was not stamped in the current build.
int32_t next_dict_stamp();

} // namespace varnel

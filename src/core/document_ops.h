// Small document-level operations shared by several subsystems: typed dictionary getters,
// the stream test, shallow copies, the page-tree walk, inherited page attributes and the
// linearised-file test.
#pragma once

#include <cstdint>

#include "core/values.h"

namespace varnel {

struct PDFDOC;

// The key's value when it is an integer (either type) or a real, else the default.
double dict_get_number(const PDFVALUE& dict, const PDFNAME* key, double default_value);
// The key's value, which must be null or an array (else TYPECHECK).
Value dict_get_array(const PDFVALUE& dict, const PDFNAME* key);
// The key's value of the given type: null gives UNDEFINED; a real where an integer is asked is
// rounded with floor(x + 0.5); any other mismatch TYPECHECK.
Value dict_get_typed(const PDFVALUE& dict, const PDFNAME* key, uint8_t type);
// Resolves in place; true for a dictionary carrying a stream record.
bool is_stream(PDFVALUE& v);
// Resolved on a copy. An array: a new array one element longer (the last null); a dictionary:
// a new dictionary with the same slots, without the stream record; anything else as given.
Value clone_shallow(const PDFVALUE& v);
// The page with the 0-based index in the document's page list (core/page_list.h), resolved, or
// an integer value holding the number of pages when there is no such page.
Value get_page(PDFDOC& doc, int32_t index);
// The node's value for the key, else that of the nearest /Parent ancestor that has it (at most
// 4,096 ancestors); null when none has it.
Value get_inherited_attr(const PDFVALUE& node, const PDFNAME* key);
// When the page has no value for the key, copies the nearest ancestor's into the page (a null
// page first becomes a new 3-slot dictionary).
void copy_inherited_attr(PDFVALUE& page, PDFNAME* key);
// The linearised-file test: two sections laid out as a linearised file writes them and a first
// object whose /Linearized is 1.
bool is_linearized(PDFDOC& doc);

} // namespace varnel

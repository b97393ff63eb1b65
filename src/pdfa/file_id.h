// File identifiers: the test for a usable /ID and the identifier made for a document that
// has none (a digest over all its loaded objects).
#pragma once

#include "core/values.h"

namespace varnel {

struct PDFDOC;

// True when the value itself (not through a reference) is an array of at least two elements
// whose first two elements are strings of 1 to 24,000 bytes each.
bool is_valid_file_id(const PDFVALUE& v);

// Stores in out (released first) a new identifier: the array of two equal 16-byte strings
// holding the MD5 digest of the objects of every cross-reference section, walked depth first
// (type bytes, container sizes, strings and reference numbers).
void build_file_id(PDFDOC& doc, PDFVALUE& out);

} // namespace varnel

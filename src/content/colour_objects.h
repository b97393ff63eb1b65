// The two object-table services the colour checks use: storing a value as a new indirect
// object of the document, and finding the cross-reference entry of a reference (for the
// per-pass validation stamps).
#pragma once

#include "core/values.h"
#include "core/xref.h"

namespace varnel {

struct PDFDOC;

// Stores a copy of value as a new object (new_object_number, generation 0) and returns a
// reference to it.
Value add_new_object(PDFDOC& doc, const PDFVALUE& value);

// The entry that the reference names in its document's cross-reference data (find_xref_entry:
// nothing is loaded), or null.
XREFENTRY* find_ref_entry(const PDFVALUE& ref);

} // namespace varnel

// The object-table services the colour checks use: storing a value as a new indirect object
// of the document (core/object_load.h), and finding the cross-reference entry of a reference (for
// the per-pass validation stamps).
#pragma once

#include "core/object_load.h"
#include "core/values.h"
#include "core/xref.h"

namespace varnel {

struct PDFDOC;

// The entry that the reference names in its document's cross-reference data (find_xref_entry:
// nothing is loaded), or null.
XREFENTRY* find_ref_entry(const PDFVALUE& ref);

} // namespace varnel

// The table check of the structure tree walk: rows of equal width, data cells related to
// headers, header cells scoped or referenced.
#pragma once

#include "core/values.h"

namespace varnel {

struct PDFDOC;

// Checks one Table element (accessibility, PDF/UA-1 and PDF/UA-2 targets).
void check_table(PDFDOC& doc, const PDFVALUE& table);

} // namespace varnel

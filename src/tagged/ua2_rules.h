// The PDF/UA-2 rules on annotations and structure elements.
#pragma once

#include "core/values.h"

namespace varnel {

struct PDFDOC;

// PDF/UA-2: alternate text of an element whose type needs it (Figure, Formula, Annot).
void check_ua2_element_alt(PDFDOC& doc, const PDFVALUE& element);

} // namespace varnel

// The PDF/UA-2 rules on annotations and structure elements.
#pragma once

#include "core/values.h"
#include "tagged/page_structure.h"

namespace varnel {

struct PDFDOC;

// PDF/UA-2: alternate text of an element whose type needs it (Figure, Formula, Annot).
void check_ua2_element_alt(PDFDOC& doc, const PDFVALUE& element);
// PDF/UA-2: the rules on one annotation of a page (the page box, null for none, is not used).
void check_ua2_annotation(PDFDOC& doc, const PDFVALUE& annotation, const PAGEBOX* page_box);

} // namespace varnel

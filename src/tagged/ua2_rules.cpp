#include "tagged/ua2_rules.h"

#include "pdfa/fix_gate.h"

namespace varnel {

// The PDF/UA-2 element rules are not in the library yet.
void check_ua2_element_alt(PDFDOC& doc, const PDFVALUE&) {
  log_not_checked(doc, "PDF/UA-2 structure element rules");
}

// The PDF/UA-2 annotation rules are not in the library yet.
void check_ua2_annotation(PDFDOC& doc, const PDFVALUE&, const PAGEBOX*) {
  log_not_checked(doc, "PDF/UA-2 annotation rules");
}

} // namespace varnel

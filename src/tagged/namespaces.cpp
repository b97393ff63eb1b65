#include "tagged/namespaces.h"

#include "core/dict.h"
#include "core/resolve.h"
#include "pdfa/fix_gate.h"
#include "tagged/struct_types.h"

namespace varnel {

// Namespace resolution is not in the library yet: an element with /NS counts by its own type
// among the PDF 2.0 types, else through the classic role map, and is announced as not checked.
int32_t resolve_ns_type(PDFDOC& doc, PDFVALUE& type, const PDFVALUE& element) {
  resolve_ref(type);
  if (type.type != PDF_NAME) return 0;
  if (dict_get(element, N_NS).type() == PDF_NULL) return resolve_role(doc, type);
  log_not_checked(doc, "PDF 2.0 structure namespaces");
  const int32_t c = classify_struct_type_v2(type);
  return c != 0 ? c : resolve_role(doc, type);
}

// The containment rules are not in the library yet.
void check_element_containment(PDFDOC& doc, const PDFVALUE&, const PDFVALUE&, int32_t, int32_t) {
  log_not_checked(doc, "PDF/UA-2 structure element rules");
}

} // namespace varnel

#include "tagged/namespaces.h"

#include <cstring>

#include "core/dict.h"
#include "core/object_load.h"
#include "core/resolve.h"
#include "core/value_access.h"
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

void add_namespace20(PDFDOC& doc, PDFVALUE& root) {
  Value ns, uri;
  new_dict_value(ns, 2);
  dict_put_name(ns, N_Type, N_Namespace);
  new_string_value(uri, kNamespacePdf20, int32_t(std::strlen(kNamespacePdf20)));
  dict_put(ns, N_NS, uri);
  Value ref = add_new_object(doc, ns);
  Value old = dict_get(root, N_Namespaces);
  resolve_ref(old);
  const int32_t n = old.type() == PDF_ARRAY ? value_length(old) : 0;
  Value list;
  PDFARRAY* a = new_array_value(list, n + 1);
  copy_value(a->elems[0], ref);
  for (int32_t i = 0; i < n; ++i)
    copy_value(a->elems[i + 1], array_get(old, i));
  dict_put(root, N_Namespaces, list);
}

} // namespace varnel

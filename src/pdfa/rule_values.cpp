/*
 * Turns loosely typed values into plain answers, where a wrong type yields -1 or false.
 */
#include "pdfa/rule_values.h"

#include "core/resolve.h"
#include "core/value_access.h"

namespace varnel {

// The entry itself is not resolved, so a reference counts as present even if its target is null.
bool has_key(const PDFVALUE& dict, BUILTIN_NAME key) {
  return dict_get(dict, key).type() != PDF_NULL;
}

int32_t name_of(const PDFVALUE& v) {
  Value copy(v);
  return resolve_ref(copy) == PDF_NAME ? name_id(copy) : -1;
}

int32_t entry_name(const PDFVALUE& dict, BUILTIN_NAME key) { return name_of(dict_get(dict, key)); }

bool entry_number(const PDFVALUE& dict, BUILTIN_NAME key, double& out) {
  Value v = dict_get(dict, key);
  switch (resolve_ref(v)) {
  case PDF_INTEGER:
  case PDF_INTEGER2:
  case PDF_REAL:
    out = value_to_number(v);
    return true;
  default:
    // out keeps its earlier value here, so test the result before using it.
    return false;
  }
}

const char* name_text_of(const PDFVALUE& v) {
  Value copy(v);
  return name_text(&copy.get());
}

bool is_true(const PDFVALUE& v) {
  Value copy(v);
  return resolve_ref(copy) == PDF_BOOLEAN && value_bool(copy);
}

} // namespace varnel

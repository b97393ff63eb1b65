#include "content/colour_objects.h"

#include "core/document.h"
#include "core/object_load.h"

namespace varnel {

Value add_new_object(PDFDOC& doc, const PDFVALUE& value) {
  // A document built in memory has no numbers handed out yet: they start at 1.
  if (doc.next_object_number < 1)
    doc.next_object_number = doc.object_count > 0 ? doc.object_count : 1;
  int32_t num = 0;
  XREFENTRY* e = new_object_number(doc, num);
  assign_value(e->value, value);
  return Value::adopt(ref_value(num, 0, &doc));
}

XREFENTRY* find_ref_entry(const PDFVALUE& ref) {
  if (ref.type != PDF_REF || !ref.u.ref.doc) return nullptr;
  return find_xref_entry(*ref.u.ref.doc, ref.u.ref.num, ref.u.ref.gen);
}

} // namespace varnel

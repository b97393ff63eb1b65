#include "content/colour_objects.h"

#include "core/document.h"

namespace varnel {

namespace {
constexpr int32_t kNewObjectBlock = 64;
}

Value add_new_object(PDFDOC& doc, const PDFVALUE& value) {
  if (doc.next_object_number < 1)
    doc.next_object_number = doc.object_count > 0 ? doc.object_count : 1;
  if (!doc.alloc_section) {
    XREFSECTION* s = xref_section_new(doc.next_object_number, kNewObjectBlock);
    for (int32_t i = 0; i < s->count; ++i)
      s->entries[i].generation = kFreeGeneration;
    xref_chain_append(doc.xref, s);
    doc.alloc_section = s;
  }
  XREFSECTION* s = doc.alloc_section;
  const int32_t num = doc.next_object_number++;
  XREFENTRY& e = s->entries[num - s->first];
  e.generation = 0;
  assign_value(e.value, value);
  if (doc.next_object_number - s->first >= s->count) doc.alloc_section = nullptr;
  return Value::adopt(ref_value(num, 0, &doc));
}

XREFENTRY* find_ref_entry(const PDFVALUE& ref) {
  if (ref.type != PDF_REF || !ref.u.ref.doc) return nullptr;
  const int32_t num = ref.u.ref.num;
  for (XREFSECTION* s = ref.u.ref.doc->xref; s; s = s->next) {
    if (num < s->first || num - s->first >= s->count) continue;
    XREFENTRY& e = s->entries[num - s->first];
    if (e.generation == ref.u.ref.gen) return &e;
  }
  return nullptr;
}

} // namespace varnel

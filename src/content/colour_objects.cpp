/*
 * Finds a reference's cross-reference entry in the reference's own document, or null for anything
 * else.
 */
#include "content/colour_objects.h"

#include "core/document.h"
#include "core/object_load.h"

namespace varnel {

XREFENTRY* find_ref_entry(const PDFVALUE& ref) {
  if (ref.type != PDF_REF || !ref.u.ref.doc) return nullptr;
  return find_xref_entry(*ref.u.ref.doc, ref.u.ref.num, ref.u.ref.gen);
}

} // namespace varnel

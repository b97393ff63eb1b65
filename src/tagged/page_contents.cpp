#include "tagged/page_contents.h"

#include "core/dict.h"
#include "core/document.h"
#include "core/document_ops.h"
#include "core/errors.h"
#include "core/names.h"
#include "core/resolve.h"
#include "core/value_access.h"
#include "tagged/content_rewriter.h"

namespace varnel {

void tag_annotations(PDFDOC&, const PDFVALUE& page_in, TAGPAGESTATE* state) {
  if (state) throw_undefined(); // tagging lands with the tagging pass
  Value page(page_in);
  if (resolve_ref(page) != PDF_DICT) return;
  Value annots = dict_get(page, N_Annots);
  if (resolve_ref(annots) != PDF_ARRAY) return;
  const int32_t n = value_length(annots);
  for (int32_t i = 0; i < n; ++i) {
    Value annot = array_get(annots, i);
    if (resolve_ref(annot) != PDF_DICT) continue;
    if (dict_get(annot, N_Subtype).type() == PDF_NULL) continue;
    dict_remove(annot, N_StructParent);
  }
}

void tag_page_contents(PDFDOC& doc, const PDFVALUE& page_in, TAGPAGESTATE* state) {
  if (state) throw_undefined();
  Value page(page_in);
  if (resolve_ref(page) != PDF_DICT) return;
  Value resources = get_inherited_attr(page, builtin_name(N_Resources));
  assign_value(doc.inherited_resources, resources);
  Value saved_resources(doc.current_resources), saved_owner(doc.resource_owner);
  assign_value(doc.current_resources, resources);
  assign_value(doc.resource_owner, page);
  ++doc.scope_depth;
  CONTENTREWRITER rw;
  init_rewriter(rw, doc, state);
  auto restore = [&] {
    free_rewriter(rw);
    assign_value(doc.current_resources, saved_resources);
    assign_value(doc.resource_owner, saved_owner);
    --doc.scope_depth;
  };
  try {
    Value contents = dict_get(page, N_Contents);
    resolve_ref(contents);
    if (contents.type() == PDF_ARRAY) {
      const int32_t n = value_length(contents);
      for (int32_t i = 0; i < n; ++i)
        rewrite_stream(rw, array_get(contents, i));
    } else {
      rewrite_stream(rw, contents);
    }
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

} // namespace varnel

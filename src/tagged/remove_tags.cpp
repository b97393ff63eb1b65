// RemoveTags: the structure tree, the keys that point into it and the marked content that ties
// content to it (and marks artifacts) go; the document is then untagged.
#include "core/dict.h"
#include "core/document.h"
#include "core/document_ops.h"
#include "core/host_callbacks.h"
#include "core/names.h"
#include "core/page_walk.h"
#include "core/resolve.h"
#include "core/value_access.h"
#include "tagged/page_contents.h"
#include "tagged/tagging.h"

namespace varnel {

void untag_document(PDFDOC& doc) {
  // /MarkInfo keeps its other entries (/Suspects, say); emptied, it goes.
  Value mark_info = dict_get(doc.catalog, N_MarkInfo);
  if (resolve_ref(mark_info) == PDF_DICT) {
    dict_remove(mark_info, N_Marked);
    if (value_length(mark_info) == 0) dict_remove(doc.catalog, N_MarkInfo);
  }
  // The tree's objects are then unreachable and not written.
  dict_remove(doc.catalog, N_StructTreeRoot);

  for_each_page_with_progress(doc, [&](Value& page) {
    dict_remove(page, N_StructParents);
    tag_annotations(doc, page, nullptr);
    tag_page_contents(doc, page, nullptr);
  });
  // A later pass of the same operation does not remove them again.
  doc.options.remove_tags = 0;
}

} // namespace varnel

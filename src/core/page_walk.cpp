/*
 * Keeps one running progress figure across successive page walks, with pages_done as the base to
 * which each walk adds its page index.
 */
#include "core/page_walk.h"

#include "core/document.h"
#include "core/document_ops.h"
#include "core/host_callbacks.h"
#include "core/resolve.h"

namespace varnel {

void begin_page_walk(PDFDOC& doc) {
  // With 10 pages, done 10 and total 10, a second walk raises the total to 20.
  if (doc.pages_done >= doc.progress_total) doc.progress_total += doc.page_count;
}

void end_page_walk(PDFDOC& doc) {
  doc.loc.page = -1;
  release_value(doc.inherited_resources);
  doc.inherited_resources = int_value(0);
  doc.pages_done += doc.page_count;
}

void for_each_page_with_progress(PDFDOC& doc, const std::function<void(Value& page)>& fn,
                                 const std::function<void(int32_t index)>& not_dictionary) {
  begin_page_walk(doc);
  for (int32_t i = 0; i < doc.page_count; ++i) {
    doc.loc.page = i;
    doc.loc.element = -1;
    doc.loc.element_kind = -1;
    Value page = get_page(doc, i);
    resolve_ref(page);
    // pages_done stays fixed during the walk: in that second walk, index 3 reports 13 of 20.
    host_callbacks().on_progress(doc.pages_done + i, doc.progress_total);
    if (page.type() == PDF_DICT)
      fn(page);
    else if (not_dictionary)
      not_dictionary(i);
  }
  end_page_walk(doc);
}

} // namespace varnel

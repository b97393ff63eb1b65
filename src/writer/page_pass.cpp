#include "writer/page_pass.h"

#include <set>
#include <vector>

#include "content/interpreter.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/document_ops.h"
#include "core/errors.h"
#include "core/names.h"
#include "core/resolve.h"
#include "core/value_access.h"
#include "image/image_draws.h"
#include "pdfa/annotations.h"
#include "pdfa/check_services.h"
#include "pdfa/fix_gate.h"

namespace varnel {

namespace {

// What a page's content run depends on: the bodies of its content streams and of its
// resources (the pass changes nothing that would give another page the same ones).
std::vector<const void*> run_identity(const Value& page, const Value& resources) {
  std::vector<const void*> id;
  Value res(resources);
  resolve_ref_or_null(res);
  id.push_back(res.type() == PDF_DICT ? static_cast<const void*>(res->u.dict) : nullptr);
  Value contents = dict_get(page, N_Contents);
  resolve_ref_or_null(contents);
  if (contents.type() == PDF_ARRAY) {
    for (int32_t k = 0; k < contents->u.array->length; ++k) {
      Value element(contents->u.array->elems[k]);
      resolve_ref_or_null(element);
      id.push_back(element.type() == PDF_DICT ? element->u.dict : nullptr);
    }
  } else if (contents.type() == PDF_DICT) {
    id.push_back(contents->u.dict);
  }
  return id;
}

void run_annotation_appearances(PDFDOC& doc, const Value& page) {
  Value annots = dict_get(page, N_Annots);
  resolve_ref_or_null(annots);
  if (annots.type() != PDF_ARRAY) return;
  for (int32_t k = 0; k < annots->u.array->length; ++k) {
    Value annotation(annots->u.array->elems[k]);
    resolve_ref_or_null(annotation);
    if (annotation.type() == PDF_DICT) check_appearance_streams(doc, annotation);
  }
}

} // namespace

void prepass_pages(PDFDOC& doc) {
  doc.images_drawn = 0;
  doc.targets.no_transparency = doc.options.max_version <= 3 ? 1 : 0;
  // Pages whose content and resources an earlier page of this pass ran already (content
  // shared by many pages) are not run again: the run would find and change nothing more.
  std::set<std::vector<const void*>> runs;
  for (int32_t i = 0;; ++i) {
    doc.loc.page = i;
    Value page = get_page(doc, i);
    resolve_ref(page);
    if (page.type() != PDF_DICT) break;
    ++doc.pass_stamp;
    Value resources = get_inherited_attr(page, builtin_name(N_Resources));
    Value own = dict_get(page, N_Resources);
    if (!values_equal(resources, own)) log_info(doc.log, "!!! Page %d Resources Inherited !!!", i);
    if (!runs.insert(run_identity(page, resources)).second) continue;
    // Damaged content (the page's, or that of a form its resources list) ends that page's run
    // only, and so does content beyond the operation's decode budget: the page is written as it
    // is.
    try {
      Value checked(resources);
      check_resources(doc, checked);
      interpret_page(doc, page, i);
      // Under SubsetFonts the codes that annotation appearances show count as used too: a
      // font they share with the page is converted and cut for both.
      if (doc.options.subset_fonts) run_annotation_appearances(doc, page);
    } catch (const VarnelError& err) {
      drop_stack_leftovers(doc);
      log_warning(doc.log, "Page %d: content not interpreted (%s)", i, return_code_name(err.code));
    }
  }
  // Every draw is known now: each image is optimised once, for its largest draw.
  optimize_drawn_images(doc);
  release_value(doc.inherited_resources);
  doc.inherited_resources = int_value(0);
  doc.targets.no_transparency = 0;
  doc.loc.page = -1;
}

} // namespace varnel

#include "writer/page_pass.h"

#include "content/interpreter.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/document_ops.h"
#include "core/errors.h"
#include "core/names.h"
#include "core/resolve.h"
#include "core/value_access.h"
#include "image/image_draws.h"
#include "pdfa/check_services.h"
#include "pdfa/fix_gate.h"

namespace varnel {

void prepass_pages(PDFDOC& doc) {
  doc.images_drawn = 0;
  doc.targets.no_transparency = doc.options.max_version <= 3 ? 1 : 0;
  for (int32_t i = 0;; ++i) {
    doc.loc.page = i;
    Value page = get_page(doc, i);
    resolve_ref(page);
    if (page.type() != PDF_DICT) break;
    ++doc.pass_stamp;
    Value resources = get_inherited_attr(page, builtin_name(N_Resources));
    Value own = dict_get(page, N_Resources);
    if (!values_equal(resources, own)) log_info(doc.log, "!!! Page %d Resources Inherited !!!", i);
    Value checked(resources);
    check_resources(doc, checked);
    // Damaged content ends that page's run only: the page is written as it is.
    try {
      interpret_page(doc, page, i);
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

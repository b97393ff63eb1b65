#include "tagged/tagging.h"

#include "core/check_msg.h"
#include "core/checked.h"
#include "core/debug.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/host_callbacks.h"
#include "core/names.h"
#include "core/resolve.h"
#include "core/value_text.h"
#include "pdfa/fix_gate.h"

namespace varnel {

// The structure-tree checks and the tagging pass are not in the library yet. Until they are,
// the document is left untagged as it is, marked content is tracked on the stack, and the
// structure checks find nothing.
void autotag_document(PDFDOC& doc) {
  log_not_checked(doc, "automatic tagging (ReTag)");
  // The host's page-structure source is told that tagging has ended.
  host_callbacks().get_page_structure(-1, nullptr);
}

void check_tags(PDFDOC& doc) { log_not_checked(doc, "structure tags"); }

void check_content_tagged(PDFDOC&, const char*) {}

void check_marked_content(PDFDOC& doc, const PDFVALUE& tag, const PDFVALUE& properties) {
  TAGSTATE& t = doc.tags;
  int32_t mcid = -1; // inherits the enclosing entry's
  if (tag.type == PDF_NAME && tag.u.name == builtin_name(N_Artifact)) {
    mcid = -2;
  } else {
    Value id = dict_get(properties, builtin_name(N_MCID));
    resolve_ref(id.get());
    if (id.type() == PDF_INTEGER) mcid = clamp_i32(id->u.i);
  }
  MCSTACKENTRY& e = dynarray_grow_mcstack(t.mcstack, t.mc_depth);
  assign_value(e.tag, tag);
  assign_value(e.properties, properties);
  e.mcid = mcid;
  ++t.mc_depth;
  doc.loc.depth += 1; // lowered again at EMC
  next_content_element(doc.loc, kElementContainer);
}

void check_figure_alt(PDFDOC&, const char*) {}

void dump_marked_content(PDFDOC& doc) {
  const TAGSTATE& t = doc.tags;
  for (int32_t i = 0; i < t.mc_depth; ++i)
    debug_print("%%[[ %s\n", value_to_text(t.mcstack.ptr[i].tag));
  debug_print("%%]]\n");
}

void lookup_struct_parents(PDFDOC& doc, PDFVALUE& owner) {
  release_value(owner);
  release_value(doc.tags.mcid_table);
}

} // namespace varnel

#include "pdfa/check_services.h"

#include "content/colorspace_check.h"
#include "content/interpreter.h"
#include "content/output_intent.h"
#include "core/builtin_names.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/document_ops.h"
#include "core/host_callbacks.h"
#include "core/names.h"
#include "core/resolve.h"
#include "core/value_access.h"
#include "fonts/font_services.h"
#include "image/image_draws.h"
#include "pdfa/fix_gate.h"
#include "tagged/tagging.h"

namespace varnel {

// Most rule passes are not in the library yet. Until they land, each one that a check meets
// logs "not checked yet: ..." once per document and finds nothing, and the rules that content
// calls release the values they are given.
namespace {

constexpr const char* kDocumentRules = "document rules (trailer, catalog, version)";
constexpr const char* kPageRules = "page rules (boxes, page dictionary, annotations, actions)";
constexpr const char* kEmbeddedFiles = "embedded and associated files";

} // namespace

void check_trailer(PDFDOC& doc) { log_not_checked(doc, kDocumentRules); }
void check_catalog(PDFDOC& doc) { log_not_checked(doc, kDocumentRules); }
void check_pdf_2_0_rules(PDFDOC& doc) { log_not_checked(doc, kDocumentRules); }
void check_accessibility(PDFDOC& doc) { log_not_checked(doc, kDocumentRules); }
void check_all_objects(PDFDOC& doc, int32_t) { log_not_checked(doc, "object and stream rules"); }
void check_acroform(PDFDOC& doc) { log_not_checked(doc, "interactive forms and signatures"); }
void check_embedded_files(PDFDOC& doc) { log_not_checked(doc, kEmbeddedFiles); }
void report_unassociated_files(PDFDOC& doc) { log_not_checked(doc, kEmbeddedFiles); }

namespace {

// PDF/A-4: a page's own output intents are in force while it runs, else the document's.
void set_page_output_intent(PDFDOC& doc, PDFVALUE& page) {
  COLORUSE& c = doc.color;
  if (dict_get(page, N_OutputIntents).type() != PDF_NULL) {
    check_output_intent_array(doc, page);
    return;
  }
  assign_value(c.intent_profile, c.doc_intent_profile);
  c.intent_components = c.doc_intent_components;
}

} // namespace

// The page walk as far as it is built: the progress of the pass, under PDF/A-4 each page's
// output intents and group colour space, and each page's resources and content through the
// interpreter, where the colour, image and content checks run.
void check_pages(PDFDOC& doc) {
  log_not_checked(doc, kPageRules);
  if (doc.pages_done >= doc.progress_total) doc.progress_total += doc.page_count;
  for (int32_t p = 0;; ++p) {
    doc.scope_depth = 0;
    doc.loc.page = p;
    Value page = get_page(doc, p);
    resolve_ref(page);
    if (page.type() != PDF_DICT) break;
    host_callbacks().on_progress(doc.pages_done + p, doc.progress_total);
    const bool pdfa4 = doc.targets.pdfa4;
    if (pdfa4) set_page_output_intent(doc, page);
    ++doc.pass_stamp;
    const int32_t group_depth = doc.color.group_count;
    if (pdfa4) {
      Value owner(page);
      push_group_colorspace(doc, owner);
    }
    Value resources = get_inherited_attr(page, builtin_name(N_Resources));
    check_resources(doc, resources);
    // Tagged targets: the page's ParentTree entry resolves the MCIDs of its content.
    if (doc.targets.tagged) {
      Value owner(page);
      lookup_struct_parents(doc, owner);
    }
    interpret_page(doc, page, p);
    release_value(doc.tags.mcid_table);
    doc.loc.element = -1;
    doc.loc.element_kind = -1;
    if (pdfa4) pop_group_colorspaces(doc, group_depth);
  }
  // Every draw is known now: each image is optimised once, for its largest draw (the reruns
  // find them done).
  optimize_drawn_images(doc);
  assign_value(doc.inherited_resources, int_value(0));
  doc.pages_done += doc.page_count;
  doc.loc.page = -1;
}

void check_form(PDFDOC&, PDFVALUE& form) { release_value(form); }
void check_form_content(PDFDOC&, PDFVALUE& form) { release_value(form); }
void check_annotations(PDFDOC&, PDFVALUE& page) { release_value(page); }
// Until the resource rules come: outside PDF/A, where the interpreter's Tf does not check the
// fonts, the fonts of a page's resources are checked once per pass.
void check_resources(PDFDOC& doc, PDFVALUE& resources_in) {
  Value resources = Value::adopt(resources_in);
  resources_in = PDFVALUE{};
  if (doc.targets.pdfa || resolve_ref(resources) != PDF_DICT) return;
  Value fonts = dict_get(resources, N_Font);
  if (resolve_ref(fonts) != PDF_DICT) return;
  const int32_t slots = dict_slot_count(fonts);
  for (int32_t i = 0; i < slots; ++i) {
    Value font = array_get(fonts, i);
    Value body(font);
    if (resolve_ref(body) != PDF_DICT || body->u.dict->pass_stamp == doc.pass_stamp) continue;
    body->u.dict->pass_stamp = doc.pass_stamp;
    set_msg_object(doc, font);
    check_font(doc, font, 0);
  }
  doc.loc.object = 0;
  doc.loc.generation = 0;
}
void check_extgstate(PDFDOC&, PDFVALUE& extgstate) { release_value(extgstate); }
// The dispatch by /Subtype until the resource rules come.
void check_font(PDFDOC& doc, PDFVALUE& font_in, int32_t flag) {
  Value font = Value::adopt(font_in);
  font_in = PDFVALUE{};
  const TARGETFLAGS& t = doc.targets;
  const bool any_rules = t.pdf20 || t.any_target;
  switch (name_id(dict_get(font, N_Subtype))) {
  case N_CIDFontType0:
    if (any_rules) check_font_program(doc, font, N_CIDSet, flag);
    break;
  case N_CIDFontType2:
    check_cidfonttype2(doc, font, flag);
    break;
  case N_Type1:
  case N_Type1C:
  case N_MMType1:
    if (any_rules) check_font_program(doc, font, N_CharSet, 0);
    break;
  case N_TrueType:
    check_truetype_font(doc, font);
    break;
  case N_Type0:
    check_type0_font(doc, font);
    break;
  case N_Type3:
    if (t.pdfa) check_type3_font(doc, font);
    break;
  default:
    break;
  }
}
void check_inline_image_filters(PDFDOC&, PDFVALUE& dict) { release_value(dict); }
void collect_af_entries(PDFDOC&, PDFVALUE& value) { release_value(value); }

} // namespace varnel

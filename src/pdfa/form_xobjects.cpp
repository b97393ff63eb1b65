#include "pdfa/form_xobjects.h"

#include "content/colorspace_check.h"
#include "content/form_runs.h"
#include "content/gstate.h"
#include "content/interpreter.h"
#include "core/debug.h"
#include "core/document.h"
#include "core/resolve.h"
#include "core/value_text.h"
#include "image/image_draws.h"
#include "pdfa/check_services.h"
#include "pdfa/fix_gate.h"
#include "pdfa/rule_values.h"
#include "tagged/tagging.h"

namespace varnel {

namespace {

// Codes of the form rules.
constexpr int32_t kMsgOpi = 36;                // /OPI of a form
constexpr int32_t kMsgReference = 37;          // a reference XObject (/Ref)
constexpr int32_t kMsgPostScript = 150;        // a PostScript form (/Subtype2 /PS, /PS)
constexpr int32_t kMsgTransparencyGroup = 169; // /Group where transparency is forbidden
constexpr int32_t kMsgFormSubtype = 392;       // /Subtype other than /Form

// The form's transparency group: its colour space checked and the page told where
// transparency is allowed; reported (X-1a, X-3) or removed (PDF/A-1) where it is not.
void check_form_group(PDFDOC& doc, PDFVALUE& form) {
  const TARGETFLAGS& t = doc.targets;
  if (!t.no_transparency) {
    Value cs = dict_get(dict_get(form, N_Group), N_CS);
    if (cs.type() != PDF_NULL) check_colorspace(doc, cs, CSROLE_FORM_GROUP);
    ++doc.checks.page_transparency;
  } else if (t.pdfx1a_or_x3) {
    report_check_msg(doc, kMsgError, kMsgTransparencyGroup);
  } else if (may_fix(doc, kMsgTransparencyGroup)) {
    dict_remove(form, N_Group);
  }
}

// What a form checked on its own changes in the document, put back after it (also when its
// content throws): resources and owner, nesting depth, group colour spaces, location and the
// graphics state of whatever content runs around it, its MCID table and marked content.
class FormScope {
public:
  FormScope(PDFDOC& doc, const PDFVALUE& form)
      : doc_(doc), groups_(doc.color.group_count), marked_depth_(marked_content_depth(doc)),
        loc_(doc.loc), mcid_(doc.tags.mcid_table), state_(doc),
        resources_(doc, dict_get(form, N_Resources), form) {}
  ~FormScope() {
    if (doc_.targets.pdfa4) pop_group_colorspaces(doc_, groups_);
    restore_marked_content_depth(doc_, marked_depth_);
    assign_value(doc_.tags.mcid_table, mcid_);
    doc_.loc = loc_;
  }
  FormScope(const FormScope&) = delete;
  FormScope& operator=(const FormScope&) = delete;

private:
  PDFDOC& doc_;
  int32_t groups_, marked_depth_;
  CHECKLOC loc_;
  Value mcid_;
  GStateScope state_;
  ResourceScope resources_;
};

} // namespace

void check_form(PDFDOC& doc, PDFVALUE& form_in) {
  Value form = Value::adopt(form_in);
  form_in = PDFVALUE{};
  if (debug_bit(0x10)) debug_print("check_form: %s\n", value_to_text(form));
  if (resolve_ref(form) != PDF_DICT) return;
  const TARGETFLAGS& t = doc.targets;
  dict_remove(form, N_Name);
  if (entry_name(form, N_Subtype) != N_Form) {
    report_check_msg(doc, kMsgFixable, kMsgFormSubtype);
    dict_put_name(form, N_Subtype, N_Form);
  }
  if (t.pdf20 && has_key(form, N_OPI) && may_fix(doc, kMsgOpi)) dict_remove(form, N_OPI);
  if (t.pdfa_e_or_x) {
    if (has_key(form, N_OPI) && may_fix(doc, kMsgOpi)) dict_remove(form, N_OPI);
    // PDF/X-5g and -5pg are the standards made for reference XObjects.
    if (!t.pdfx5g && !t.pdfx5pg && has_key(form, N_Ref) && may_fix(doc, kMsgReference))
      dict_remove(form, N_Ref);
    if (entry_name(form, N_Subtype2) == N_PS || has_key(form, N_PS)) {
      if (!t.pdfa4) report_check_msg(doc, kMsgFixApplied, kMsgPostScript);
      dict_remove(form, N_Subtype2);
      dict_remove(form, N_PS);
    }
  }
  if (has_key(form, N_Group) && (t.pdfa_e_or_x || t.no_transparency)) check_form_group(doc, form);
  if (t.pdfa3) {
    Value copy(form);
    collect_af_entries(doc, copy);
  }
}

void check_form_content(PDFDOC& doc, PDFVALUE& form_in) {
  Value form = Value::adopt(form_in);
  form_in = PDFVALUE{};
  // Forms that list forms in their resources, or appearances drawing forms, end at the
  // interpreter's nesting limit like forms drawn from content.
  if (doc.scope_depth > kMaxContentNesting) return;
  {
    Value copy(form);
    check_form(doc, copy);
  }
  if (!value_is_stream(form)) resolve_ref(form);
  FormScope scope(doc, form);
  {
    Value resources = dict_get(form, N_Resources);
    check_resources(doc, resources);
  }
  if (doc.targets.pdfa4) {
    Value copy(form);
    push_group_colorspace(doc, copy);
  }
  doc.loc.element = kElementParked;
  if (doc.targets.tagged) {
    Value copy(form);
    lookup_struct_parents(doc, copy);
  }
  // The form starts from the default state; the states saved by the content around it stay.
  const int32_t saved_depth = doc.gstack_depth;
  reset_gstate(doc);
  doc.gstack_depth = doc.gstack_floor = saved_depth;
  if (value_is_stream(form)) {
    UnplacedDraws unplaced(doc.image_draws);
    run_resource_form(doc, form);
  }
  drop_stack_leftovers(doc);
}

void check_appearance_stream(PDFDOC& doc, PDFVALUE& stream_in) {
  Value stream = Value::adopt(stream_in);
  stream_in = PDFVALUE{};
  Value copy(stream);
  check_form_content(doc, copy);
}

} // namespace varnel

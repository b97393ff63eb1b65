/*
 * Draws XObjects and runs the nested content they bring. do_xobject finds the object through
 * lookup_resource and sends forms to run_form_xobject and images to check_image_use. Forms, tiling
 * patterns and glyph procedures follow one path: test the nesting limit, switch resources and
 * marked-content state, save the graphics state, interpret the stream, then drop what it left on
 * the operand stack. The saved state is put back by destructors, so an error thrown inside the
 * content restores it too.
 */
#include "content/xobjects.h"

#include "content/color_ops.h"
#include "content/colorspace_check.h"
#include "content/form_runs.h"
#include "content/gstate.h"
#include "content/interpreter.h"
#include "content/resources.h"
#include "core/checked.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/names.h"
#include "core/opstack.h"
#include "core/resolve.h"
#include "core/value_access.h"
#include "pdfa/check_services.h"
#include "tagged/tagging.h"

namespace varnel {

namespace {

// The form's /Matrix when it is an array of six numbers.
bool form_matrix(const PDFVALUE& form, double m[6]) {
  Value matrix = dict_get(form, N_Matrix);
  resolve_ref(matrix);
  // A missing /Matrix fails here as well, and the caller then leaves the CTM alone.
  if (matrix.type() != PDF_ARRAY || value_length(matrix) != 6) return false;
  for (int i = 0; i < 6; ++i) {
    Value e = array_get(matrix, i);
    resolve_ref(e);
    // Some elements of m may already be written when this fails, so m is usable only after a true
    // result.
    if (e.type() != PDF_INTEGER && e.type() != PDF_INTEGER2 && e.type() != PDF_REAL) return false;
    m[i] = value_to_number(e);
  }
  return true;
}

// Puts back the interpreter's resources, owner, MCID table, marked-content depth and nesting
// depth.
class ContentScope {
public:
  ContentScope(PDFDOC& doc, const PDFVALUE& resources, const PDFVALUE& owner)
      : doc_(doc), mcid_(doc.tags.mcid_table), marked_depth_(marked_content_depth(doc)),
        resources_(doc, resources, owner) {}
  ~ContentScope() {
    // Marked content left open inside the form, pattern or glyph procedure ends with it.
    restore_marked_content_depth(doc_, marked_depth_);
    // The destructor body runs before resources_ is destroyed, so the depth and the table are put
    // back while the inner resource scope still exists.
    assign_value(doc_.tags.mcid_table, mcid_);
  }
  ContentScope(const ContentScope&) = delete;
  ContentScope& operator=(const ContentScope&) = delete;
  // The table of the enclosing content, which a form without one of its own goes on using.
  const Value& saved_mcid() const { return mcid_; }

private:
  PDFDOC& doc_;
  Value mcid_;
  int32_t marked_depth_;
  // Members are set up in the order declared: the outer MCID table and depth are recorded before
  // this one is constructed.
  ResourceScope resources_;
};

} // namespace

void do_xobject(PDFDOC& doc) {
  lookup_resource(doc, N_XObject);
  Value subtype = dict_get(opstack_operand(1), N_Subtype);
  resolve_ref(subtype);
  // An XObject whose /Subtype is no name gives -1, which matches no case and draws nothing.
  switch (subtype.type() == PDF_NAME ? name_id(subtype) : -1) {
  case N_Form:
    note_run_dependent(doc);
    next_content_element(doc.loc, kElementForm);
    ++doc.loc.depth;
    try {
      run_form_xobject(doc);
    } catch (...) {
      // The depth must fall on the error path too, or later elements would be located one level
      // too deep.
      --doc.loc.depth;
      throw;
    }
    --doc.loc.depth;
    break;
  case N_Image:
    next_content_element(doc.loc, kElementImage);
    if (doc.targets.access || doc.targets.pdfua1 || doc.targets.pdfua2)
      check_figure_alt(doc, "Image");
    ++doc.images_drawn;
    check_image_use(doc);
    break;
  case N_PS:
    if (doc.targets.pdfa && !doc.targets.pdfa4) report_check_msg(doc, kMsgError, 149);
    break;
  default:
    break;
  }
  // Empties the whole stack, not just the XObject: a form has popped itself by now, while an image
  // is still there.
  opstack_pop(opp);
}

void run_form_xobject(PDFDOC& doc) {
  Value form;
  opstack_pop_into(form.get());
  // The form is popped before this test, so a skipped form still uses up its operand. Content at
  // exactly the limit still runs.
  if (doc.scope_depth > kMaxContentNesting) return;
  {
    Value copy(form);
    check_form(doc, copy);
  }
  Value resources = dict_get(form, N_Resources);
  ContentScope scope(doc, resources, form);
  // Remembered before a group is pushed, so both the normal and the error exit can go back to this
  // count.
  const int32_t groups = doc.color.group_count;
  if (doc.targets.pdfa4) {
    Value copy(form);
    push_group_colorspace(doc, copy);
  }
  {
    Value copy(form);
    lookup_struct_parents(doc, copy);
    if (doc.tags.mcid_table.type == PDF_NULL) assign_value(doc.tags.mcid_table, scope.saved_mcid());
  }
  try {
    GStateScope state(doc);
    double m[6];
    // Applied inside the state scope, so the form's matrix ends with the form.
    if (form_matrix(form, m)) concat_ctm(doc.gstate, m);
    if (!take_resource_form_run(doc, form)) {
      Value stream(form);
      interpret_content(doc, stream);
    }
  } catch (...) {
    if (doc.targets.pdfa4) pop_group_colorspaces(doc, groups);
    throw;
  }
  drop_stack_leftovers(doc);
  if (doc.targets.pdfa4) pop_group_colorspaces(doc, groups);
}

namespace {

// Location and roles put back after content whose elements are not counted.
class ParkedScope {
public:
  ParkedScope(PDFDOC& doc, COLORROLE add_roles)
      : doc_(doc), loc_(doc.loc), roles_(doc.color.content_roles) {
    // Roles are added to those already in force; with 0 nothing is added, but changes made by the
    // content are still undone at the end.
    doc.color.content_roles |= add_roles;
    doc.loc.element = kElementParked;
  }
  ~ParkedScope() {
    doc_.color.content_roles = roles_;
    doc_.loc = loc_;
  }
  ParkedScope(const ParkedScope&) = delete;
  ParkedScope& operator=(const ParkedScope&) = delete;

private:
  PDFDOC& doc_;
  CHECKLOC loc_;
  COLORROLE roles_;
};

} // namespace

void run_tiling_pattern(PDFDOC& doc, PDFVALUE& pattern_in) {
  Value pattern = Value::adopt(pattern_in);
  // The value now belongs to the local handle. Emptying the caller's keeps it from being released
  // twice.
  pattern_in = PDFVALUE{};
  resolve_ref(pattern);
  if (!value_is_stream(pattern)) return;
  int32_t paint_type;
  // Only coloured patterns (paint type 1) go on; a missing or different type is passed over.
  if (!value_as_int(dict_get(pattern, N_PaintType), paint_type) || paint_type != 1) return;
  PDFDICT* body = pattern->u.dict;
  if (body->pass_stamp == doc.pass_stamp) return;
  // Runs once per pass: a later draw of a form painting with it would not run it again.
  note_run_dependent(doc);
  // A chain of distinct patterns ends at the nesting limit, like forms.
  if (doc.scope_depth > kMaxContentNesting) return;
  // Stamped before the content runs, so a pattern that paints with itself stops at the test above.
  // Stamped after the nesting test, so one skipped for depth can still run from a shallower place
  // in the same pass.
  body->pass_stamp = doc.pass_stamp;
  Value resources = dict_get(pattern, N_Resources);
  {
    Value copy(resources);
    check_resources(doc, copy);
  }
  {
    ContentScope scope(doc, resources, pattern);
    ParkedScope parked(doc, CSROLE_PATTERN);
    // Marked content in the pattern must not be matched against the page's MCID table; the scope
    // puts that table back.
    release_value(doc.tags.mcid_table);
    GStateScope state(doc);
    Value stream(pattern);
    interpret_content(doc, stream);
  }
  drop_stack_leftovers(doc);
}

void run_glyph_procedure(PDFDOC& doc, PDFVALUE& procedure_in, const PDFVALUE& resources) {
  Value procedure = Value::adopt(procedure_in);
  procedure_in = PDFVALUE{};
  note_run_dependent(doc);
  if (doc.scope_depth > kMaxContentNesting) return;
  {
    ContentScope scope(doc, resources, doc.resource_owner);
    ParkedScope parked(doc, 0);
    GStateScope state(doc);
    interpret_content(doc, procedure);
  }
  drop_stack_leftovers(doc);
}

namespace {
IMAGE_DRAW_OBSERVER g_image_observer = nullptr;
}

bool image_draw_observed() { return g_image_observer != nullptr; }

IMAGE_DRAW_OBSERVER set_image_draw_observer(IMAGE_DRAW_OBSERVER fn) {
  IMAGE_DRAW_OBSERVER old = g_image_observer;
  g_image_observer = fn;
  return old;
}

namespace {

// An image's /ColorSpace name that names no device space (inline abbreviations included) and no
// colour space of the resources: the image has no colour space a reader knows, and no repair
// can give it one.
void check_unknown_image_space(PDFDOC& doc, const PDFVALUE& cs) {
  // The lookup has already replaced every name it found, so a name still here is a device space,
  // an alias to one, or unknown.
  if (cs.type != PDF_NAME) return;
  switch (name_id(cs)) {
  case N_DeviceGray:
  case N_DeviceRGB:
  case N_DeviceCMYK:
  case N_G:
  case N_RGB:
  case N_CMYK:
    return;
  default: {
    Value name(cs);
    report_check_msg(doc, kMsgError, kMsgUnknownImageSpace, name_text(&name.get()));
  }
  }
}

} // namespace

void check_image_use(PDFDOC& doc) {
  doc.loc.element_kind = kElementImage;
  if (opp <= 0) throw_stackunderflow();
  Value image(opstack_operand(1));
  if (g_image_observer) g_image_observer(doc, image);
  {
    Value copy(image);
    check_image_xobject(doc, copy);
  }
  if (doc.targets.pdfa_e_or_x) {
    Value mask = dict_get(image, N_ImageMask);
    resolve_ref(mask);
    // An image mask has no colours of its own and is painted with the fill colour, so that is what
    // gets checked.
    if (values_equal(mask, bool_value(true))) {
      if (is_pattern_space(doc.gstate.fill)) {
        // A tiling pattern's content ends by emptying the stack: the image waits aside.
        opstack_pop(1);
        check_paint_color(doc, doc.gstate.fill, CSROLE_IMAGE);
        opstack_push(image);
      } else {
        check_paint_color(doc, doc.gstate.fill, CSROLE_IMAGE);
      }
    } else {
      Value space = dict_get(image, N_ColorSpace);
      // The space goes on top of the image so that lookup_resource can replace a name; an array
      // passes through unchanged. Popping the result uncovers the image again.
      opstack_push(space);
      lookup_resource(doc, N_ColorSpace);
      Value cs;
      opstack_pop_into(cs.get());
      check_unknown_image_space(doc, cs);
      check_colorspace(doc, cs, CSROLE_IMAGE);
    }
  }
  if (doc.targets.pdfa3) {
    Value copy(image);
    collect_af_entries(doc, copy);
  }
}

} // namespace varnel

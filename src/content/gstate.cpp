/*
 * Maintains the interpreter's current graphics state in doc.gstate and the saved states in
 * doc.gstack, where gstack_depth is the next free slot and gstack_floor the depth below which a
 * restore may not go. States hold counted references, so they are copied with copy_gstate and
 * given up with release_gstate. Saves and font changes also feed the form-run watch, through
 * note_state_saved and the own flags. GStateScope brackets nested content: it raises the floor on
 * entry and puts state, depth and floor back on exit.
 */
#include "content/gstate.h"

#include <cmath>

#include "content/form_runs.h"
#include "content/interpreter.h"
#include "content/resources.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/names.h"
#include "core/opstack.h"
#include "core/value_access.h"
#include "pdfa/check_services.h"
#include "pdfa/fix_gate.h"

namespace varnel {

void identity_matrix(double m[6]) {
  m[0] = 1;
  m[1] = 0;
  m[2] = 0;
  m[3] = 1;
  m[4] = 0;
  m[5] = 0;
}

namespace {
void identity(double m[6]) { identity_matrix(m); }
void copy_color(COLORSTATE& dst, const COLORSTATE& src) {
  assign_value(dst.colorspace, src.colorspace);
  assign_value(dst.pattern, src.pattern);
  dst.overprint = src.overprint;
}
} // namespace

// Leaves the font alone; reset_gstate releases that itself. The identity text_space_matrix amounts
// to a font size of 1.
void reset_text_state(GSTATE& gs) {
  identity(gs.text_line_matrix);
  identity(gs.text_matrix);
  identity(gs.text_space_matrix);
  gs.leading = 0;
  gs.char_spacing = 0;
  gs.rise = 0;
  gs.word_spacing = 0;
  gs.horizontal_scaling = 1.0;
  gs.render_mode = 0;
}

void release_color(COLORSTATE& c) {
  release_value(c.colorspace);
  release_value(c.pattern);
}

void copy_gstate(GSTATE& dst, const GSTATE& src) {
  if (&dst == &src) return;
  copy_color(dst.fill, src.fill);
  copy_color(dst.stroke, src.stroke);
  for (int i = 0; i < 6; ++i) {
    dst.ctm[i] = src.ctm[i];
    dst.text_line_matrix[i] = src.text_line_matrix[i];
    dst.text_matrix[i] = src.text_matrix[i];
    dst.text_space_matrix[i] = src.text_space_matrix[i];
  }
  dst.inv_ctm_det = src.inv_ctm_det;
  assign_value(dst.font, src.font);
  assign_value(dst.extgstate, src.extgstate);
  dst.line_width = src.line_width;
  dst.opm = src.opm;
  dst.leading = src.leading;
  dst.char_spacing = src.char_spacing;
  dst.rise = src.rise;
  dst.word_spacing = src.word_spacing;
  dst.horizontal_scaling = src.horizontal_scaling;
  dst.render_mode = src.render_mode;
  dst.clip_id = src.clip_id;
  dst.path_open = src.path_open;
  // The flags travel with the state: after a Q, a part set since the q counts as unset again, so a
  // later read of it is noted as a read of the starting state.
  dst.own = src.own;
}

void release_value_quad(PDFVALUE* values) {
  for (int i = 3; i >= 0; --i)
    release_value(values[i]);
}

void release_gstate(GSTATE& gs) {
  release_color(gs.fill);
  release_color(gs.stroke);
  release_value(gs.font);
  release_value(gs.extgstate);
}

// read_parts_as_reset in form_runs.cpp compares against the values set here (DeviceGray, no
// pattern, null font, render mode 0, no open path), so a change to them must be made there too.
void reset_gstate(PDFDOC& doc) {
  GSTATE& gs = doc.gstate;
  reset_text_state(gs);
  release_color(gs.fill);
  release_color(gs.stroke);
  identity(gs.ctm);
  gs.inv_ctm_det = 1.0;
  release_value(gs.font);
  release_value(gs.extgstate);
  gs.line_width = 1.0;
  gs.opm = 0;
  gs.fill.overprint = 0;
  gs.stroke.overprint = 0;
  gs.clip_id = 0;
  gs.path_open = 0;
  gs.own = 0;
  set_name_value(gs.fill.colorspace, builtin_name(N_DeviceGray));
  set_name_value(gs.stroke.colorspace, builtin_name(N_DeviceGray));
  // Slots are not released here; copy_gstate drops their old values when a save reuses them.
  doc.gstack_depth = 0;
  doc.gstack_floor = 0;
}

void save_gstate(PDFDOC& doc) {
  if (doc.gstack_depth < 0) doc.gstack_depth = 0;
  if (doc.gstack_depth >= kGStateStackSize) {
    // Whether the stack is full depends on the depth the run started from, so a watched run cannot
    // stand for a draw at another depth.
    note_state_saved(doc, true);
    return;
  }
  copy_gstate(doc.gstack[doc.gstack_depth], doc.gstate);
  ++doc.gstack_depth;
  // Noted after the increment, so that the peak includes this save.
  note_state_saved(doc, false);
}

void restore_gstate(PDFDOC& doc) {
  if (doc.gstack_depth <= 0 || doc.gstack_depth <= doc.gstack_floor) return;
  int32_t clip = doc.gstate.clip_id;
  GSTATE& slot = doc.gstack[--doc.gstack_depth];
  copy_gstate(doc.gstate, slot);
  if (doc.gstate.clip_id != clip) doc.loc.element_kind = -1;
  // Empties the slot, so a popped state does not keep its font and colour spaces referenced.
  release_gstate(slot);
}

void concat_ctm(GSTATE& gs, const double m[6]) {
  // The old elements are read first because ctm is overwritten in place. With a ctm scaling by 2,
  // a translation by (10, 0) adds 10 x 2 = 20 to ctm[4].
  const double a = gs.ctm[0], b = gs.ctm[1], c = gs.ctm[2], d = gs.ctm[3];
  const double e = gs.ctm[4], f = gs.ctm[5];
  gs.ctm[0] = m[0] * a + m[1] * c;
  gs.ctm[1] = m[0] * b + m[1] * d;
  gs.ctm[2] = m[2] * a + m[3] * c;
  gs.ctm[3] = m[2] * b + m[3] * d;
  gs.ctm[4] = m[4] * a + m[5] * c + e;
  gs.ctm[5] = m[4] * b + m[5] * d + f;
  double det = gs.ctm[0] * gs.ctm[3] - gs.ctm[1] * gs.ctm[2];
  // NaN fails the comparison too and is clamped like a vanishing determinant.
  if (!(std::fabs(det) >= 1e-10)) det = 1e-10;
  gs.inv_ctm_det = 1.0 / det;
}

void begin_text(PDFDOC& doc) {
  identity(doc.gstate.text_line_matrix);
  identity(doc.gstate.text_matrix);
}

void end_text(PDFDOC& doc) { begin_text(doc); }

void refresh_text_space(GSTATE& gs) {
  // Element 3 must already hold the font size: size 12 with a scaling of 0.5 gives 6 here.
  gs.text_space_matrix[0] = gs.horizontal_scaling * gs.text_space_matrix[3];
  gs.text_space_matrix[5] = gs.rise;
}

namespace {
// An operand that must be a number: integers converted, reals as they are.
double operand_number(int32_t n) {
  resolve_operand(n);
  PDFVALUE& v = opstack_operand(n);
  if (v.type == PDF_INTEGER || v.type == PDF_INTEGER2) return static_cast<double>(v.u.i);
  if (v.type == PDF_REAL) return v.u.r;
  throw_typecheck();
}
} // namespace

void move_text_line(PDFDOC& doc, int32_t op_id) {
  GSTATE& gs = doc.gstate;
  double tx, ty;
  if (op_id == N_Td || op_id == N_TD) {
    if (opp < 2) throw_stackunderflow();
    ty = operand_number(1);
    tx = operand_number(2);
    // After "0 -14 TD" the leading is 14, so a following T* moves by -14 again.
    if (op_id == N_TD) gs.leading = -ty;
    opstack_pop(2);
  } else if (op_id == N_T_star) {
    tx = 0;
    ty = -gs.leading;
  } else {
    throw_undefinedresult();
  }
  double* m = gs.text_line_matrix;
  // The offset is measured in the line matrix's own units: with m[0] = 2 and m[1] = 0, a tx of 5
  // moves the origin by 10. Both sums are formed before m[4] and m[5] change.
  const double e = tx * m[0] + ty * m[2] + m[4];
  const double f = tx * m[1] + ty * m[3] + m[5];
  m[4] = e;
  m[5] = f;
  for (int i = 0; i < 6; ++i)
    gs.text_matrix[i] = m[i];
}

void set_font(PDFDOC& doc) {
  GSTATE& gs = doc.gstate;
  // The size lies on top of the font, so it is popped first and operand 1 is then the font.
  gs.text_space_matrix[3] = pop_number();
  refresh_text_space(gs);
  if (opp > 0 && resolve_operand(1) == PDF_NAME) lookup_resource(doc, N_Font);
  if (opp > 0) opstack_pop_into(gs.font);
  gs.own |= kStateFont;
  if (doc.targets.pdfa) {
    set_msg_object(doc, gs.font);
    Value font(gs.font);
    check_font(doc, font, 0);
  }
}

GStateScope::GStateScope(PDFDOC& doc)
    : doc_(doc), depth_(doc.gstack_depth), floor_(doc.gstack_floor) {
  copy_gstate(saved_, doc.gstate);
  // A Q of the content that runs now cannot take the drawing content's saved states.
  doc.gstack_floor = depth_;
}

GStateScope::~GStateScope() {
  copy_gstate(doc_.gstate, saved_);
  // saved_ has references of its own, given up only after the state is copied back.
  release_gstate(saved_);
  // Slots the content filled above the saved depth keep their values until a save reuses
  // them, as after a reset.
  doc_.gstack_depth = depth_;
  doc_.gstack_floor = floor_;
}

} // namespace varnel

/*
 * Runs single content-stream operators against the operands on the shared operand stack. The full
 * table switches on the operator's name id; a case takes its operands, changes doc.gstate or hands
 * the values to a check, then breaks to a common drop of leftover operands. Cases that return
 * early do so because operands must stay for a later operator, the stack is already empty or the
 * stream ends. The reduced table passes some operators to the full one, keeps most text state and
 * discards the rest. Helpers for painting and colour also set bits in gs.own for the state parts
 * that the running content has set itself.
 */
#include "content/operators.h"

#include "content/color_ops.h"
#include "content/colorspace_check.h"
#include "content/form_runs.h"
#include "content/gstate.h"
#include "content/inline_image.h"
#include "content/interpreter.h"
#include "content/resources.h"
#include "content/xobjects.h"
#include "core/debug.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/names.h"
#include "core/opstack.h"
#include "core/value_access.h"
#include "core/value_text.h"
#include "fonts/font_services.h"
#include "pdfa/check_services.h"
#include "pdfa/fix_gate.h"
#include "tagged/tagging.h"

namespace varnel {

namespace {

// Path painting: render code bit 1 stroke, 2 fill, 8 even-odd, 32 close first.
void paint_path(PDFDOC& doc, int32_t code, const char* text) {
  // Only bits 1 and 2 decide anything here; 8 and 32 just reach the trace. With 43 (b*), which is
  // 32 + 8 + 2 + 1, both the fill and the stroke space are checked, exactly as with 3.
  drop_stack_leftovers(doc);
  GSTATE& gs = doc.gstate;
  // Noted while gs.own is still as earlier operators left it; the path bit is added only
  // afterwards.
  note_state_read(
      doc, uint8_t(kStatePath | ((code & 2) ? kStateFill : 0) | ((code & 1) ? kStateStroke : 0)));
  gs.own |= kStatePath;
  // Painting without an open path starts no new element, so a second paint operator in a row does
  // not advance the element count.
  if (gs.path_open) next_content_element(doc.loc, kElementPath);
  check_content_tagged(doc, text);
  const bool trace = debug_bit(0x40);
  if (trace)
    debug_print("RENDERPATH %d (%s)\n", code,
                doc.token.type == PDF_KEYWORD ? name_record_text(doc.token.u.name) : text);
  if (code & 2) {
    if (trace) debug_print("  Fill colorspace: %s\n", value_to_text(gs.fill.colorspace));
    check_paint_color(doc, gs.fill, CSROLE_PAINT);
  }
  if (code & 1) {
    if (trace) debug_print("  Stroke colorspace: %s\n", value_to_text(gs.stroke.colorspace));
    check_paint_color(doc, gs.stroke, CSROLE_PAINT);
  }
  doc.loc.element_kind = -1;
  gs.path_open = 0;
}

// The name of a device colour operator's space; the operands are then taken for it.
void set_device_color(PDFDOC& doc, COLORSTATE& c, int32_t space, bool check) {
  // The address tells fill from stroke, so c must be the member of doc.gstate itself. A copy would
  // be taken for the stroke colour.
  doc.gstate.own |=
      &c == &doc.gstate.fill ? kStateFill | kStateFillSpace : kStateStroke | kStateStrokeSpace;
  set_name_value(c.colorspace, builtin_name(space));
  set_color_components(c);
  // The gray operators g and G pass false and skip this check; the RGB and CMYK ones pass true.
  if (check) {
    Value cs(c.colorspace);
    check_colorspace(doc, cs, CSROLE_COLOR_OPERATOR);
  }
}

void color_space_operator(PDFDOC& doc, COLORSTATE& c) {
  lookup_resource(doc, N_ColorSpace);
  set_colorspace(c);
  // A pattern space keeps the pattern selected before until a colour operator selects one.
  const bool fill = &c == &doc.gstate.fill;
  doc.gstate.own |= fill ? kStateFillSpace : kStateStrokeSpace;
  // "/DeviceRGB cs" thus marks both the fill space and the fill colour as the run's own, "/Pattern
  // cs" the space alone.
  if (!is_pattern_space(c)) doc.gstate.own |= fill ? kStateFill : kStateStroke;
  Value cs(c.colorspace);
  check_colorspace(doc, cs, CSROLE_COLOR_OPERATOR);
}

void color_operator(PDFDOC& doc, COLORSTATE& c) {
  const bool fill = &c == &doc.gstate.fill;
  const uint8_t part = fill ? kStateFill : kStateStroke;
  // What the operands mean depends on the space in force, so the operator counts as a read of this
  // side before it sets anything.
  note_state_read(doc, part);
  if (opp > 0 && resolve_operand(1) == PDF_NAME) {
    lookup_resource(doc, N_Pattern);
    // A name as last operand selects a pattern. The space has to be a pattern space before
    // set_color_components takes the operands, so another space is replaced first.
    if (!is_pattern_space(c)) set_name_value(c.colorspace, builtin_name(N_Pattern));
  }
  set_color_components(c);
  // In a space the run set, the colour (a pattern space's pattern too) is the run's own now.
  if (doc.gstate.own & (fill ? kStateFillSpace : kStateStrokeSpace)) doc.gstate.own |= part;
}

// The tag of BMC, BDC, MP and DP: the operand n places from the top must be a name.
void require_name(int32_t n) {
  // n counts from 1 at the top: BMC and MP have the tag there, while BDC and DP have it at 2,
  // below the properties.
  if (resolve_operand(n) != PDF_NAME) throw_typecheck();
}

// BDC and DP: properties named by a resource are looked up; the tag below must be a name.
void properties_operands(PDFDOC& doc) {
  if (opp > 0 && resolve_operand(1) == PDF_NAME) lookup_resource(doc, N_Properties);
  require_name(2);
}

void unknown_operator(PDFDOC& doc) {
  // How many operands an unknown operator takes cannot be known, so all of them go. Within BX and
  // EX the message is 177, outside 176.
  opstack_pop(opp);
  if (doc.targets.pdfa_or_e) report_check_msg(doc, kMsgError, doc.compat_depth != 0 ? 177 : 176);
}

void end_marked_content(PDFDOC& doc) {
  TAGDOCSTATE& t = doc.tags;
  // An EMC with no open entry has nothing to release. Otherwise the entry's tag and properties are
  // released as it leaves the stack.
  if (t.mc_depth > 0) {
    MCSTACKENTRY& e = t.mcstack.ptr[--t.mc_depth];
    release_value(e.tag);
    release_value(e.properties);
  }
  doc.loc.element_kind = -1;
  --doc.loc.depth;
}

// Text state, shared by both tables. False when the id is no text-state operator.
bool text_state_operator(PDFDOC& doc, int32_t id) {
  // An id that is not handled returns false with the operand stack untouched, so each caller can
  // still decide what becomes of the operands.
  GSTATE& gs = doc.gstate;
  switch (id) {
  case N_Tc:
    gs.char_spacing = pop_number();
    return true;
  case N_Tw:
    gs.word_spacing = pop_number();
    return true;
  case N_TL:
    gs.leading = pop_number();
    return true;
  case N_Ts:
    gs.rise = pop_number();
    refresh_text_space(gs);
    return true;
  case N_Tz:
    // The operand is a percentage: 80 Tz stores 0.8.
    gs.horizontal_scaling = pop_number() * 0.01;
    refresh_text_space(gs);
    return true;
  case N_Tr:
    gs.render_mode = pop_integer();
    gs.own |= kStateRender;
    return true;
  case N_Tm:
    read_matrix(gs.text_matrix);
    // Tm also starts a new line, and a later Td moves from the line matrix, so both matrices must
    // agree here.
    for (int i = 0; i < 6; ++i)
      gs.text_line_matrix[i] = gs.text_matrix[i];
    return true;
  case N_Td:
  case N_TD:
  case N_T_star:
    move_text_line(doc, id);
    return true;
  default:
    return false;
  }
}

} // namespace

// The result is false for endstream alone. Cases that break go through the drop at the end; a new
// case that must leave operands for the next operator has to return true itself.
bool run_content_operator(PDFDOC& doc, int32_t id, FILTER* d) {
  GSTATE& gs = doc.gstate;
  switch (id) {
  case N_B:
    paint_path(doc, 3, "B");
    break;
  case N_B_star:
    paint_path(doc, 11, "B*");
    break;
  case N_b:
    paint_path(doc, 35, "b");
    break;
  case N_b_star:
    paint_path(doc, 43, "b*");
    break;
  case N_f:
  case N_F:
    paint_path(doc, 2, "f");
    break;
  case N_f_star:
    paint_path(doc, 10, "f*");
    break;
  case N_S:
    paint_path(doc, 1, "S");
    break;
  case N_s:
    paint_path(doc, 33, "s");
    break;
  case N_n:
    // The path ends unpainted: no element is counted and no colour space is checked.
    gs.path_open = 0;
    gs.own |= kStatePath;
    drop_stack_leftovers(doc);
    doc.loc.element_kind = -1;
    break;
  case N_m:
    gs.path_open = 1;
    gs.own |= kStatePath;
    opstack_pop(2);
    break;
  case N_re:
    gs.path_open = 1;
    gs.own |= kStatePath;
    opstack_pop(4);
    break;
  case N_h:
    gs.path_open = 1;
    gs.own |= kStatePath;
    break;
  case N_l:
  case N_d:
    // Both take two operands: l a point, d a dash array and its phase. Neither is kept.
    opstack_pop(2);
    break;
  case N_c:
    opstack_pop(6);
    break;
  case N_v:
  case N_y:
    opstack_pop(4);
    break;
  case N_W:
  case N_W_star:
    drop_stack_leftovers(doc);
    // A new number from the shared counter makes this clip differ from the ones numbered before.
    gs.clip_id = ++clip_counter();
    doc.loc.element_kind = -1;
    break;
  case N_w:
    gs.line_width = pop_number();
    break;
  case N_j:
  case N_J:
  case N_M:
  case N_i:
    opstack_pop(1);
    break;
  case N_q:
    drop_stack_leftovers(doc);
    save_gstate(doc);
    break;
  case N_Q:
    drop_stack_leftovers(doc);
    restore_gstate(doc);
    break;
  case N_cm: {
    double m[6];
    read_matrix(m);
    concat_ctm(gs, m);
    break;
  }
  case N_gs:
    lookup_resource(doc, N_ExtGState);
    set_extgstate(doc);
    break;
  case N_ri:
    check_rendering_intent(doc);
    break;
  case N_CS:
    color_space_operator(doc, gs.stroke);
    break;
  case N_cs:
    color_space_operator(doc, gs.fill);
    break;
  case N_SC:
  case N_SCN:
    color_operator(doc, gs.stroke);
    break;
  case N_sc:
  case N_scn:
    color_operator(doc, gs.fill);
    break;
  case N_G:
    set_device_color(doc, gs.stroke, N_DeviceGray, false);
    break;
  case N_g:
    set_device_color(doc, gs.fill, N_DeviceGray, false);
    break;
  case N_RG:
    set_device_color(doc, gs.stroke, N_DeviceRGB, true);
    break;
  case N_rg:
    set_device_color(doc, gs.fill, N_DeviceRGB, true);
    break;
  case N_K:
    set_device_color(doc, gs.stroke, N_DeviceCMYK, true);
    break;
  case N_k:
    set_device_color(doc, gs.fill, N_DeviceCMYK, true);
    break;
  case N_sh: {
    lookup_resource(doc, N_Shading);
    next_content_element(doc.loc, kElementShading);
    Value shading;
    opstack_pop_into(shading.get());
    Value space = dict_get(shading, N_ColorSpace);
    check_colorspace(doc, space, CSROLE_SHADING);
    break;
  }
  case N_Do:
    do_xobject(doc);
    break;
  case N_BI:
    drop_stack_leftovers(doc);
    opstack_push(mark_value(false));
    return true; // the image's keys and values collect above the mark
  case N_ID:
    next_content_element(doc.loc, kElementImage);
    if (doc.targets.access || doc.targets.pdfua1 || doc.targets.pdfua2)
      check_figure_alt(doc, "Inline image");
    ++doc.images_drawn;
    // The image data follows ID in the lexer's own input, so that is what gets read, not d.
    read_inline_image(doc, doc.lexer_input);
    break;
  // The image is dealt with at ID, which leaves only the common drop to do.
  case N_EI:
    break;
  case N_BT:
    drop_stack_leftovers(doc);
    begin_text(doc);
    break;
  case N_ET:
    drop_stack_leftovers(doc);
    end_text(doc);
    break;
  case N_Tf:
    set_font(doc);
    break;
  case N_Tj:
  case N_TJ:
  case N_quote:
  case N_dquote:
    // The render mode decides whether glyphs are filled, stroked or both, so both colours count as
    // read whatever the mode is.
    note_state_read(doc, kStateFont | kStateRender | kStateFill | kStateStroke);
    note_text_shown(doc);
    check_text_show(doc, id);
    break;
  case N_BX:
    note_run_dependent(doc);
    drop_stack_leftovers(doc);
    // The depth outlasts this operator: unknown_operator chooses its message by it.
    ++doc.compat_depth;
    break;
  case N_EX:
    note_run_dependent(doc);
    drop_stack_leftovers(doc);
    --doc.compat_depth;
    break;
  case N_BMC: {
    note_run_dependent(doc);
    require_name(1);
    check_marked_content(doc, opstack_operand(1), PDFVALUE{});
    if (debug_bit(0x20)) dump_marked_content(doc);
    opstack_pop(1);
    break;
  }
  case N_BDC: {
    note_run_dependent(doc);
    properties_operands(doc);
    // The value is released in its slot and not popped, so the tag stays second from the top and
    // the pop of 2 below still fits.
    if (resolve_operand(1) != PDF_DICT) release_value(opstack_operand(1));
    Value tag(opstack_operand(2)), properties(opstack_operand(1));
    check_marked_content(doc, tag, properties);
    if (debug_bit(0x20)) dump_marked_content(doc);
    opstack_pop(2);
    break;
  }
  case N_EMC:
    note_run_dependent(doc);
    end_marked_content(doc);
    break;
  case N_MP:
    note_run_dependent(doc);
    require_name(1);
    if (debug_bit(0x20)) dump_marked_content(doc);
    opstack_pop(1);
    // A marked-content point encloses nothing, so it needs no check_marked_content call and is
    // counted as an element of its own kind.
    next_content_element(doc.loc, kElementPlace);
    break;
  case N_DP:
    note_run_dependent(doc);
    properties_operands(doc);
    if (debug_bit(0x20)) dump_marked_content(doc);
    opstack_pop(2);
    next_content_element(doc.loc, kElementPlace);
    break;
  case N_d0:
    note_run_dependent(doc);
    doc.color.content_roles = CSROLE_GLYPH_D0;
    opstack_pop(2);
    break;
  case N_d1:
    note_run_dependent(doc);
    doc.color.content_roles = CSROLE_GLYPH_D1;
    opstack_pop(6);
    break;
  case N_endstream:
    if (doc.targets.pdfa_or_e) report_check_msg(doc, kMsgError, 176);
    drop_stack_leftovers(doc);
    return false;
  case N_dash:
    return true; // the operands before it wait for the next operator
  default:
    if (!text_state_operator(doc, id)) {
      // This has already emptied the stack, so the drop below is not needed.
      unknown_operator(doc);
      return true;
    }
    break;
  }
  (void)d;
  drop_stack_leftovers(doc);
  return true;
}

// Operators passed on to the full table get their final drop there. ID is repeated here without
// the alternate-text check.
bool run_reduced_operator(PDFDOC& doc, int32_t id, FILTER* d) {
  switch (id) {
  case N_BI:
  case N_BT:
  case N_ET:
  case N_EI:
  case N_q:
  case N_Q:
  case N_Tj:
  case N_TJ:
  case N_quote:
  case N_dquote:
  case N_endstream:
  case N_dash:
  case N_Do:
    return run_content_operator(doc, id, d);
  case N_ID:
    next_content_element(doc.loc, kElementImage);
    ++doc.images_drawn;
    read_inline_image(doc, doc.lexer_input);
    break;
  case N_Tf: {
    set_font(doc);
    // Under a PDF/A target the font is set but not checked here. The message object is set first,
    // so that it is the font while check_font runs.
    if (!doc.targets.pdfa) {
      set_msg_object(doc, doc.gstate.font);
      Value font(doc.gstate.font);
      check_font(doc, font, 0);
    }
    break;
  }
  case N_Tc:
    // This case comes before the shared text-state function, so in this table character spacing is
    // never stored.
    opstack_pop(opp);
    break;
  default:
    // Path, colour, matrix and unknown operators end here: their operands go, no state changes and
    // no message is reported.
    if (!text_state_operator(doc, id)) opstack_pop(opp);
    break;
  }
  drop_stack_leftovers(doc);
  return true;
}

} // namespace varnel

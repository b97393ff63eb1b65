/*
 * Connects content operators with the resource dictionaries through the operand stack.
 * lookup_resource exchanges the name on top for the entry it stands for, first falling back to the
 * page's resources when the running content has none. set_extgstate then takes the dictionary left
 * there and writes its entries into doc.gstate, so the lookup has to come first. After a failed
 * lookup the operand is still a name, which set_extgstate answers with a TYPECHECK.
 */
#include "content/resources.h"

#include "content/colorspace_check.h"
#include "content/form_runs.h"
#include "content/gstate.h"
#include "content/interpreter.h"
#include "core/debug.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/names.h"
#include "core/opstack.h"
#include "core/resolve.h"
#include "core/value_access.h"
#include "core/value_text.h"
#include "pdfa/check_services.h"
#include "pdfa/fix_gate.h"

namespace varnel {

namespace {

// The name's text for messages: "(nullname)" for a name without a record.
const char* resource_name_text(const PDFVALUE& v) {
  return name_record_text(v.type == PDF_NAME ? v.u.name : nullptr);
}

// These names stand for a colour space by themselves. G, RGB and CMYK are the short forms that
// inline images use.
bool is_device_space_name(int32_t id) {
  switch (id) {
  case N_DeviceGray:
  case N_G:
  case N_DeviceRGB:
  case N_RGB:
  case N_DeviceCMYK:
  case N_CMYK:
  case N_Pattern:
    return true;
  default:
    return false;
  }
}

} // namespace

void lookup_resource(PDFDOC& doc, int32_t category) {
  if (opp <= 0) throw_stackunderflow();
  Value name(opstack_operand(1));
  resolve_ref(name);
  if (name.type() != PDF_NAME) return;
  // The device name itself stays as the operand, even when the resources hold an entry under the
  // same name.
  if (category == N_ColorSpace && is_device_space_name(name_id(name))) return;
  PDFNAME* cat = builtin_name(category);

  if (resolved_type(doc.current_resources) == PDF_NULL) {
    // The page's resources: a form run from the resources before the page runs may see
    // another page's.
    note_run_dependent(doc);
    // Storing the fallback lets later lookups of the same content find these resources directly
    // and skip this block.
    assign_value(doc.current_resources, doc.inherited_resources);
    Value entry = dict_get(doc.inherited_resources, cat);
    if (resolved_type(doc.inherited_resources) == PDF_DICT && resolved_type(entry) == PDF_DICT) {
      // The running content has no resources of its own but uses the page's: a conformance
      // target gives it a copy of them, as far as the fix gate allows.
      if ((doc.targets.pdfa2plus || doc.targets.pdfa4) && may_fix(doc, 469) &&
          resolved_type(doc.resource_owner) == PDF_DICT)
        dict_put(doc.resource_owner, builtin_name(N_Resources), doc.inherited_resources);
    }
  }
  if (resolved_type(doc.current_resources) == PDF_NULL) {
    if (debug_bit(0x10)) debug_print("No Resources looking up %s\n", value_to_text(name));
    return;
  }
  Value d = dict_get(doc.current_resources, cat);
  resolve_ref(d);
  if (d.type() != PDF_DICT) {
    if (debug_bit(0x10))
      debug_print("No %s category looking up %s\n", cat->text, value_to_text(name));
    if (doc.targets.pdfa4)
      report_check_msg(doc, kMsgError, 470, cat->text, resource_name_text(name));
    return;
  }
  Value v = dict_get(d, name->u.name);
  // An entry whose value is null counts as missing, so the name stays on the stack.
  if (v.type() != PDF_NULL) {
    assign_value(opstack_operand(1), v);
    if (category == N_ExtGState && doc.targets.pdfa) {
      Value copy(v);
      check_extgstate(doc, copy);
    }
  } else if (doc.targets.pdfa4) {
    report_check_msg(doc, kMsgError, 470, cat->text, resource_name_text(name));
  }
  if (debug_bit(0x10) && opp > 0)
    debug_print("Resource lookup %s -> %s\n", value_to_text(name),
                value_to_text(opstack_operand(1)));
}

void set_extgstate(PDFDOC& doc) {
  if (opp <= 0) throw_stackunderflow();
  if (resolve_operand(1) != PDF_DICT) throw_typecheck();
  Value dict;
  opstack_pop_into(dict.get());
  // The height is taken after the dictionary is popped. Some cases below consume the pushed value
  // and others leave it, so each entry ends by cutting the stack back to this height.
  const int32_t depth = opp;
  OpstackGuard guard;
  GSTATE& gs = doc.gstate;
  PDFDICT* body = dict->u.dict;
  bool op_seen = false;
  // Slots are read by index: a value pushed and looked at may load objects, never the body.
  for (int32_t i = 0; i < body->nslots; ++i) {
    PDFNAME* key = body->slots[i].key;
    if (!key || body->slots[i].value.type == PDF_NULL) continue;
    Value v(body->slots[i].value);
    opstack_push(v);
    switch (key->id) {
    case N_Font: {
      resolve_ref(v);
      Value size = array_get(v, 1);
      resolve_ref(size);
      // The size is checked before anything is stored, so a bad /Font array leaves the font and
      // the text matrix as they were.
      if (size.type() != PDF_INTEGER && size.type() != PDF_INTEGER2 && size.type() != PDF_REAL)
        throw_typecheck();
      gs.text_space_matrix[3] = value_to_number(size);
      refresh_text_space(gs);
      Value font = array_get(v, 0);
      assign_value(gs.font, font);
      gs.own |= kStateFont;
      break;
    }
    case N_LW:
      gs.line_width = pop_number();
      break;
    case N_OP: {
      resolve_ref(v);
      int32_t on = values_equal(v, bool_value(true)) ? 1 : 0;
      gs.stroke.overprint = on;
      // OP also sets the fill overprint, but only while no op has been met. The slot order
      // therefore does not matter: OP true with op false gives stroke 1 and fill 0 either way
      // round.
      if (!op_seen) gs.fill.overprint = on;
      break;
    }
    case N_op: {
      resolve_ref(v);
      gs.fill.overprint = values_equal(v, bool_value(true)) ? 1 : 0;
      op_seen = true;
      break;
    }
    case N_OPM:
      gs.opm = pop_integer();
      if (doc.targets.pdfa2plus) {
        // The dictionary is remembered only while its overprint mode is not zero; a later OPM of 0
        // drops it again.
        if (gs.opm != 0)
          assign_value(gs.extgstate, dict);
        else
          release_value(gs.extgstate);
      }
      break;
    case N_RI:
      check_rendering_intent(doc);
      break;
    default:
      break;
    }
    opstack_pop_to(depth);
  }
}

} // namespace varnel

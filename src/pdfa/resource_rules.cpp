/*
 * Checks a resource dictionary and the graphics states, XObjects and fonts in it, and sends each
 * font to the rules for its /Subtype. Outside PDF/A the fonts and XObjects are visited from here,
 * and stamps keep shared ones to one visit per pass; under PDF/A these visits are skipped. The
 * functions that take a non-const PDFVALUE& take the value over and leave the argument empty, so a
 * caller that still needs it passes a copy.
 */
#include "pdfa/resource_rules.h"

#include "content/interpreter.h"
#include "core/debug.h"
#include "core/document.h"
#include "core/object_load.h"
#include "core/resolve.h"
#include "core/value_access.h"
#include "core/value_text.h"
#include "fonts/font_services.h"
#include "pdfa/check_services.h"
#include "pdfa/fix_gate.h"
#include "pdfa/rule_values.h"

namespace varnel {

namespace {

constexpr int32_t kMsgProcSet = 433; // PDF 2.0: /ProcSet in a resource dictionary

// Targets whose resources are walked here rather than where content uses them.
bool walks_resources(const TARGETFLAGS& t) { return !t.pdfa; }

// A font or XObject of a resource dictionary: visited once per pass, a dictionary.
bool first_visit(PDFDOC& doc, const PDFVALUE& v) {
  if (stamped_this_pass(doc, v)) return false;
  return resolved_type(v) == PDF_DICT;
}

} // namespace

void check_resources(PDFDOC& doc, PDFVALUE& resources_in) {
  Value resources = Value::adopt(resources_in);
  // The local Value owns the contents now; left in place, they would have two owners and be
  // released twice.
  resources_in = PDFVALUE{};
  if (debug_bit(0x10)) debug_print("check_resources: %s\n", value_to_text(resources));
  if (resolve_ref(resources) != PDF_DICT) return;
  const TARGETFLAGS& t = doc.targets;
  // Narrower than the font and XObject walk below: a PDF/UA-1 target without PDF 2.0, PDF/E or
  // PDF/X skips the graphics states but still has its fonts checked.
  if (!t.pdfa && (t.pdfe1 || t.any_pdfx || t.pdf20)) {
    for_each_slot(dict_get(resources, N_ExtGState),
                  [&](PDFNAME*, Value& gs) { check_extgstate(doc, gs); });
  }
  {
    Value xobjects = dict_get(resources, N_XObject);
    check_xobjects(doc, xobjects);
  }
  if (walks_resources(t)) {
    for_each_slot(dict_get(resources, N_Font), [&](PDFNAME*, Value& font) {
      if (!first_visit(doc, font)) return;
      // Counts fonts, not uses. The accessibility rule at the end of the page walk compares it
      // with the image counts.
      ++doc.checks.fonts_found;
      // Has to come before check_font, which empties font.
      set_msg_object(doc, font);
      check_font(doc, font, 0);
    });
  }
  if (t.pdf20 && !t.pdfua2 && has_key(resources, N_ProcSet) && may_fix(doc, kMsgProcSet))
    dict_remove(resources, N_ProcSet);
  doc.loc.object = 0;
  doc.loc.generation = 0;
}

void check_xobjects(PDFDOC& doc, PDFVALUE& xobjects_in) {
  Value xobjects = Value::adopt(xobjects_in);
  xobjects_in = PDFVALUE{};
  // Tested ahead of first_visit, so a PDF/A run does not mark the dictionary as visited here.
  if (!walks_resources(doc.targets)) return;
  if (!first_visit(doc, xobjects)) return;
  for_each_slot(xobjects, [&](PDFNAME*, Value& xobject) {
    if (!first_visit(doc, xobject)) return;
    set_msg_object(doc, xobject);
    switch (entry_name(xobject, N_Subtype)) {
    case N_Form:
      check_form_content(doc, xobject);
      break;
    case N_Image:
      ++doc.checks.images_found;
      break;
    default:
      break;
    }
    drop_stack_leftovers(doc);
  });
  doc.loc.object = 0;
  doc.loc.generation = 0;
}

// The ToUnicode note and the removal of /Name come before the /Subtype test and so apply to a font
// without a usable subtype too. The flag reaches only the two CIDFont branches; the Type 1 family
// passes 0.
void check_font(PDFDOC& doc, PDFVALUE& font_in, int32_t flag) {
  Value font = Value::adopt(font_in);
  font_in = PDFVALUE{};
  {
    Value copy(font);
    note_tounicode_fix(doc, copy);
  }
  dict_remove(font, N_Name);
  Value subtype = dict_get(font, N_Subtype);
  if (resolve_ref(subtype) != PDF_NAME) {
    debug_print("@@Font Subtype: %s\n", value_to_text(subtype));
    return;
  }
  const TARGETFLAGS& t = doc.targets;
  // False when no target is set and PDF 2.0 is not in force: the CIDFontType0 and Type 1 branches
  // then do nothing, while TrueType, Type 0 and CIDFontType2 fonts are still checked.
  const bool any_rules = t.pdf20 || t.any_target;
  const bool trace = debug_bit(0x80);
  switch (name_id(subtype)) {
  case N_CIDFontType0:
    if (!any_rules) break;
    if (trace) debug_print("@@Font CIDFontType0\n");
    check_font_program(doc, font, N_CIDSet, flag);
    break;
  case N_CIDFontType2:
    if (trace) debug_print("@@Font CIDFontType2\n");
    check_cidfonttype2(doc, font, flag);
    break;
  case N_Type1:
  case N_Type1C:
  case N_MMType1:
    if (!any_rules) break;
    if (trace) debug_print("@@Font Type1,1C,MMType1\n");
    check_font_program(doc, font, N_CharSet, 0);
    break;
  case N_TrueType:
    if (trace) debug_print("@@Font TrueType\n");
    check_truetype_font(doc, font);
    break;
  case N_Type0:
    if (trace) debug_print("@@Font Type0\n");
    check_type0_font(doc, font);
    break;
  case N_Type3:
    if (t.pdfa) {
      if (trace) debug_print("@@Font Type3\n");
      check_type3_font(doc, font);
    } else if (t.pdf20) {
      // Recursion: the glyph resources may name further fonts, even this one. A font that came
      // through check_resources is already stamped, so the inner walk passes over it and ends.
      Value resources = dict_get(font, N_Resources);
      check_resources(doc, resources);
    }
    break;
  default:
    debug_print("@@Font Subtype: %s\n", value_to_text(subtype));
    break;
  }
}

void note_tounicode_fix(PDFDOC& doc, PDFVALUE& font_in) {
  Value font = Value::adopt(font_in);
  font_in = PDFVALUE{};
  Value tounicode = dict_get(font, N_ToUnicode);
  if (resolved_type(tounicode) != PDF_DICT) return;
  // The list is read by the conversion's ToUnicode fix only.
  if (font_data_unread(doc)) return;
  if (count_forbidden_unicode(doc, tounicode) == 0) return;
  FONTSTATE& f = doc.fonts;
  // The same font can arrive again in a later pass, and the list is not emptied here, so an entry
  // already present is kept as the only one.
  for (int32_t i = 0; i < f.tounicode_fix_count; ++i)
    if (values_equal(f.tounicode_fixes.ptr[i], font)) return;
  // The count is raised only after the slot is filled: with two fonts listed, the new one goes to
  // index 2 and the count becomes 3.
  assign_value(dynarray_grow_value(f.tounicode_fixes, f.tounicode_fix_count), font);
  ++f.tounicode_fix_count;
  debug_print("ToUnicodes to fix: %s (%s)\n", name_text_of(dict_get(font, N_BaseFont)),
              name_text_of(dict_get(font, N_Subtype)));
}

} // namespace varnel

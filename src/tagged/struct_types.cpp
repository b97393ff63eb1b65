/*
 * Sorts structure types into class bits by built-in name id and follows the role map from
 * non-standard names to standard ones. The table of PDF 1.7 types is the base:
 * classify_struct_type reads it, classify_struct_type_v2 falls back to the PDF 2.0 additions, and
 * resolve_role filters its result by target. The resolver rewrites the caller's value on the way,
 * while the two role-map checks follow each key's chain in a local value and only report on it.
 * Role maps can loop, so both kinds of walk are bounded by a step count.
 */
#include "tagged/struct_types.h"

#include <cstring>

#include "core/check_msg.h"
#include "core/debug.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/limits.h"
#include "core/resolve.h"
#include "core/value_access.h"
#include "core/value_text.h"
#include "pdfa/fix_gate.h"

namespace varnel {

namespace {

// The bits add up, so a type counts as standard when the result is not 0: THead gives 1 | 4 = 5,
// Annot 1 | 2 | 4 = 7.
int32_t class_of_id(int32_t id) {
  switch (id) {
  case N_Art:
  case N_BibEntry:
  case N_BlockQuote:
  case N_Caption:
  case N_Code:
  case N_Div:
  case N_Document:
  case N_Form:
  case N_H:
  case N_H1:
  case N_H2:
  case N_H3:
  case N_H4:
  case N_H5:
  case N_H6:
  case N_Index:
  case N_L:
  case N_LBody:
  case N_LI:
  case N_Lbl:
  case N_Link:
  case N_NonStruct:
  case N_Note:
  case N_P:
  case N_Part:
  case N_Private:
  case N_Quote:
  case N_Reference:
  case N_Sect:
  case N_Span:
  case N_TD:
  case N_TH:
  case N_TOC:
  case N_TOCI:
  case N_TR:
  case N_Table:
    return kStructStandard;
  case N_Figure:
  case N_Formula:
    return kStructStandard | kStructNeedsAlt;
  case N_RB:
  case N_RP:
  case N_RT:
  case N_Ruby:
  case N_TBody:
  case N_TFoot:
  case N_THead:
  case N_WP:
  case N_WT:
  case N_Warichu:
    return kStructStandard | kStructAfterPdf14;
  case N_Annot:
    return kStructStandard | kStructNeedsAlt | kStructAfterPdf14;
  default:
    return 0;
  }
}

// H followed by decimal digits only, worth more than 6 (H7, H8, ... H10 ...).
bool is_deep_heading(const char* text) {
  if (text[0] != 'H' || text[1] == 0) return false;
  int64_t level = 0;
  for (const char* p = text + 1; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    // Past 6 the number stops growing, so a long run of digits cannot overflow, yet the loop goes
    // on to reject a later non-digit. H10 gives 1, then 10, and passes; H6 stays at 6 and fails;
    // H7a is refused at the a.
    if (level <= 6) level = level * 10 + (*p - '0');
  }
  return level > 6;
}

// THead, class 5, is accepted in general but refused when pdfa1a is set; resolve_role then looks
// it up in the role map like a non-standard name.
bool standard_for_target(const PDFDOC& doc, int32_t c) {
  return c != 0 && !((c & kStructAfterPdf14) && doc.targets.pdfa1a);
}

// The role map's entry for a name (references followed); an array role map cannot be looked
// up by name (TYPECHECK).
Value role_map_entry(const PDFVALUE& map, const PDFVALUE& name) {
  if (map.type == PDF_ARRAY) throw_typecheck();
  if (map.type != PDF_DICT || name.type != PDF_NAME) return Value();
  Value entry = dict_get(map, name.u.name);
  resolve_ref(entry);
  return entry;
}

bool same_name(const PDFVALUE& a, const PDFVALUE& b) {
  return a.type == PDF_NAME && b.type == PDF_NAME && a.u.name == b.u.name;
}

// The role-map chain from key: the steps of check_role_map (v2 0) and check_role_map_types
// (v2 1).
void check_role_chain(PDFDOC& doc, const PDFVALUE& map, const PDFVALUE& key, const char* text,
                      bool v2) {
  const int32_t entries = value_length(map);
  const bool key_standard = v2 ? classify_struct_type_v2(key) != 0 : classify_struct_type(key) != 0;
  Value current(key);
  for (int32_t step = 1;; ++step) {
    Value entry = role_map_entry(map, current);
    if (entry.type() != PDF_NAME) {
      if (!key_standard) report_check_msg(doc, kMsgError, kMsgRoleMapNotAName, text);
      return;
    }
    // Under v2 a standard key mapped to itself does not end the chain here: check_role_map_types
    // leaves such entries in place, so P to P runs on until the step count reports it as circular.
    if (v2 ? classify_struct_type_v2(entry) != 0 && !same_name(entry, key)
           : classify_struct_type(entry) != 0)
      return;
    current = entry;
    // A chain without repeats finds at most one name per map entry, so a name found on a later
    // step means a loop. With the two entries A to B and B to A, steps 1 and 2 pass and step 3 > 2
    // reports 379.
    if (step > entries) {
      report_check_msg(doc, kMsgError, kMsgRoleMapCircular, text);
      return;
    }
  }
}

} // namespace

int32_t classify_struct_type(const PDFVALUE& type) {
  if (debug_bit(0x8)) debug_print("basic structure type: checking %s\n", value_to_text(type));
  Value t(type);
  resolve_ref(t);
  return t.type() == PDF_NAME ? class_of_id(name_id(t)) : 0;
}

int32_t classify_struct_type_v2(const PDFVALUE& type) {
  const int32_t c = classify_struct_type(type);
  if (c != 0) return c;
  Value t(type);
  resolve_ref(t);
  if (t.type() != PDF_NAME || !t->u.name) return 0;
  switch (name_id(t)) {
  case N_Artifact:
  case N_Aside:
  case N_DocumentFragment:
  case N_Em:
  case N_FENote:
  case N_Strong:
  case N_Sub:
  case N_Title:
    return kStructPdf20Only;
  default:
    return is_deep_heading(t->u.name->text) ? kStructPdf20Only : 0;
  }
}

const char* struct_type_text(const PDFVALUE& type) {
  Value t(type);
  resolve_ref(t);
  if (t.type() == PDF_NULL) return "NullName";
  if (t.type() != PDF_NAME) return "NotAName";
  const PDFNAME* name = t->u.name;
  return name && name->text && name->text[0] ? name->text : "(nullname)";
}

Value struct_tree_root(PDFDOC& doc) {
  Value root = dict_get(doc.catalog, N_StructTreeRoot);
  resolve_ref(root);
  return root;
}

Value role_map(PDFDOC& doc) {
  Value map = dict_get(struct_tree_root(doc), N_RoleMap);
  resolve_ref(map);
  return map;
}

int32_t resolve_role(PDFDOC& doc, PDFVALUE& type) {
  resolve_ref(type);
  if (type.type != PDF_NAME) return 0;
  if (debug_bit(0x8)) debug_print("RoleMap: checking %s\n", value_to_text(type));
  int32_t c = classify_struct_type(type);
  if (standard_for_target(doc, c)) return c;
  Value map = role_map(doc);
  for (int32_t step = 0; step < limits::kMaxRoleMapSteps; ++step) {
    Value entry = role_map_entry(map, type);
    // On failure the value keeps the last name reached, not the one passed in: with A to B and B
    // unmapped, the result is 0 and type holds B.
    if (entry.type() != PDF_NAME) return 0;
    assign_value(type, entry);
    c = classify_struct_type(type);
    if (standard_for_target(doc, c)) return c;
  }
  return 0;
}

void check_role_map(PDFDOC& doc) {
  Value map = role_map(doc);
  if (map.type() != PDF_DICT) return;
  PDFDICT* body = map->u.dict;
  for (int32_t i = 0; i < body->nslots; ++i) {
    PDFNAME* name = body->slots[i].key;
    if (!name) continue;
    Value key;
    set_name_value(key, name);
    const char* text = struct_type_text(key);
    Value entry = role_map_entry(map, key);
    if (same_name(entry, key)) {
      report_check_msg(doc, kMsgFixable, kMsgRoleMapsToItself, text);
      body->remove(name);
      // The chain walk has to be skipped: with its entry gone, a non-standard key would end in no
      // name and get 380 as well.
      continue;
    }
    if (classify_struct_type(key) != 0)
      report_check_msg(doc, kMsgError, kMsgStandardTypeRemapped, text);
    check_role_chain(doc, map, key, text, false);
  }
}

void check_role_map_types(PDFDOC& doc) {
  Value root = struct_tree_root(doc);
  if (root.type() != PDF_DICT) return;
  Value kids = dict_get(root, N_K);
  resolve_ref(kids);
  // A missing /K is reported too; for an array only the length counts, whatever its one element
  // is.
  if (!(kids.type() == PDF_DICT || (kids.type() == PDF_ARRAY && value_length(kids) == 1)))
    report_object_msg(doc, root, kMsgError, kMsgRootKidsNotOne);
  Value map = dict_get(root, N_RoleMap);
  resolve_ref(map);
  if (map.type() != PDF_DICT) return;
  PDFDICT* body = map->u.dict;
  for (int32_t i = 0; i < body->nslots; ++i) {
    PDFNAME* name = body->slots[i].key;
    if (!name) continue;
    Value key;
    set_name_value(key, name);
    const char* text = struct_type_text(key);
    if (classify_struct_type(key) != 0)
      report_check_msg(doc, kMsgError, kMsgStandardTypeRemapped, text);
    check_role_chain(doc, map, key, text, true);
  }
}

} // namespace varnel

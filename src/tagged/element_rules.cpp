/*
 * Judges single structure elements and reports what breaks a rule, keeping nothing but the
 * counters and the last heading level in doc.tags. Attribute rules go through
 * find_struct_attribute, which tries the element's own attributes before its classes. The nesting
 * and heading checks depend on earlier calls, since they raise list counters and compare each
 * heading with the one before, so elements must come in document order. Alternate text is sought
 * on the element first, then on the annotations its kids refer to, and only then do the exemptions
 * apply.
 */
#include "tagged/element_rules.h"

#include <algorithm>

#include "core/check_msg.h"
#include "core/debug.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/document_ops.h"
#include "core/names.h"
#include "core/resolve.h"
#include "core/value_access.h"
#include "pdfa/fix_gate.h"
#include "tagged/marked_content.h"
#include "tagged/page_structure.h"
#include "tagged/struct_types.h"

namespace varnel {

namespace {

// A type that is no name gives -1, which matches no type case in check_struct_nesting; the
// parent's rules still run, so such a kid of an L is reported.
int32_t type_id_of(const PDFVALUE& type) { return type.type == PDF_NAME ? name_id(type) : -1; }

bool is_heading_id(int32_t id) {
  return id == N_H || id == N_H1 || id == N_H2 || id == N_H3 || id == N_H4 || id == N_H5 ||
         id == N_H6;
}

// The attribute in one attribute object (a dictionary, or an array of them and revision
// numbers searched from the last entry).
Value attribute_in(const PDFVALUE& attributes_in, BUILTIN_NAME owner, BUILTIN_NAME key) {
  Value attributes(attributes_in);
  resolve_ref(attributes);
  // Gives null unless /O is the wanted owner, so an equal key under another owner is not taken.
  // Names are compared by their record pointer, not by their text.
  auto from_dict = [&](const PDFVALUE& d) -> Value {
    Value o = dict_get(d, N_O);
    resolve_ref(o);
    if (o.type() != PDF_NAME || o->u.name != builtin_name(owner)) return Value();
    return dict_get(d, key);
  };
  if (attributes.type() == PDF_DICT) return from_dict(attributes);
  if (attributes.type() != PDF_ARRAY) return Value();
  // Going backwards lets a later entry override an earlier one. Revision numbers are skipped as
  // they are no dictionaries, and a dictionary with another owner or without the key lets the
  // search go on.
  for (int32_t i = value_length(attributes) - 1; i >= 0; --i) {
    Value entry = array_get(attributes, i);
    if (resolve_ref(entry) != PDF_DICT) continue;
    Value v = from_dict(entry);
    if (v.type() != PDF_NULL) return v;
  }
  return Value();
}

// The class map's entry has the same shapes as /A, one dictionary or an array, so attribute_in
// reads both.
Value class_attribute(PDFDOC& doc, const PDFVALUE& name, BUILTIN_NAME owner, BUILTIN_NAME key) {
  if (name.type != PDF_NAME) return Value();
  Value class_map = dict_get(struct_tree_root(doc), N_ClassMap);
  Value attributes = dict_get(class_map, name.u.name);
  return attribute_in(attributes, owner, key);
}

// An annotation that no viewer shows: hidden, or wholly off its page box.
bool annotation_unseen(const PDFVALUE& annot, const PDFVALUE& page) {
  // The page the caller found wins over the annotation's own /P. When neither yields a box, a null
  // box is passed and position cannot be tested against a page.
  Value owner = page.type != PDF_NULL ? Value(page) : dict_get(annot, N_P);
  PAGEBOX box;
  const bool has_box = page_box(owner, box);
  return !annotation_visible(annot, has_box ? &box : nullptr);
}

// An Annot element whose object-reference kids (one at least) are all unseen annotations.
bool annotations_all_unseen(const PDFVALUE& element) {
  Value kids = dict_get(element, N_K);
  resolve_ref(kids);
  // A /K that is no array counts as one kid, so the loop serves both shapes.
  const int32_t n = kids.type() == PDF_ARRAY ? value_length(kids) : 1;
  Value element_page = dict_get(element, N_Pg);
  int32_t annotations = 0;
  for (int32_t i = 0; i < n; ++i) {
    Value kid = kids.type() == PDF_ARRAY ? array_get(kids, i) : kids;
    if (resolve_ref(kid) != PDF_DICT) continue;
    Value annot = dict_get(kid, N_Obj);
    if (resolve_ref(annot) != PDF_DICT) continue;
    Value page = dict_get(kid, N_Pg);
    // A kid's own /Pg goes before the element's, because kids of one element may lie on different
    // pages.
    if (page.type() == PDF_NULL) page = element_page;
    // One annotation that can be seen settles it: the element then needs its alternate text.
    if (!annotation_unseen(annot, page)) return false;
    ++annotations;
  }
  // With no annotation found the answer is false, so an element without object references is not
  // excused.
  return annotations > 0;
}

void report_at(PDFDOC& doc, const PDFVALUE& element, uint32_t flags, int32_t code,
               const char* text = nullptr) {
  report_object_msg(doc, element, flags, code, text);
}

} // namespace

Value find_struct_attribute(PDFDOC& doc, const PDFVALUE& element, BUILTIN_NAME owner,
                            BUILTIN_NAME key) {
  Value v = attribute_in(dict_get(element, N_A), owner, key);
  if (v.type() != PDF_NULL) return v;
  Value classes = dict_get(element, N_C);
  resolve_ref(classes);
  if (classes.type() == PDF_NAME) return class_attribute(doc, classes, owner, key);
  if (classes.type() != PDF_ARRAY) return Value();
  const int32_t n = value_length(classes);
  // Classes are tried in the order /C lists them and the first that holds the key wins, unlike the
  // entries of one attribute array, where the last wins.
  for (int32_t i = 0; i < n; ++i) {
    Value name = array_get(classes, i);
    resolve_ref(name);
    v = class_attribute(doc, name, owner, key);
    if (v.type() != PDF_NULL) return v;
  }
  return Value();
}

void check_struct_nesting(PDFDOC& doc, const PDFVALUE& type, const PDFVALUE& element,
                          int32_t parent) {
  TAGDOCSTATE& t = doc.tags;
  const int32_t id = type_id_of(type);
  const char* text = struct_type_text(type);
  // First the type is judged by where it stands. The cases that return have found a parent that
  // accepts them, so the parent's switch below is skipped; those that break go on to it and may
  // draw a second finding.
  switch (id) {
  case N_Document:
    if (parent != N_StructTreeRoot) report_at(doc, element, kMsgNotCounted, kMsgDocumentNotAtRoot);
    break;
  case N_Figure: {
    Value placement = find_struct_attribute(doc, element, N_Layout, N_Placement);
    resolve_ref(placement);
    const bool block = placement.type() == PDF_NAME && name_id(placement) == N_Block;
    const bool inline_parent = is_heading_id(parent) || parent == N_P;
    // Block placement is expected outside headings and paragraphs and not expected inside them. A
    // Figure in a P with Block gives true == true and is reported; one in a table cell without
    // Block gives false == false and is reported too.
    if (inline_parent == block) report_at(doc, element, kMsgNotCounted, kMsgFigurePlacement);
    break;
  }
  case N_LBody:
    // The body is counted here, a Lbl in the parent's switch below; both raise list_parts, so an
    // item with a label and a body adds 2.
    if (parent == N_LI) {
      ++t.list_parts;
      return;
    }
    report_at(doc, element, kMsgError, kMsgLBodyOutsideLI);
    break;
  case N_LI:
    if (parent == N_L) {
      ++t.list_items;
      return;
    }
    report_at(doc, element, kMsgError, kMsgLIOutsideL);
    break;
  case N_TD:
  case N_TH:
    if (parent != N_TR) report_at(doc, element, kMsgError, kMsgCellOutsideTR);
    break;
  case N_TR:
    if (parent == N_TBody || parent == N_THead || parent == N_TFoot || parent == N_Table) return;
    report_at(doc, element, kMsgError, kMsgTROutsideTable);
    break;
  default:
    break;
  }
  // Now the kid is judged by what its parent may hold. A TD directly in a Table is reported twice,
  // above as a cell outside a TR and here as a kid that is no table part.
  switch (parent) {
  case N_L:
    // A list may open with its caption.
    if (id != N_LI && !(id == N_Caption && t.kid_index == 0))
      report_at(doc, element, kMsgError, kMsgListKidNotLI, text);
    break;
  case N_LI:
    if (id == N_Lbl)
      ++t.list_parts;
    else if (id != N_LBody)
      report_at(doc, element, kMsgError, kMsgItemKidNotPart, text);
    break;
  case N_StructTreeRoot:
    if (id != N_Document) report_at(doc, element, kMsgNotCounted, kMsgRootKidNotDocument);
    break;
  case N_TR:
    if (id != N_TD && id != N_TH) report_at(doc, element, kMsgError, kMsgRowKidNotCell, text);
    break;
  case N_Table:
    if (id != N_TBody && id != N_TFoot && id != N_THead && id != N_TR && id != N_Caption)
      report_at(doc, element, kMsgError, kMsgTableKidNotPart, text);
    break;
  default:
    break;
  }
}

// Takes the level from the type's name: H followed by digits only, so other types that begin with
// H are left alone. A plain H has no digits and gets level 0.
void check_heading(PDFDOC& doc, const PDFVALUE& type, const PDFVALUE& element) {
  if (type.type != PDF_NAME || !type.u.name || !type.u.name->text) return;
  const char* name = type.u.name->text;
  if (name[0] != 'H') return;
  int64_t level = 0;
  for (const char* p = name + 1; *p; ++p) {
    if (*p < '0' || *p > '9') return;
    // The level is held at INT32_MAX after each digit, so a name with a long row of digits cannot
    // overflow the 64-bit product or the later cast.
    level = std::min<int64_t>(level * 10 + (*p - '0'), INT32_MAX);
  }
  TAGDOCSTATE& t = doc.tags;
  const int32_t h = int32_t(level), last = t.last_heading_level;
  if (debug_bit(0x8)) debug_print("Header check: H%d\n", h);
  // Widened to 64 bits because last may be INT32_MAX, where adding 1 would overflow. After H2 an
  // H3 passes (3 > 3 is false) and an H4 is a skip (4 > 3).
  const bool skipped = int64_t(h) > int64_t(last) + 1;
  if (skipped && debug_bit(0x8)) debug_print("Header check error: H%d after H%d\n", h, last);
  // Level 0 stands for a plain H, so a change between 0 and another level means both styles are in
  // use. H followed by H2 is mixed and also skipped, as 2 > 1.
  if (last == kNoHeadingYet) {
    if (h >= 2) report_at(doc, element, kMsgError, kMsgFirstHeadingDeep);
  } else if (h != last && (h == 0 || last == 0)) {
    report_at(doc, element, kMsgError, kMsgHeadingsMixed);
  }
  // Stored even after a finding, so the next heading is compared with this one: in H1, H4, H5 only
  // the H4 is reported as a skip.
  t.last_heading_level = h;
  if (skipped) report_at(doc, element, kMsgError, kMsgHeadingSkipped);
}

void check_table_summary(PDFDOC& doc, const PDFVALUE& element) {
  Value summary = find_struct_attribute(doc, element, N_Table, N_Summary);
  resolve_ref(summary);
  // A missing attribute, one that is no string and an empty string all end in the same finding.
  if (summary.type() != PDF_STRING || value_length(summary) == 0)
    report_at(doc, element, kMsgError, kMsgTableWithoutSummary);
}

void check_note_id(PDFDOC& doc, const PDFVALUE& element) {
  Value id = dict_get(element, N_ID);
  if (resolve_ref(id) != PDF_STRING) report_at(doc, element, kMsgError, kMsgNoteWithoutID);
}

int32_t objr_has_contents(PDFDOC& doc, const PDFVALUE& kid) {
  Value annot = dict_get(kid, N_Obj);
  resolve_ref(annot);
  return check_text_entry(doc, annot, N_Contents);
}

int32_t kids_have_contents(PDFDOC& doc, const PDFVALUE& element) {
  Value kids = dict_get(element, N_K);
  resolve_ref(kids);
  if (kids.type() != PDF_ARRAY) return objr_has_contents(doc, kids);
  const int32_t n = value_length(kids);
  // The first kid with text ends the search. Later kids are then not read, so check_text_entry
  // reports nothing about their strings.
  for (int32_t i = 0; i < n; ++i) {
    Value kid = array_get(kids, i);
    resolve_ref(kid);
    if (objr_has_contents(doc, kid)) return 1;
  }
  return 0;
}

void check_element_alt(PDFDOC& doc, const PDFVALUE& element, int32_t type_id) {
  if (check_text_entry(doc, element, N_Alt) || kids_have_contents(doc, element)) return;
  if (!doc.targets.access) {
    // The replacement text PDF/UA accepts for a figure or formula, the empty one too.
    Value actual = dict_get(element, N_ActualText);
    // Only the type of the value is tested here, which is why an empty string passes, while /Alt
    // above must hold text.
    if ((type_id == N_Figure || type_id == N_Formula) && resolve_ref(actual) == PDF_STRING) return;
  }
  // Annotations that are hidden or off their page need no alternate text.
  if (type_id == N_Annot && annotations_all_unseen(element)) return;
  // The finding is tied to this element through doc.loc. The object and generation are cleared
  // after the report so that later messages do not carry them.
  set_msg_object(doc, element);
  int32_t code = kMsgNoAltText;
  if (doc.targets.access) {
    Value type = dict_get(element, N_S);
    resolve_role(doc, type);
    if (type.type() == PDF_NAME && name_id(type) == N_Figure) code = kMsgFigureNoAlt;
  }
  report_check_msg(doc, kMsgError, code);
  doc.loc.object = 0;
  doc.loc.generation = 0;
}

// Any array passes as the box; its numbers are not examined. Without one, the finding is dropped
// when a kid names a page other than the element's.
void check_figure_bbox(PDFDOC& doc, const PDFVALUE& element) {
  Value bbox = find_struct_attribute(doc, element, N_Layout, N_BBox);
  if (resolve_ref(bbox) == PDF_ARRAY) return;
  Value page = dict_get(element, N_Pg);
  Value kids = dict_get(element, N_K);
  resolve_ref(kids);
  // A kid without /Pg counts as lying on the element's page. With the element on one page and a
  // single kid naming another, the content spans pages and no box is asked for.
  auto other_page = [&](const PDFVALUE& kid) {
    Value kid_page = dict_get(kid, N_Pg);
    return kid_page.type() != PDF_NULL && !values_equal(kid_page, page);
  };
  if (kids.type() == PDF_ARRAY) {
    const int32_t n = value_length(kids);
    for (int32_t i = 0; i < n; ++i)
      if (other_page(array_get(kids, i))) return;
  } else if (other_page(kids)) {
    return;
  }
  report_at(doc, element, kMsgError, kMsgFigureWithoutBBox);
}

} // namespace varnel

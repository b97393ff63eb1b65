#include "tagged/struct_tree.h"

#include <cstdio>
#include <vector>

#include "core/check_msg.h"
#include "core/debug.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/limits.h"
#include "core/names.h"
#include "core/resolve.h"
#include "core/value_access.h"
#include "core/value_text.h"
#include "pdfa/check_services.h"
#include "pdfa/fix_gate.h"
#include "tagged/element_rules.h"
#include "tagged/language_tags.h"
#include "tagged/marked_content.h"
#include "tagged/namespaces.h"
#include "tagged/struct_types.h"
#include "tagged/table_check.h"
#include "tagged/tagging.h"
#include "tagged/ua2_rules.h"

namespace varnel {

namespace {

constexpr int32_t kHeadingLevelsKnown = 99; // a last level above this: no heading met

int32_t id_of(const PDFVALUE& v) { return v.type == PDF_NAME ? name_id(v) : -1; }

// Under ReTag the tagger rebuilds the structure, so its faults are fixable.
uint32_t structure_flags(const PDFDOC& doc) { return doc.targets.retag ? kMsgFixable : kMsgError; }

// The catalog's /Lang (PDF/UA and accessibility): with debug bit 0x2000 a bad one becomes
// "en-US" silently; else 534 for a string that is no language tag, 47 for anything else.
void check_catalog_lang(PDFDOC& doc) {
  const bool repair = debug_bit(0x2000);
  auto put_default = [&] {
    Value text;
    new_string_value(text, "en-US", 5);
    dict_put(doc.catalog, N_Lang, text);
  };
  if (repair && !is_valid_lang(dict_get(doc.catalog, N_Lang))) put_default();
  Value lang = dict_get(doc.catalog, N_Lang);
  if (is_valid_lang(lang)) return;
  if (repair) {
    put_default();
    return;
  }
  report_check_msg(doc, kMsgError, resolve_ref(lang) == PDF_STRING ? kMsgBadLang : kMsgNoLang);
}

// The mark information dictionary (level A): /Marked true (51, 53), under PDF/UA-1 no
// /Suspects true (377); elsewhere every other key goes through fix 52.
void check_mark_info(PDFDOC& doc) {
  const uint32_t flags = structure_flags(doc);
  Value info = dict_get(doc.catalog, N_MarkInfo);
  if (resolve_ref(info) != PDF_DICT) {
    report_check_msg(doc, flags, kMsgNoMarkInfo);
    return;
  }
  Value marked = dict_get(info, N_Marked);
  resolve_ref(marked);
  if (!(marked.type() == PDF_BOOLEAN && value_bool(marked)))
    report_check_msg(doc, flags, kMsgNotMarked);
  if (doc.targets.pdfua1) {
    Value suspects = dict_get(info, N_Suspects);
    resolve_ref(suspects);
    if (suspects.type() == PDF_BOOLEAN && value_bool(suspects))
      report_check_msg(doc, kMsgError, kMsgSuspects);
    return;
  }
  PDFDICT* body = info->u.dict;
  for (int32_t i = 0; i < body->nslots; ++i) {
    PDFNAME* key = body->slots[i].key;
    if (!key || key == builtin_name(N_Marked)) continue;
    if (may_fix(doc, kMsgMarkInfoKey)) body->remove(key);
  }
}

// The trace of an element without /S, whatever the debug bits.
void trace_missing_type(const PDFVALUE& kid, const PDFVALUE& element) {
  debug_print("S missing from %s\n", value_to_text(kid));
  debug_print("<<\n");
  const PDFDICT* d = element.u.dict;
  for (int32_t i = 0; i < d->nslots; ++i)
    if (d->slots[i].key)
      debug_print("/%s %s\n", name_record_text(d->slots[i].key), value_to_text(d->slots[i].value));
  debug_print(">>\n");
}

// An object reference or marked-content reference without /S (outside level A): 3 for a
// non-Link annotation, else 1.
int32_t reference_bits(const PDFVALUE& element) {
  Value obj = dict_get(element, N_Obj);
  resolve_ref(obj);
  Value type = dict_get(obj, N_Type), subtype = dict_get(obj, N_Subtype);
  resolve_ref(type);
  resolve_ref(subtype);
  if (id_of(type) == N_Annot && id_of(subtype) != N_Link) return kHoldsContent | kHoldsAnnotation;
  return kHoldsContent;
}

// Keeps the walk's nesting count for the element being checked.
class WalkDepth {
public:
  explicit WalkDepth(TAGDOCSTATE& t) : t_(t) {
    if (t.walk_depth >= limits::kMaxStructureNesting) throw_limitcheck();
    ++t.walk_depth;
  }
  ~WalkDepth() { --t_.walk_depth; }
  WalkDepth(const WalkDepth&) = delete;
  WalkDepth& operator=(const WalkDepth&) = delete;

private:
  TAGDOCSTATE& t_;
};

// The type rules of the targets before the kids are walked (headings, nesting, figures,
// notes, tables, alternate text, standard types).
void check_element_rules(PDFDOC& doc, const PDFVALUE& element, const PDFVALUE& type, int32_t cls,
                         const STRUCTPARENT& parent) {
  const TARGETFLAGS& f = doc.targets;
  const int32_t id = id_of(type);
  if (f.access) {
    check_heading(doc, type, element);
    check_struct_nesting(doc, type, element, parent.type);
    if (id == N_Table) {
      check_table_summary(doc, element);
      check_table(doc, element);
    }
  }
  if (f.pdfua1) {
    check_heading(doc, type, element);
    check_struct_nesting(doc, type, element, parent.type);
    if (id == N_Figure) check_figure_bbox(doc, element);
    if (id == N_Note) check_note_id(doc, element);
    if (id == N_Table) check_table(doc, element);
  }
  if (f.pdfua2) {
    check_element_containment(doc, type, element, parent.type, parent.outer_type);
    if (id == N_Table) check_table(doc, element);
  }
  if (cls != 0 && (cls & kStructNeedsAlt)) {
    if (f.pdfua1 || f.access)
      check_element_alt(doc, element, id);
    else if (f.pdfua2)
      check_ua2_element_alt(doc, element);
  } else if (cls == 0 && f.level_a) {
    report_object_msg(doc, element, kMsgError, kMsgTypeNotStandard, struct_type_text(type));
  }
}

// The counter an element keeps for its own kids (L: list items, LI: list parts, Table: table
// headers), saved around its kids so that a nested list or table leaves it as it was.
int32_t* own_counter(TAGDOCSTATE& t, int32_t id) {
  switch (id) {
  case N_L:
    return &t.list_items;
  case N_LI:
    return &t.list_parts;
  case N_Table:
    return &t.table_headers;
  default:
    return nullptr;
  }
}

} // namespace

void check_tags(PDFDOC& doc) {
  if (debug_bit(0x8)) debug_print("Checking tags START\n");
  const TARGETFLAGS& f = doc.targets;
  TAGDOCSTATE& t = doc.tags;
  // Every run judges its own headings: a level left by the first run would hide 459 in the
  // re-check.
  t.last_heading_level = kNoHeadingYet;
  if (f.pdfua1 || f.pdfua2 || f.access) check_catalog_lang(doc);
  if (f.level_a) check_mark_info(doc);
  // The role-map checks belong to the accessibility rules of the document pass; until those
  // are in the library the tag check runs them.
  if (f.pdfua1)
    check_role_map(doc);
  else if (f.pdfua2)
    check_role_map_types(doc);
  check_struct_tree(doc);
  if (f.access && t.last_heading_level > kHeadingLevelsKnown)
    report_check_msg(doc, kMsgError, kMsgNoHeading);
  if (debug_bit(0x8)) debug_print("Checking tags DONE\n");
}

void check_struct_tree(PDFDOC& doc) {
  if (debug_bit(0x8)) debug_print("Checking structure tree\n");
  TAGDOCSTATE& t = doc.tags;
  const uint32_t flags = structure_flags(doc);
  Value root = struct_tree_root(doc);
  if (root.type() != PDF_DICT) {
    if (doc.targets.level_a) report_check_msg(doc, flags, kMsgNoStructTreeRoot);
    return;
  }
  Value type = dict_get(root, N_Type);
  resolve_ref(type);
  if (id_of(type) != N_StructTreeRoot) {
    report_check_msg(doc, flags, kMsgRootType);
    return;
  }
  t.walk_stamp = ++doc.pass_stamp;
  t.walk_depth = 0;
  const STRUCTPARENT top{0, N_StructTreeRoot, N_StructTreeRoot};
  check_struct_kids(doc, root, top);
  if (doc.targets.pdf20) return;
  t.parent_tree_start = 0;
  t.walk_stamp = ++doc.pass_stamp;
  check_parent_tree_mcids(doc, dict_get(root, N_ParentTree));
}

int32_t check_struct_kids(PDFDOC& doc, const PDFVALUE& element, const STRUCTPARENT& parent) {
  TAGDOCSTATE& t = doc.tags;
  Value kids = dict_get(element, N_K);
  resolve_ref(kids);
  switch (kids.type()) {
  case PDF_ARRAY: {
    int32_t bits = 0;
    const int32_t n = value_length(kids);
    for (int32_t i = 0; i < n; ++i) {
      t.kid_index = i;
      bits |= check_struct_element(doc, array_get(kids, i), parent);
    }
    return bits;
  }
  case PDF_DICT:
    t.kid_index = 0;
    return check_struct_element(doc, kids, parent);
  case PDF_INTEGER:
    return kHoldsContent;
  default:
    return 0;
  }
}

int32_t check_struct_element(PDFDOC& doc, const PDFVALUE& kid, const STRUCTPARENT& parent) {
  const TARGETFLAGS& f = doc.targets;
  TAGDOCSTATE& t = doc.tags;
  Value element(kid);
  if (resolve_ref(element) != PDF_DICT) return element.type() == PDF_INTEGER ? kHoldsContent : 0;

  Value type = dict_get(element, N_Type);
  resolve_ref(type);
  const int32_t type_id = id_of(type);
  const bool reference = type_id == N_OBJR || type_id == N_MCR;
  if (f.level_a) {
    if (type.type() == PDF_NULL) {
      // /Type is optional in a structure element: the notice comes with the repair.
      if (f.pdfa1a) {
        report_object_msg(doc, element, kMsgNotCounted, kMsgElementWithoutType);
        dict_put_name(element, N_Type, N_StructElem);
      }
    } else if (type_id != N_StructElem) {
      if (reference) return kHoldsContent;
      report_object_msg(doc, element, kMsgError, kMsgElementType);
      return 0;
    }
    if (f.pdfa3) {
      Value copy(element);
      collect_af_entries(doc, copy);
    }
  }

  // Each element once per walk: repeats and loops are passed over.
  PDFDICT* body = element->u.dict;
  if (body->pass_stamp == t.walk_stamp) return 0;
  body->pass_stamp = t.walk_stamp;
  WalkDepth depth(t);

  Value s = dict_get(element, N_S);
  resolve_ref(s);
  if (s.type() == PDF_NULL) {
    if (reference) return reference_bits(element);
    trace_missing_type(kid, element);
    return 0;
  }
  const int32_t cls = resolve_ns_type(doc, s, element);
  const int32_t id = id_of(s);
  check_element_rules(doc, element, s, cls, parent);

  const int32_t alt = check_text_entry(doc, element, N_Alt);
  const int32_t actual = check_text_entry(doc, element, N_ActualText);
  int32_t* counter = nullptr;
  int32_t saved = 0;
  if (f.access) {
    if (parent.alt && (alt || actual)) report_object_msg(doc, element, kMsgError, kMsgNestedAlt);
    if (id == N_TH || id == N_THead) ++t.table_headers;
    counter = own_counter(t, id);
    if (counter) {
      saved = *counter;
      *counter = 0;
    }
  }

  const bool grouping = id == N_Div || id == N_NonStruct || id == N_Part;
  const STRUCTPARENT kids{alt || actual ? 1 : 0, id, grouping ? parent.outer_type : id};
  const int32_t bits = check_struct_kids(doc, element, kids);

  if (f.access) {
    if (!(bits & kHoldsContent)) {
      if (alt) report_object_msg(doc, element, kMsgError, kMsgAltWithoutContent);
      if (actual) report_object_msg(doc, element, kMsgError, kMsgActualTextWithoutContent);
    }
    if ((bits & kHoldsAnnotation) && (alt || actual))
      report_object_msg(doc, element, kMsgError, kMsgAltOverAnnotation);
    if (counter && *counter == 0) {
      const int32_t code = id == N_L    ? kMsgListWithoutItems
                           : id == N_LI ? kMsgItemWithoutParts
                                        : kMsgTableWithoutHeaders;
      report_object_msg(doc, element, kMsgError, code);
    }
    if (counter) *counter = saved;
  }
  return bits;
}

void check_parent_tree_mcids(PDFDOC& doc, const PDFVALUE& node_in) {
  // The tree is walked with an explicit stack of nodes; each node body once (ends /Kids loops).
  TAGDOCSTATE& t = doc.tags;
  std::vector<Value> pending;
  pending.emplace_back(node_in);
  while (!pending.empty()) {
    Value node = std::move(pending.back());
    pending.pop_back();
    if (resolve_ref(node) != PDF_DICT) continue;
    PDFDICT* body = node->u.dict;
    if (body->pass_stamp == t.walk_stamp) continue;
    body->pass_stamp = t.walk_stamp;
    Value nums = dict_get(node, N_Nums);
    resolve_ref(nums);
    if (nums.type() == PDF_ARRAY) {
      const int32_t n = value_length(nums);
      for (int32_t i = 0; i < n; i += 2) {
        Value key = array_get(nums, i);
        const int type = resolve_ref(key);
        if (type != PDF_INTEGER && type != PDF_INTEGER2 && type != PDF_REAL) throw_typecheck();
        Value entry = array_get(nums, i + 1);
        if (resolve_ref(entry) != PDF_ARRAY) continue;
        const int32_t m = value_length(entry);
        for (int32_t j = 0; j < m; ++j)
          check_element_mcid(doc, array_get(entry, j), j);
      }
      continue;
    }
    Value kids = dict_get(node, N_Kids);
    resolve_ref(kids);
    if (kids.type() != PDF_ARRAY) continue;
    // Kids in order: the last is pushed first.
    for (int32_t i = value_length(kids) - 1; i >= 0; --i)
      pending.push_back(array_get(kids, i));
  }
}

void check_element_mcid(PDFDOC& doc, const PDFVALUE& element_in, int32_t mcid) {
  if (!doc.targets.level_a) return;
  Value element(element_in);
  if (resolve_ref(element) != PDF_DICT) return;
  TAGDOCSTATE& t = doc.tags;
  const PDFVALUE wanted = int_value(mcid);
  auto matches = [&](const PDFVALUE& kid_in) {
    Value kid(kid_in);
    resolve_ref(kid);
    if (kid.type() != PDF_DICT) return values_equal(kid, wanted);
    Value id = dict_get(kid, N_MCID);
    resolve_ref(id);
    return id.type() != PDF_NULL && values_equal(id, wanted);
  };
  Value kids = dict_get(element, N_K);
  Value resolved(kids);
  resolve_ref(resolved);
  if (resolved.type() == PDF_ARRAY) {
    const int32_t n = value_length(resolved);
    int32_t start = t.parent_tree_start;
    if (start >= n || start < 0) start = 0;
    for (int32_t c = 0; c < n; ++c) {
      const int32_t i = int32_t((int64_t(start) + c) % n);
      if (matches(array_get(resolved, i))) {
        t.parent_tree_start = i + 1;
        return;
      }
    }
  } else if (matches(resolved)) {
    return;
  }
  char number[16];
  std::snprintf(number, sizeof number, "%d", mcid);
  report_check_msg(doc, kMsgError, kMsgMcidNotInElement, number, value_to_text(kids));
}

} // namespace varnel

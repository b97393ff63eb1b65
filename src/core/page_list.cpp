#include "core/page_list.h"

#include <unordered_map>
#include <unordered_set>

#include "core/builtin_names.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/document_ops.h"
#include "core/errors.h"
#include "core/limits.h"
#include "core/names.h"
#include "core/object_load.h"
#include "core/resolve.h"
#include "core/value_access.h"
#include "core/xref_repair.h"

namespace varnel {

namespace {

// A kid or key that names no object (a loop, a chain past the cap) reads as null.
Value resolved(const PDFVALUE& v) {
  Value c(v);
  resolve_ref_or_null(c);
  return c;
}

// The body that identifies a dictionary, wherever it is referenced from.
const PDFDICT* body_of(const Value& d) { return d.type() == PDF_DICT ? d->u.dict : nullptr; }

bool has_type(const PDFVALUE& dict, BUILTIN_NAME type) {
  Value t = dict_get(dict, N_Type);
  resolve_ref_or_null(t);
  return t.type() == PDF_NAME && t->u.name == builtin_name(type);
}

bool is_node(const Value& d) {
  Value kids = dict_get(d, N_Kids);
  return resolve_ref_or_null(kids) == PDF_ARRAY && !has_type(d, N_Page);
}

void set_type(Value& dict, BUILTIN_NAME type) {
  if (has_type(dict, type)) return;
  PDFVALUE name;
  set_name_value(name, builtin_name(type));
  dict_put(dict, N_Type, name);
}

// The tree's root: /Pages, or the last ancestor reached from it through /Parent.
Value tree_root(PDFDOC& doc, bool mend) {
  Value catalog(doc.catalog);
  if (resolve_ref(catalog) != PDF_DICT) throw_undefined();
  Value top = dict_get(catalog, N_Pages);
  Value top_dict = resolved(top);
  if (top_dict.type() == PDF_NULL) throw_undefined();
  if (top_dict.type() != PDF_DICT) throw_typecheck();
  bool climbed = false;
  std::unordered_set<const PDFDICT*> on_path{body_of(top_dict)};
  for (int32_t up = 0; up < limits::kMaxInheritanceDepth && top.type() == PDF_REF; ++up) {
    Value parent = dict_get(top_dict, N_Parent);
    if (parent.type() != PDF_REF) break;
    Value parent_dict = resolved(parent);
    if (parent_dict.type() != PDF_DICT || !on_path.insert(body_of(parent_dict)).second) break;
    top = parent;
    top_dict = parent_dict;
    climbed = true;
  }
  if (mend) {
    if (climbed) dict_put(catalog, N_Pages, top);
    // The root has no parent: a /Parent left where the climb stopped (a loop, a parent that is
    // no dictionary) would make readers look for the root above it.
    if (is_node(top_dict)) dict_remove(top_dict, N_Parent);
  }
  return top;
}

void walk_tree(PDFDOC& doc, PAGELIST& list, bool mend) {
  list.pages.clear();
  list.nodes.clear();
  Value top = tree_root(doc, mend);
  struct Frame {
    Value kids;
    int32_t next;
  };
  std::vector<Frame> stack;
  std::unordered_set<const PDFDICT*> seen;
  int32_t descents = 0;
  // Enters kid `index` of `parent` (the root when parent is null); false when the kid was
  // removed from parent (the same index then holds the next kid).
  auto enter = [&](PDFARRAY* parent, int32_t index, Value node) {
    Value d = resolved(node);
    if (d.type() != PDF_DICT) return true;
    const bool node_kind = is_node(d);
    if (!seen.insert(body_of(d)).second) {
      if (!parent || node_kind) {
        if (parent && mend) {
          release_value(parent->elems[index]);
          for (int32_t i = index; i + 1 < parent->length; ++i)
            parent->elems[i] = parent->elems[i + 1];
          parent->elems[--parent->length] = PDFVALUE{};
          return false;
        }
        return true;
      }
      if (mend) {
        node = add_new_object(doc, clone_shallow(d).get());
        assign_value(parent->elems[index], node.get());
        d = resolved(node);
        seen.insert(body_of(d));
      }
    } else if (parent && mend && node.type() != PDF_REF) {
      node = add_new_object(doc, d.get());
      assign_value(parent->elems[index], node.get());
    }
    if (node_kind) {
      if (mend) {
        set_type(d, N_Pages);
        list.nodes.push_back(d);
      }
      Value kids = dict_get(d, N_Kids);
      resolve_ref_or_null(kids);
      if (++descents < limits::kMaxPageTreeDescents) stack.push_back({kids, 0});
      return true;
    }
    if (mend) set_type(d, N_Page);
    list.pages.push_back(std::move(node));
    return true;
  };
  enter(nullptr, 0, top);
  while (!stack.empty()) {
    const size_t top_frame = stack.size() - 1; // entering a node pushes a frame above it
    PDFARRAY* a = stack[top_frame].kids->u.array;
    const int32_t at = stack[top_frame].next;
    if (at >= a->length) {
      stack.pop_back();
      continue;
    }
    Value kid(a->elems[at]);
    if (enter(a, at, std::move(kid))) ++stack[top_frame].next;
  }
  if (!mend) return;
  // Each node's /Count becomes the number of pages below it, deepest nodes first.
  std::unordered_map<const PDFDICT*, int64_t> below;
  for (auto it = list.nodes.rbegin(); it != list.nodes.rend(); ++it) {
    Value kids = dict_get(*it, N_Kids);
    if (resolve_ref_or_null(kids) != PDF_ARRAY) continue;
    int64_t n = 0;
    PDFARRAY* a = kids->u.array;
    for (int32_t i = 0; i < a->length; ++i) {
      Value kid = resolved(a->elems[i]);
      if (kid.type() != PDF_DICT) continue;
      auto found = below.find(body_of(kid));
      if (found != below.end())
        n += found->second;
      else if (has_type(kid, N_Page))
        n += 1;
    }
    below[body_of(*it)] = n;
    Value count = dict_get(*it, N_Count);
    if (count.type() != PDF_INTEGER || count->u.i != n) dict_put(*it, N_Count, int_value(n));
  }
}

const PAGELIST& built_list(PDFDOC& doc, bool mend) {
  PAGELIST& list = doc.page_list;
  const uint32_t rebuilt = doc.repair_counter & kRepairRebuilt;
  if (list.built && list.rebuilt == rebuilt && (list.mended || !mend)) return list;
  list.built = false;
  walk_tree(doc, list, mend);
  list.built = true;
  list.mended = mend;
  list.rebuilt = doc.repair_counter & kRepairRebuilt;
  return list;
}

} // namespace

const PAGELIST& page_list(PDFDOC& doc) { return built_list(doc, false); }

const PAGELIST& mend_page_tree(PDFDOC& doc) { return built_list(doc, true); }

void forget_page_list(PDFDOC& doc) {
  PAGELIST& list = doc.page_list;
  list.pages.clear();
  list.nodes.clear();
  list.built = false;
  list.mended = false;
}

} // namespace varnel

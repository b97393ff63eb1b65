#include "writer/split_pages.h"

#include <cmath>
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
#include "core/xref.h"

namespace varnel {

namespace {

PDFNAME* name(BUILTIN_NAME n) { return builtin_name(n); }

Value resolved(const PDFVALUE& v) {
  Value r(v);
  resolve_ref(r);
  return r;
}

// The body pointer that identifies a container for cycle checks.
const void* body_of(const PDFVALUE& v) {
  if (v.type == PDF_DICT) return v.u.dict;
  if (v.type == PDF_ARRAY) return v.u.array;
  return nullptr;
}

Value new_array(const std::vector<Value>& elems) {
  Value a;
  PDFARRAY* body = new_array_value(a, int32_t(elems.size()));
  for (size_t i = 0; i < elems.size(); ++i)
    copy_value(body->elems[i], elems[i]);
  return a;
}

int32_t decimal_digits(int64_t n) {
  int32_t d = 0;
  for (; n > 0; n /= 10)
    ++d;
  return d;
}

// A number as an index or /St: integers as they are, reals rounded half up.
bool number_of(const PDFVALUE& v, int64_t& out) {
  if (v.type == PDF_INTEGER) {
    out = v.u.i;
    return true;
  }
  if (v.type == PDF_REAL && std::isfinite(v.u.r) && std::fabs(v.u.r) < 9e15) {
    out = int64_t(std::floor(v.u.r + 0.5));
    return true;
  }
  return false;
}

// One node of the new tree while its kids are being placed.
struct OpenLevel {
  int32_t num = 0;
  int32_t placed_at_open = 0;
  std::vector<Value> kids;
};

} // namespace

void collect_split_pages(PDFDOC& doc, SplitPages& split) {
  split.pages.clear();
  split.dicts.clear();
  // Depth-first over the tree, keeping each leaf's value as its parent lists it.
  struct Frame {
    Value kids;
    int32_t next;
  };
  std::vector<Frame> stack;
  std::unordered_set<const void*> seen;
  Value root = resolved(dict_get(doc.catalog, name(N_Pages)));
  int32_t nodes = 0;
  if (root.type() == PDF_DICT) {
    seen.insert(body_of(root));
    Value kids = dict_get(root, name(N_Kids));
    resolve_ref(kids);
    if (kids.type() == PDF_ARRAY) stack.push_back({kids, 0});
  }
  while (!stack.empty() && nodes < limits::kMaxSplitTreeNodes) {
    Frame& f = stack.back();
    if (f.next >= f.kids->u.array->length) {
      stack.pop_back();
      continue;
    }
    Value kid(f.kids->u.array->elems[f.next++]);
    ++nodes;
    Value node = resolved(kid);
    if (node.type() != PDF_DICT) continue;
    if (!seen.insert(body_of(node)).second) continue; // a node met twice: a cycle or a repeat
    Value kids = dict_get(node, name(N_Kids));
    resolve_ref(kids);
    if (kids.type() == PDF_ARRAY) {
      if (stack.size() < size_t(limits::kMaxInheritanceDepth)) stack.push_back({kids, 0});
      continue;
    }
    split.pages.push_back(kid);
    split.dicts.push_back(node);
  }
  split.labels = dict_get(doc.catalog, name(N_PageLabels));
}

void select_page_range(PDFDOC& doc, SplitPages& split, int32_t first, int32_t last) {
  const int64_t wanted = int64_t(last) - first + 1;
  const int32_t levels = wanted < 1 ? 0 : decimal_digits(wanted);
  if (levels > 8) throw_rangecheck();
  const int32_t length = int32_t(split.pages.size());
  if (last > length) last = length;

  std::vector<OpenLevel> open;
  int32_t placed = 0;
  Value outer_ref;
  for (int32_t p = 1; p <= length; ++p) {
    const Value& v = split.pages[size_t(p - 1)];
    if (v.type() != PDF_REF) throw_typecheck();
    XREFENTRY* e = find_xref_entry(doc, v->u.ref.num, v->u.ref.gen);
    if (p < first || p > last) {
      if (e) set_entry_load_state(*e, kLoadLeftOut);
      continue;
    }
    while (int32_t(open.size()) < levels) {
      OpenLevel level;
      new_object_number(doc, level.num);
      level.placed_at_open = placed;
      open.push_back(std::move(level));
    }
    Value page = split.dicts[size_t(p - 1)];
    if (page.type() == PDF_REF) throw_typecheck();
    if (page.type() != PDF_DICT) new_dict_value(page, 3); // an unreadable page: empty
    // Put back a page that an earlier part left out.
    if (e) assign_value(e->value, page);
    for (BUILTIN_NAME key : {N_Resources, N_MediaBox, N_CropBox, N_Rotate})
      copy_inherited_attr(page, name(key));
    open.back().kids.push_back(v);
    dict_put(page, name(N_Parent), ref_value(open.back().num, 0, &doc));
    ++placed;
    // Close full levels, and every level after the last page.
    while (!open.empty() && (open.back().kids.size() > 9 || p == last)) {
      OpenLevel level = std::move(open.back());
      open.pop_back();
      Value node;
      new_dict_value(node, 4);
      Value type;
      set_name_value(type, name(N_Pages));
      dict_put(node, name(N_Type), type);
      dict_put(node, name(N_Kids), new_array(level.kids));
      dict_put(node, name(N_Count), int_value(placed - level.placed_at_open));
      Value ref = Value::adopt(ref_value(level.num, 0, &doc));
      if (!open.empty()) dict_put(node, name(N_Parent), ref_value(open.back().num, 0, &doc));
      XREFENTRY* ne = find_xref_entry(doc, level.num, 0);
      if (!ne) throw_undefinedresult();
      assign_value(ne->value, node);
      if (open.empty()) {
        outer_ref = ref;
        break;
      }
      open.back().kids.push_back(ref);
    }
  }
  if (resolve_ref(doc.catalog) != PDF_DICT) new_dict_value(doc.catalog, 3);
  dict_put(doc.catalog, name(N_Pages), outer_ref); // null when no page was in range
  doc.page_count = placed;
}

void flatten_number_tree(const PDFVALUE& node, std::vector<Value>& out) {
  // Iterative: a stack of kids arrays with the next kid of each.
  struct Frame {
    Value kids;
    int32_t next;
  };
  std::vector<Frame> stack;
  std::unordered_set<const void*> on_path; // bodies of the nodes being visited
  std::vector<const void*> path;
  auto enter = [&](const PDFVALUE& raw) {
    Value n = resolved(raw);
    if (n.type() != PDF_DICT) return; // not a node: nothing to add
    const void* body = body_of(n);
    if (!on_path.insert(body).second) throw_limitcheck(); // the tree contains itself
    if (int32_t(stack.size()) >= limits::kMaxNumberTreeDepth) throw_limitcheck();
    Value nums = dict_get_array(n, name(N_Nums));
    if (nums.type() == PDF_ARRAY)
      for (int32_t i = 0; i < nums->u.array->length; ++i)
        out.emplace_back(nums->u.array->elems[i]);
    Value kids = dict_get_array(n, name(N_Kids));
    path.push_back(body);
    stack.push_back({kids, 0});
  };
  enter(node);
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.kids.type() != PDF_ARRAY || f.next >= f.kids->u.array->length) {
      on_path.erase(path.back());
      path.pop_back();
      stack.pop_back();
      continue;
    }
    Value kid(f.kids->u.array->elems[f.next++]);
    enter(kid);
  }
}

void split_page_labels(PDFDOC& doc, const SplitPages& split, int32_t first, int32_t last) {
  if (split.labels.type() == PDF_NULL) return;
  std::vector<Value> flat;
  flatten_number_tree(split.labels, flat);
  for (Value& v : flat)
    if (v.type() == PDF_INTEGER) v->u.i -= int64_t(first) - 1;
  size_t pairs = flat.size() / 2;
  auto index_of = [&](size_t pair) {
    Value k = resolved(flat[2 * pair]);
    int64_t n;
    if (!number_of(k, n)) throw_typecheck();
    return n;
  };
  // Leading pairs replaced by a later one that still starts at or before the first page.
  size_t start = 0;
  while (start + 1 < pairs && index_of(start + 1) <= 0)
    ++start;
  // Trailing pairs that begin after the part.
  const int64_t count = int64_t(last) - first + 1;
  while (pairs > start && flat[2 * (pairs - 1)].type() == PDF_INTEGER &&
         flat[2 * (pairs - 1)]->u.i >= count)
    --pairs;
  std::vector<Value> nums;
  for (size_t i = start; i < pairs; ++i) {
    int64_t c = index_of(i);
    Value d = resolved(flat[2 * i + 1]);
    if (d.type() == PDF_DICT && dict_get(d, name(N_S)).type() != PDF_NULL) {
      d = clone_shallow(d);
      int64_t s = 1;
      Value st = resolved(dict_get(d, name(N_St)));
      if (!number_of(st, s)) s = 1;
      if (c < 0) s -= c;
      if (s == 1)
        dict_remove(d, name(N_St));
      else
        dict_put(d, name(N_St), int_value(s));
    } else {
      d = Value(flat[2 * i + 1]);
    }
    nums.push_back(Value::adopt(int_value(c < 0 ? 0 : c)));
    nums.push_back(d);
  }
  Value labels;
  new_dict_value(labels, 1);
  dict_put(labels, name(N_Nums), new_array(nums));
  if (resolve_ref(doc.catalog) != PDF_DICT) new_dict_value(doc.catalog, 3);
  dict_put(doc.catalog, name(N_PageLabels), labels);
}

} // namespace varnel

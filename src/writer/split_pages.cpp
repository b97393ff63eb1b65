#include "writer/split_pages.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "core/builtin_names.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/document_ops.h"
#include "core/errors.h"
#include "core/limits.h"
#include "core/memstream.h"
#include "core/names.h"
#include "core/object_load.h"
#include "core/page_list.h"
#include "core/resolve.h"
#include "core/stream_length.h"
#include "core/xref.h"
#include "writer/hint_tables.h"
#include "writer/linear_order.h"
#include "writer/serialise.h"
#include "writer/write_order.h"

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

void collect_split_pages(PDFDOC& doc) {
  SPLITSTATE& split = doc.split;
  reset_split_state(split);
  // The pages as every writer sees them: the tree is mended first (a page held directly or met
  // again becomes an object of its own), and what the mending made belongs to the document
  // that the parts are cut from.
  const PAGELIST& list = mend_page_tree(doc);
  adopt_new_objects(doc);
  for (const Value& page : list.pages) {
    const int32_t n = split.page_list_count;
    assign_value(dynarray_grow_value(split.page_list, n), page);
    assign_value(dynarray_grow_value(split.page_dicts, n), resolved(page));
    split.page_list_count = n + 1;
  }
  Value labels = dict_get(doc.catalog, name(N_PageLabels));
  assign_value(split.saved_labels, labels);
}

void select_page_range(PDFDOC& doc, int32_t first, int32_t last) {
  SPLITSTATE& split = doc.split;
  const int64_t wanted = int64_t(last) - first + 1;
  const int32_t levels = wanted < 1 ? 0 : decimal_digits(wanted);
  if (levels > 8) throw_rangecheck();
  const int32_t length = split.page_list_count;
  if (last > length) last = length;

  std::vector<OpenLevel> open;
  int32_t placed = 0;
  Value outer_ref;
  for (int32_t p = 1; p <= length; ++p) {
    const PDFVALUE& v = split.page_list.ptr[p - 1];
    if (v.type != PDF_REF) throw_typecheck();
    XREFENTRY* e = find_xref_entry(doc, v.u.ref.num, v.u.ref.gen);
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
    const PDFVALUE& saved = split.page_dicts.ptr[p - 1];
    if (saved.type == PDF_REF) throw_typecheck();
    // A copy goes to the writer, which changes what it writes in place: the saved dictionary
    // stays as read for the parts that follow. This also puts back a page an earlier part
    // left out.
    Value page = copy_direct_parts(saved);
    if (page.type() != PDF_DICT) new_dict_value(page, 3); // an unreadable page: empty
    if (e) assign_value(e->value, page);
    for (BUILTIN_NAME key : {N_Resources, N_MediaBox, N_CropBox, N_Rotate})
      copy_inherited_attr(page, name(key));
    open.back().kids.emplace_back(v);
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
  forget_page_list(doc);
  doc.page_count = placed;
  split.selected_first = placed > 0 ? std::max(first, 1) : 0;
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

void split_page_labels(PDFDOC& doc, int32_t first, int32_t last) {
  const SPLITSTATE& split = doc.split;
  if (split.saved_labels.type == PDF_NULL) return;
  std::vector<Value> flat;
  flatten_number_tree(split.saved_labels, flat);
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
      d = copy_direct_parts(flat[2 * i + 1]); // the saved labels never reach the writer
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

Value copy_direct_parts(const PDFVALUE& v) {
  // Iterative over the nested containers; beyond the depth cap a container is shared, not
  // copied (hostile nesting only).
  struct Frame {
    const PDFVALUE* from;
    PDFVALUE* to;
  };
  auto fresh = [](const PDFVALUE& from, PDFVALUE& to) {
    if (from.type == PDF_ARRAY && from.u.array) {
      const PDFARRAY* a = from.u.array;
      PDFARRAY* b = new_array_value(to, a->length);
      for (int32_t i = 0; i < a->length; ++i)
        copy_value(b->elems[i], a->elems[i]);
      return true;
    }
    if (from.type == PDF_DICT && from.u.dict && !from.u.dict->stream) {
      // Slot for slot, so that the copy is laid out as the original.
      PDFDICT* d = from.u.dict;
      PDFDICT* c = new_dict_value(to, d->nslots);
      for (int32_t i = 0; i < d->nslots; ++i) {
        if (!d->slots[i].key) continue;
        name_add_ref(d->slots[i].key);
        c->slots[i].key = d->slots[i].key;
        copy_value(c->slots[i].value, d->slots[i].value);
      }
      return true;
    }
    copy_value(to, from);
    return false;
  };
  Value out;
  std::vector<Frame> stack;
  if (fresh(v, out.get())) stack.push_back({&v, &out.get()});
  int32_t copied = 0;
  while (!stack.empty()) {
    Frame f = stack.back();
    stack.pop_back();
    if (++copied > limits::kMaxInheritanceDepth) continue;
    if (f.to->type == PDF_ARRAY) {
      PDFARRAY* b = f.to->u.array;
      for (int32_t i = 0; i < b->length; ++i) {
        PDFVALUE& el = b->elems[i];
        if (el.type != PDF_ARRAY && el.type != PDF_DICT) continue;
        Value orig(el);
        release_value(el);
        if (fresh(orig, el)) stack.push_back({nullptr, &el});
      }
    } else {
      PDFDICT* d = f.to->u.dict;
      for (int32_t i = 0; i < d->nslots; ++i) {
        PDFVALUE& el = d->slots[i].value;
        if (!d->slots[i].key || (el.type != PDF_ARRAY && el.type != PDF_DICT)) continue;
        Value orig(el);
        release_value(el);
        if (fresh(orig, el)) stack.push_back({nullptr, &el});
      }
    }
  }
  return out;
}

namespace {

// Kinds and sections the estimate places objects with.
constexpr int32_t kEstimateKindTrailer = 0;
// A visited count that no walk from a trailer climbs above 0: pages there are entered.
constexpr int32_t kEnterPagesVisited = -999999999;
constexpr int32_t kEstimateKindPage = 4;
constexpr int32_t kEstimateKindThumbnail = 12;
// Bytes a stream adds beyond its dictionary and data ("stream", "endstream" and line ends),
// and bytes of an object's cross-reference entry.
constexpr int64_t kStreamKeywordBytes = 18;
constexpr int64_t kXrefEntryBytes = 20;

void add_size(int64_t& total, int64_t n) { total = n > INT64_MAX - total ? INT64_MAX : total + n; }

// The reference of the current page set's page i, whose dictionary is page (as get_page
// gives it): the split page list knows it for the range selected last (or for the whole
// document before any cut). Null when the page list does not name that dictionary.
Value page_reference(PDFDOC& doc, int32_t i, const PDFVALUE& page) {
  const SPLITSTATE& split = doc.split;
  const int64_t at = int64_t(split.selected_first > 0 ? split.selected_first : 1) - 1 + i;
  if (at < 0 || at >= split.page_list_count) return Value();
  const PDFVALUE& ref = split.page_list.ptr[at];
  if (ref.type != PDF_REF) return Value();
  XREFENTRY* e = find_xref_entry(doc, ref.u.ref.num, ref.u.ref.gen);
  if (!e || e->value.type != PDF_DICT || e->value.u.dict != page.u.dict) return Value();
  return Value(ref);
}

} // namespace

void estimate_page_sizes(PDFDOC& doc) {
  SPLITSTATE& split = doc.split;
  WRITERSTATE& w = doc.writer;
  for (XREFSECTION* s = doc.xref; s; s = s->next)
    for (int32_t i = 0; i < s->count; ++i) {
      XREFENTRY& e = s->entries[i];
      e.pass_stamp = e.section = e.kind = e.sequence = e.write_position = 0;
      e.estimated_size = 0;
    }
  ++doc.pass_stamp; // one stamp for the whole estimate: a shared object counts once
  LINEARSTATE lin;
  struct Free {
    LINEARSTATE& l;
    ~Free() { free_linear_state(l); }
  } free_lin{lin};

  // What the catalog reaches without passing through a page.
  w.current_section = kSectionPlain;
  w.next_sequence = 1;
  Value root(doc.root);
  place_walk(doc, lin, root, kKindOther, -1);

  // Each page in turn with what it reaches first.
  int32_t pages = 0;
  for (int32_t i = 0;; ++i) {
    Value page = get_page(doc, i);
    if (page.type() != PDF_DICT) break;
    Value ref = page_reference(doc, i, page);
    w.current_section = i + 1;
    place_walk(doc, lin, page, kKindOther, -1);
    Value thumb = dict_get(page, name(N_Thumb));
    if (thumb.type() == PDF_REF) place_walk(doc, lin, thumb, kEstimateKindThumbnail, -1);
    place_object(doc, lin, ref, kEstimateKindPage, -1);
    pages = i + 1;
  }

  // Objects that only a trailer reaches belong to the section after the last page; pages met
  // there are entered too.
  for (XREFSECTION* s = doc.xref; s; s = s->next) {
    for (int32_t i = 0; i < s->count; ++i)
      s->entries[i].write_position = s->entries[i].objnum;
    if (s->trailer.type == PDF_DICT)
      place_walk(doc, lin, s->trailer, kEstimateKindTrailer, -1, kEnterPagesVisited);
  }

  // Every object is written once without stream data; numbers as wide as the real ones.
  w.main_count = doc.next_object_number;
  w.first_page_count = 1;
  split.base_size = 0;
  for (int32_t k = 0; k <= pages; ++k)
    dynarray_at(split.page_sizes, k) = 0;
  split.page_size_count = pages + 1;
  PDFOSTREAM out;
  for (XREFSECTION* s = doc.xref; s; s = s->next) {
    for (int32_t i = 0; i < s->count; ++i) {
      XREFENTRY& e = s->entries[i];
      e.estimated_size = 0;
      if (e.value.type == PDF_MARK || e.value.type == PDF_MISSING) continue;
      if (e.section >= kSectionExcluded || e.objnum >= doc.object_count) continue;
      const int64_t offset = e.offset;
      write_indirect_object(doc, e, out, 0);
      e.offset = offset;
      int64_t size = int64_t(out.size());
      out.close();
      if (value_is_stream(e.value)) {
        add_size(size, stream_data_length(e.value));
        add_size(size, kStreamKeywordBytes);
      }
      add_size(size, kXrefEntryBytes);
      e.estimated_size = size > INT32_MAX ? INT32_MAX : int32_t(size);
      if (e.section <= pages)
        add_size(split.page_sizes.ptr[e.section], size);
      else
        add_size(split.base_size, size);
    }
    if (s->trailer.type == PDF_DICT) {
      write_value(doc, s->trailer, out, 0);
      add_size(split.base_size, int64_t(out.size()));
      out.close();
    }
  }
  clear_encryption_numbers(doc);
}

} // namespace varnel

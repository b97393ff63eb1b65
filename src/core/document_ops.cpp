/*
 * Reads dictionary entries with type checks and builds page lookup, attribute inheritance, shallow
 * copies and the linearised test on them. Lookups go through dict_get and, where the type matters,
 * resolve the local Value before testing it. A null result stands for a missing entry, while wrong
 * types leave as exceptions. Both inheritance walks climb /Parent under the same depth limit.
 */
#include "core/document_ops.h"

#include <cmath>

#include "core/checked.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/limits.h"
#include "core/names.h"
#include "core/page_list.h"
#include "core/resolve.h"
#include "core/value_access.h"

namespace varnel {

namespace {

// Rounds a real half up into the 64-bit range (saturating).
int64_t round_real(double x) {
  // NaN fails both range comparisons below and would reach the cast, which is undefined for it.
  if (std::isnan(x)) return 0;
  double r = std::floor(x + 0.5);
  // The bounds sit just inside 2^63 (about 9.223e18), so the cast cannot overflow. 2.5 gives 3 and
  // -2.5 gives -2.
  if (r >= 9.2e18) return INT64_MAX;
  if (r <= -9.2e18) return INT64_MIN;
  return static_cast<int64_t>(r);
}

} // namespace

double dict_get_number(const PDFVALUE& dict, const PDFNAME* key, double default_value) {
  Value v = dict_get(dict, key);
  resolve_ref(v.get());
  if (v.type() == PDF_INTEGER || v.type() == PDF_INTEGER2) return static_cast<double>(v->u.i);
  if (v.type() == PDF_REAL) return v->u.r;
  return default_value;
}

Value dict_get_array(const PDFVALUE& dict, const PDFNAME* key) {
  Value v = dict_get(dict, key);
  int t = resolve_ref(v.get());
  if (t != PDF_NULL && t != PDF_ARRAY) throw_typecheck();
  return v;
}

Value dict_get_typed(const PDFVALUE& dict, const PDFNAME* key, uint8_t type) {
  Value v = dict_get(dict, key);
  int t = resolve_ref(v.get());
  if (t == PDF_NULL) throw_undefined();
  if (t == type) return v;
  if (type == PDF_INTEGER && t == PDF_REAL) return Value::adopt(int_value(round_real(v->u.r)));
  throw_typecheck();
}

bool is_stream(PDFVALUE& v) {
  resolve_ref(v);
  return value_is_stream(v);
}

Value clone_shallow(const PDFVALUE& v) {
  Value src(v);
  resolve_ref(src.get());
  if (src.type() == PDF_ARRAY) {
    PDFARRAY* a = src->u.array;
    int32_t n = a->length;
    // One more element is allocated below, and n + 1 would overflow int32_t at this length.
    if (n >= INT32_MAX) throw_limitcheck();
    Value out;
    PDFARRAY* b = new_array_value(out.get(), n + 1);
    for (int32_t i = 0; i < n; ++i)
      copy_value(b->elems[i], a->elems[i]);
    return out;
  }
  if (src.type() == PDF_DICT) {
    PDFDICT* d = src->u.dict;
    Value out;
    PDFDICT* e = new_dict_value(out.get(), d->nslots);
    for (int32_t i = 0; i < d->nslots; ++i) {
      const PDFDICTSLOT& s = d->slots[i];
      if (!s.key) continue;
      // The new slot holds its own reference to the key, separate from the source dictionary's.
      name_add_ref(s.key);
      e->slots[i].key = s.key;
      copy_value(e->slots[i].value, s.value);
    }
    // The slots were filled directly by position, gaps included, so rehash has to follow the last
    // of them.
    e->rehash();
    return out;
  }
  return src;
}

Value get_page(PDFDOC& doc, int32_t index) {
  const PAGELIST& list = page_list(doc);
  if (index >= 0 && size_t(index) < list.pages.size()) {
    Value page(list.pages[size_t(index)]);
    resolve_ref(page.get());
    return page;
  }
  // Callers must check the type: with 3 pages, index 3 or -1 returns the integer 3.
  return Value::adopt(int_value(int64_t(list.pages.size())));
}

Value get_inherited_attr(const PDFVALUE& node, const PDFNAME* key) {
  Value v = dict_get(node, key);
  // Tests the entry as stored: a reference counts as present whatever it points to, and is
  // returned unresolved.
  if (v.type() != PDF_NULL) return v;
  Value current(node);
  // The bound also ends a /Parent chain that loops back on itself.
  for (int i = 0; i < limits::kMaxInheritanceDepth; ++i) {
    Value parent = dict_get(current, builtin_name(N_Parent));
    if (parent.type() == PDF_NULL) break;
    resolve_ref_or_null(parent.get()); // a /Parent that names no object ends the search
    Value found = dict_get(parent, key);
    if (found.type() != PDF_NULL) return found;
    current = std::move(parent);
  }
  return Value();
}

void copy_inherited_attr(PDFVALUE& page, PDFNAME* key) {
  Value own = dict_get(page, key);
  if (own.type() != PDF_NULL) return;
  Value current(page);
  for (int i = 0; i < limits::kMaxInheritanceDepth; ++i) {
    Value parent = dict_get(current, builtin_name(N_Parent));
    if (parent.type() == PDF_NULL) return;
    resolve_ref_or_null(parent.get()); // a /Parent that names no object ends the search
    Value found = dict_get(parent, key);
    if (found.type() != PDF_NULL) {
      // Stored as found, so a reference in the ancestor stays a reference in the page.
      dict_put(page, key, found);
      return;
    }
    current = std::move(parent);
  }
}

bool is_linearized(PDFDOC& doc) {
  XREFSECTION* first = doc.xref;
  if (!first || !first->next || first->next->next) return false;
  XREFSECTION* second = first->next;
  if (first->offset > 1024 || first->offset > second->offset) return false;
  // The second section must cover objects from 0 up to where the first begins: with second->count
  // 20, first->first must be 20.
  if (second->first != 0 || first->first != second->count) return false;
  Value obj = Value::adopt(ref_value(first->first, 0, &doc));
  resolve_ref(obj.get());
  if (obj.type() != PDF_DICT) return false;
  Value lin = dict_get(obj, builtin_name(N_Linearized));
  int t = resolve_ref(lin.get());
  if (t == PDF_NULL) return false;
  if (t == PDF_INTEGER || t == PDF_INTEGER2) return lin->u.i == 1;
  if (t == PDF_REAL) return round_real(lin->u.r) == 1;
  throw_typecheck();
}

} // namespace varnel

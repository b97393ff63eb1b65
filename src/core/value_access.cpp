/*
 * Converts, compares and indexes tagged values, following indirect references first where the
 * operation calls for it. Some conversions raise an error on an unsuitable value, others return
 * false and leave the output alone. Resolved copies are held in a Value, so their reference is
 * dropped on every path, exceptions included. Keyed access goes by container: for an array the key
 * becomes an index and the indexed functions do the work, while for a dictionary a name key goes
 * to the dictionary functions.
 */
#include "core/value_access.h"

#include <cmath>

#include "core/checked.h"
#include "core/dict.h"
#include "core/errors.h"
#include "core/resolve.h"

namespace varnel {

namespace {

// floor(x + 0.5) as an index; false when that is not a number in the 64-bit range.
bool round_real_index(double x, int64_t& out) {
  double r = std::floor(x + 0.5);
  // The limits lie just inside the 64-bit range (about 9.22e18), so the cast below is always
  // defined. Written as a negated test so that NaN, which fails both comparisons, is refused.
  if (!(r >= -9.2e18 && r <= 9.2e18)) return false;
  out = static_cast<int64_t>(r);
  return true;
}

} // namespace

int32_t value_to_int(PDFVALUE& v) {
  resolve_ref(v);
  if (v.type == PDF_INTEGER) return static_cast<int32_t>(v.u.i);
  if (v.type == PDF_REAL) {
    // Halves round upwards, not away from zero: 2.5 gives 3 and -2.5 gives -2.
    double r = std::floor(v.u.r + 0.5);
    if (!(r >= -2147483648.0 && r <= 2147483647.0)) throw_rangecheck(); // NaN fails too
    return static_cast<int32_t>(r);
  }
  throw_typecheck();
}

int64_t value_integer(const PDFVALUE& v) {
  Value c(v);
  int t = resolve_ref(c.get());
  if (t == PDF_INTEGER) return c->u.i;
  if (t == PDF_REAL) {
    // A plain copy without a reference is enough, as a real has no counted body. Going through
    // value_to_int also means that reals are held to the 32-bit range here, although integers come
    // back with all 64 bits.
    PDFVALUE r = c.get();
    return value_to_int(r);
  }
  throw_typecheck();
}

bool value_as_int(const PDFVALUE& v, int32_t& out) {
  Value c(v);
  resolve_ref(c.get());
  if (c->type == PDF_INTEGER) {
    out = clamp_i32(c->u.i);
    return true;
  }
  if (c->type == PDF_REAL) {
    out = clamp_real_to_i32(c->u.r);
    return true;
  }
  return false;
}

bool value_as_number(const PDFVALUE& v, double& out) {
  Value c(v);
  resolve_ref(c.get());
  // Both integer types count as numbers here, whereas value_as_int refuses the second one.
  switch (c->type) {
  case PDF_INTEGER:
  case PDF_INTEGER2:
    out = static_cast<double>(c->u.i);
    return true;
  case PDF_REAL:
    out = c->u.r;
    return true;
  default:
    return false;
  }
}

double value_to_number(PDFVALUE& v) {
  resolve_ref(v);
  switch (v.type) {
  case PDF_INTEGER:
  case PDF_INTEGER2:
    return static_cast<double>(v.u.i);
  case PDF_REAL:
    return v.u.r;
  default:
    throw_typecheck();
  }
}

int32_t name_id(const PDFVALUE& v) {
  if (v.type == PDF_NAME || v.type == PDF_KEYWORD) return v.u.name ? v.u.name->id : -1;
  if (v.type != PDF_REF) return -1;
  Value copy(v);
  resolve_ref(copy);
  // The recursive call sees the resolved object. The id is a plain number, so it outlives the copy
  // released on return.
  return name_id(copy);
}

const char* name_text(PDFVALUE* v) {
  if (!v) return "NullName";
  resolve_ref(*v);
  if (v->type != PDF_NAME && v->type != PDF_KEYWORD) return "NotAName";
  // The text belongs to the name record, so the pointer is good only as long as something, such as
  // v itself, keeps that record alive.
  return name_record_text(v->u.name);
}

const char* name_record_text(const PDFNAME* name) { return name ? name->text : "(nullname)"; }

bool is_name(PDFVALUE& v, const PDFNAME* name) {
  // Ownership moves out of v before resolving, so if resolve_ref throws, the reference is dropped
  // once and v is already null.
  Value consumed = Value::adopt(v);
  v = PDFVALUE{};
  resolve_ref(consumed);
  // Names are interned, one record per text, so comparing pointers compares texts. A keyword with
  // the same record does not match.
  return consumed.type() == PDF_NAME && consumed->u.name == name;
}

bool is_not_name(PDFVALUE& v, const PDFNAME* name) {
  Value consumed = Value::adopt(v);
  v = PDFVALUE{};
  resolve_ref(consumed);
  return !(consumed.type() == PDF_NAME && consumed->u.name == name);
}

int32_t value_length(const PDFVALUE& v) {
  if (v.type == PDF_REF) {
    Value copy(v);
    resolve_ref(copy);
    return value_length(copy);
  }
  switch (v.type) {
  case PDF_ARRAY:
    return v.u.array ? v.u.array->length : 0;
  case PDF_STRING:
    return v.u.string ? v.u.string->length : 0;
  case PDF_DICT:
    // Counts filled slots only; a loop over slot numbers needs dict_slot_count as its bound
    // instead.
    return v.u.dict ? v.u.dict->count_entries() : 0;
  case PDF_NULL:
    return 0;
  default:
    throw_typecheck();
  }
}

int32_t dict_slot_count(const PDFVALUE& v) {
  return v.type == PDF_DICT && v.u.dict ? v.u.dict->nslots : 0;
}

int32_t string_to_int(const PDFSTRING* s) {
  // Unsigned, so that older bytes simply shift out at the top: 01 02 gives 258, 01 00 00 00 02
  // gives 2, and FF FF FF FF ends as -1.
  uint32_t n = 0;
  if (s)
    for (int32_t i = 0; i < s->length; ++i)
      n = (n << 8) | s->data[i];
  return static_cast<int32_t>(n);
}

bool values_equal(const PDFVALUE& a, const PDFVALUE& b) {
  if (a.type != b.type) {
    // Integers and reals compare numerically in either order; any other mix is unequal.
    if (a.type == PDF_INTEGER && b.type == PDF_REAL) return static_cast<double>(a.u.i) == b.u.r;
    if (a.type == PDF_REAL && b.type == PDF_INTEGER) return a.u.r == static_cast<double>(b.u.i);
    return false;
  }
  switch (a.type) {
  case PDF_NULL:
  case PDF_MARK:
  case PDF_MISSING:
    return true;
  case PDF_BOOLEAN:
    // Only bit 0 of the payload counts, so the raw bytes are not compared.
    return value_bool(a) == value_bool(b);
  case PDF_INTEGER:
  case PDF_INTEGER2:
    return a.u.i == b.u.i;
  case PDF_REAL:
    return a.u.r == b.u.r;
  case PDF_REF:
    // Compares the targets' identity, not their contents: two references to different objects are
    // unequal even if the objects match.
    return a.u.ref.num == b.u.ref.num && a.u.ref.gen == b.u.ref.gen && a.u.ref.doc == b.u.ref.doc;
  case PDF_STRING: {
    const PDFSTRING* x = a.u.string;
    const PDFSTRING* y = b.u.string;
    if (x == y) return true;
    // A missing body equals only another missing body, not an empty string.
    if (!x || !y || x->length != y->length) return false;
    for (int32_t i = 0; i < x->length; ++i)
      if (x->data[i] != y->data[i]) return false;
    return true;
  }
  case PDF_KEYWORD:
  case PDF_NAME:
    return a.u.name == b.u.name;
  case PDF_ARRAY:
    // Arrays and dictionaries are equal only when they share one body; separate bodies with the
    // same contents are unequal.
    return a.u.array == b.u.array;
  case PDF_DICT:
    return a.u.dict == b.u.dict;
  default:
    return false;
  }
}

Value array_get(PDFVALUE& v, int64_t idx) {
  resolve_ref(v);
  if (v.type == PDF_ARRAY && v.u.array) {
    const PDFARRAY* a = v.u.array;
    if (idx >= 0 && idx < a->length) return Value(a->elems[idx]);
  } else if (v.type == PDF_DICT && v.u.dict) {
    const PDFDICT* d = v.u.dict;
    // The index is a slot number, not the n-th entry, so empty slots are reachable too.
    if (idx >= 0 && idx < d->nslots) return Value(d->slots[idx].value);
  }
  return Value();
}

Value value_get(PDFVALUE& container, PDFVALUE& key) {
  Value k = Value::adopt(key); // consumed
  key = PDFVALUE{};
  resolve_ref(container);
  resolve_ref(k);
  if (container.type == PDF_ARRAY) {
    int64_t idx;
    if (k.type() == PDF_INTEGER)
      idx = k->u.i;
    else if (k.type() == PDF_REAL) {
      // A real key too large for an index reads as null, like any index outside the array;
      // value_put raises RANGECHECK for the same key.
      if (!round_real_index(k->u.r, idx)) return Value();
    } else
      throw_typecheck();
    return array_get(container, idx);
  }
  if (container.type == PDF_DICT && k.type() == PDF_NAME) return dict_get(container, k->u.name);
  return Value();
}

void array_put(PDFVALUE& v, int64_t idx, const PDFVALUE& value) {
  resolve_ref(v);
  if (v.type == PDF_ARRAY && v.u.array) {
    PDFARRAY* a = v.u.array;
    if (idx < 0 || idx >= a->length) throw_rangecheck();
    // assign_value takes the new reference before dropping the old one, so value may be the very
    // element being replaced.
    assign_value(a->elems[idx], value);
  } else if (v.type == PDF_DICT && v.u.dict) {
    PDFDICT* d = v.u.dict;
    if (idx < 0 || idx >= d->nslots) throw_rangecheck();
    // Only the value changes; the slot's key stays as it is.
    assign_value(d->slots[idx].value, value);
  } else {
    throw_typecheck();
  }
}

void value_put(PDFVALUE& container, PDFVALUE& key, const PDFVALUE& value) {
  resolve_ref(container);
  // Unlike value_get, the key is not consumed: it is resolved in place and the caller still has to
  // release it.
  resolve_ref(key);
  if ((container.type == PDF_NULL || container.type == PDF_DICT) && key.type == PDF_NAME) {
    dict_put(container, key.u.name, value);
    return;
  }
  if (container.type == PDF_ARRAY) {
    int64_t idx;
    if (key.type == PDF_INTEGER)
      idx = key.u.i;
    else if (key.type == PDF_REAL) {
      if (!round_real_index(key.u.r, idx)) throw_rangecheck();
    } else
      throw_typecheck();
    array_put(container, idx, value);
    return;
  }
  throw_typecheck();
}

} // namespace varnel

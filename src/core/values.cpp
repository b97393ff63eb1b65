#include "core/values.h"

#include <cstdlib>
#include <cstring>

#include "core/alloc.h"
#include "core/errors.h"
#include "core/names.h"
#include "core/streamrec.h"

namespace varnel {

namespace {

bool has_counted_body(const PDFVALUE& v) {
  switch (v.type) {
  case PDF_ARRAY:
    return v.u.array != nullptr;
  case PDF_STRING:
    return v.u.string != nullptr;
  case PDF_DICT:
    return v.u.dict != nullptr;
  default:
    return false;
  }
}

int32_t& body_refs(const PDFVALUE& v) {
  switch (v.type) {
  case PDF_ARRAY:
    return v.u.array->nrefs;
  case PDF_STRING:
    return v.u.string->nrefs;
  default:
    return v.u.dict->nrefs;
  }
}

// Deletes a body whose children have been dropped (its destructor then frees only storage).
void delete_body(const PDFVALUE& b) {
  if (b.type == PDF_ARRAY)
    delete b.u.array;
  else if (b.type == PDF_STRING)
    delete b.u.string;
  else
    delete b.u.dict;
}

int32_t child_count(const PDFVALUE& b) {
  return b.type == PDF_ARRAY ? b.u.array->length : b.u.dict->nslots;
}

PDFVALUE& child_at(const PDFVALUE& b, int32_t i) {
  return b.type == PDF_ARRAY ? b.u.array->elems[i] : b.u.dict->slots[i].value;
}

// Drops every child reference of an array or dictionary whose count reached 0. Strings whose
// count reaches 0 are deleted; arrays and dictionaries whose count reaches 0 are kept, in
// order, in the first elements (or slot values) of b itself, for the caller to free. Returns
// how many were kept.
int32_t gather_dying_children(const PDFVALUE& b) {
  const int32_t n = child_count(b);
  int32_t kept = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (b.type == PDF_DICT) {
      name_release(b.u.dict->slots[i].key);
      b.u.dict->slots[i].key = nullptr;
    }
    PDFVALUE& slot = child_at(b, i);
    const PDFVALUE c = slot;
    slot = PDFVALUE{};
    if (c.type == PDF_NAME || c.type == PDF_KEYWORD) {
      name_release(c.u.name);
    } else if (has_counted_body(c) && body_refs(c) > 0 && --body_refs(c) == 0) {
      if (c.type == PDF_STRING)
        delete_body(c);
      else
        child_at(b, kept++) = c; // an element already emptied
    }
  }
  return kept;
}

// The first element of a body whose children are being freed: the body that waits for it
// (null for none) and how many of its own dying children, in elements 1 to that count, are
// still to be freed. Held in a mark, which nothing else ever finds inside a dying body.
PDFVALUE waiting_link(const PDFVALUE& parent, int32_t remaining) {
  PDFVALUE link;
  link.type = PDF_MARK;
  void* body = parent.type == PDF_ARRAY  ? static_cast<void*>(parent.u.array)
               : parent.type == PDF_DICT ? static_cast<void*>(parent.u.dict)
                                         : nullptr;
  std::memcpy(link.u.bytes, &body, sizeof body);
  std::memcpy(link.u.bytes + 8, &remaining, sizeof remaining);
  link.u.bytes[12] = parent.type;
  return link;
}

void read_link(const PDFVALUE& link, PDFVALUE& parent, int32_t& remaining) {
  void* body;
  std::memcpy(&body, link.u.bytes, sizeof body);
  std::memcpy(&remaining, link.u.bytes + 8, sizeof remaining);
  parent = PDFVALUE{};
  parent.type = link.u.bytes[12];
  if (parent.type == PDF_ARRAY)
    parent.u.array = static_cast<PDFARRAY*>(body);
  else if (parent.type == PDF_DICT)
    parent.u.dict = static_cast<PDFDICT*>(body);
}

// Frees a body whose count reached 0, with neither recursion nor memory of its own, so that
// values of any depth are freed even without free memory: a body with dying children keeps
// them in its own first elements, and descends into the first while that element links it to
// the body that waits for it.
void free_body(const PDFVALUE& body) {
  if (body.type == PDF_STRING) {
    delete_body(body);
    return;
  }
  PDFVALUE waiting;        // the innermost body whose dying children are not all freed
  PDFVALUE current = body; // a dying body whose children are still to be dropped
  for (;;) {
    if (current.type != PDF_NULL) {
      const int32_t kept = gather_dying_children(current);
      if (kept == 0) {
        delete_body(current);
        current = PDFVALUE{};
        continue;
      }
      const PDFVALUE first = child_at(current, 0);
      child_at(current, 0) = waiting_link(waiting, kept - 1);
      waiting = current;
      current = first;
      continue;
    }
    if (waiting.type == PDF_NULL) return;
    PDFVALUE& link = child_at(waiting, 0);
    PDFVALUE parent;
    int32_t remaining;
    read_link(link, parent, remaining);
    if (remaining == 0) {
      link = PDFVALUE{};
      delete_body(waiting);
      waiting = parent;
      continue;
    }
    PDFVALUE& next = child_at(waiting, remaining);
    current = next;
    next = PDFVALUE{};
    link = waiting_link(parent, remaining - 1);
  }
}

} // namespace

// ---- Bodies ----------------------------------------------------------------------------------

namespace {

// A body of size bytes and n trailing items of item bytes, zero-filled.
void* body_with_items(size_t size, int32_t n, size_t item) {
  if (n < 0) throw_rangecheck();
  return checked_calloc(1, uint64_t(size) + uint64_t(n) * item);
}

} // namespace

void* PDFARRAY::operator new(size_t size, int32_t n) {
  return body_with_items(size, n, sizeof(PDFVALUE));
}
void PDFARRAY::operator delete(void* p) { std::free(p); }
void PDFARRAY::operator delete(void* p, int32_t) { std::free(p); }
void* PDFSTRING::operator new(size_t size, int32_t n) {
  if (n < 0) throw_rangecheck();
  // The bytes and their NUL; not zero-filled, the constructor writes them all.
  return checked_malloc(uint64_t(size) + uint64_t(n) + 1);
}
void PDFSTRING::operator delete(void* p) { std::free(p); }
void PDFSTRING::operator delete(void* p, int32_t) { std::free(p); }
void* PDFDICT::operator new(size_t size, int32_t n) {
  return body_with_items(size, n, sizeof(PDFDICTSLOT));
}
void PDFDICT::operator delete(void* p) { std::free(p); }
void PDFDICT::operator delete(void* p, int32_t) { std::free(p); }

PDFARRAY::PDFARRAY(int32_t n) : nrefs(1), length(0), elems(nullptr) {
  if (n < 0) throw_rangecheck();
  elems = reinterpret_cast<PDFVALUE*>(this + 1); // zero-filled: null values
  length = n;
}

PDFARRAY::~PDFARRAY() {
  for (int32_t i = 0; i < length; ++i)
    release_value(elems[i]);
}

PDFSTRING::PDFSTRING(const void* bytes, int32_t n) : nrefs(1), length(0), data(nullptr) {
  if (n < 0) throw_rangecheck();
  data = reinterpret_cast<uint8_t*>(this + 1);
  if (n > 0) {
    if (bytes)
      std::memcpy(data, bytes, static_cast<size_t>(n));
    else
      std::memset(data, 0, static_cast<size_t>(n));
  }
  data[n] = 0;
  length = n;
}

PDFSTRING::~PDFSTRING() = default;

PDFDICT::PDFDICT(int32_t n)
    : nrefs(1), nslots(0), slots(nullptr), pass_stamp(0), hash_mask(0), stream(nullptr),
      hash(nullptr) {
  if (n < 0) throw_rangecheck();
  slots = first_slots(); // zero-filled: empty slots
  nslots = n;
}

PDFDICT::~PDFDICT() {
  for (int32_t i = 0; i < nslots; ++i) {
    name_release(slots[i].key);
    release_value(slots[i].value);
  }
  if (slots != first_slots()) std::free(slots);
  std::free(hash);
  streamrec_free(stream);
}

// ---- Lifetime --------------------------------------------------------------------------------

void add_counted_ref(const PDFVALUE& v) {
  if (v.type == PDF_NAME || v.type == PDF_KEYWORD)
    name_add_ref(v.u.name);
  else if (has_counted_body(v))
    ++body_refs(v);
}

PDFVALUE& assign_value(PDFVALUE& dst, const PDFVALUE& src) {
  PDFVALUE copy = src; // src may be dst, or live inside dst's body
  add_value_ref(copy);
  release_value(dst);
  dst = copy;
  return dst;
}

void drop_counted_ref(PDFVALUE& v) {
  PDFVALUE old = v;
  v = PDFVALUE{};
  if (old.type == PDF_NAME || old.type == PDF_KEYWORD) {
    name_release(old.u.name);
  } else if (has_counted_body(old)) {
    int32_t& refs = body_refs(old);
    if (refs <= 0) return; // already freed or never counted: never free twice
    if (--refs == 0) free_body(old);
  }
}

void value_dtor(PDFVALUE& v) { release_value(v); }

void release_value_pair(PDFVALUE* pair) {
  release_value(pair[1]);
  release_value(pair[0]);
}

void init_null_value(PDFVALUE& v) { v = PDFVALUE{}; }

void move_value(PDFVALUE& dst, PDFVALUE& src) {
  if (&dst == &src) return;
  PDFVALUE taken = src;
  src = PDFVALUE{};
  release_value(dst);
  dst = taken;
}

// ---- Construction ----------------------------------------------------------------------------

static void set_name_typed(PDFVALUE& v, PDFNAME* name, uint8_t type) {
  name_add_ref(name);
  release_value(v);
  v.u = PDFPAYLOAD{};
  v.u.name = name;
  v.type = type;
}

void set_name_value(PDFVALUE& v, PDFNAME* name) { set_name_typed(v, name, PDF_NAME); }
void set_keyword_value(PDFVALUE& v, PDFNAME* name) { set_name_typed(v, name, PDF_KEYWORD); }

PDFARRAY* new_array_value(PDFVALUE& v, int32_t n) {
  PDFARRAY* a = new (n) PDFARRAY(n);
  release_value(v);
  v.u = PDFPAYLOAD{};
  v.u.array = a;
  v.type = PDF_ARRAY;
  return a;
}

PDFDICT* new_dict_value(PDFVALUE& v, int32_t n) {
  PDFDICT* d = new (n) PDFDICT(n);
  release_value(v);
  v.u = PDFPAYLOAD{};
  v.u.dict = d;
  v.type = PDF_DICT;
  return d;
}

PDFSTRING* new_string_value(PDFVALUE& v, const void* data, int32_t n) {
  PDFSTRING* s = new (n) PDFSTRING(data, n);
  release_value(v);
  v.u = PDFPAYLOAD{};
  v.u.string = s;
  v.type = PDF_STRING;
  return s;
}

} // namespace varnel

#include "core/values.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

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

void free_body_recursive(const PDFVALUE& b);

// Drops the reference a child value holds; a body whose count reaches 0 is queued on the work
// list (or, without one, freed at once). The child becomes null.
void drop_child(PDFVALUE& v, std::vector<PDFVALUE>* work) {
  if (v.type == PDF_NAME || v.type == PDF_KEYWORD) {
    name_release(v.u.name);
  } else if (has_counted_body(v) && body_refs(v) > 0 && --body_refs(v) == 0) {
    PDFVALUE body = v;
    v = PDFVALUE{};
    if (!work) {
      free_body_recursive(body);
      return;
    }
    try {
      work->push_back(body);
    } catch (const std::bad_alloc&) {
      free_body_recursive(body);
    }
    return;
  }
  v = PDFVALUE{};
}

void drop_children(const PDFVALUE& b, std::vector<PDFVALUE>* work) {
  if (b.type == PDF_ARRAY) {
    PDFARRAY* a = b.u.array;
    for (int32_t i = 0; i < a->length; ++i)
      drop_child(a->elems[i], work);
  } else if (b.type == PDF_DICT) {
    PDFDICT* d = b.u.dict;
    for (int32_t i = 0; i < d->nslots; ++i) {
      name_release(d->slots[i].key);
      d->slots[i].key = nullptr;
      drop_child(d->slots[i].value, work);
    }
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

void free_body_recursive(const PDFVALUE& b) {
  drop_children(b, nullptr);
  delete_body(b);
}

// Frees a body whose count reached 0. Children are released through a work list so that
// deeply nested values are freed without deep recursion; without memory for the list the rest
// is freed recursively.
void free_body(const PDFVALUE& body) {
  std::vector<PDFVALUE> work;
  try {
    work.reserve(16);
  } catch (const std::bad_alloc&) {
    free_body_recursive(body);
    return;
  }
  work.push_back(body);
  while (!work.empty()) {
    PDFVALUE b = work.back();
    work.pop_back();
    drop_children(b, &work);
    delete_body(b);
  }
}

} // namespace

// ---- Bodies ----------------------------------------------------------------------------------

void* PDFARRAY::operator new(size_t size) { return checked_malloc(size); }
void PDFARRAY::operator delete(void* p) { std::free(p); }
void* PDFSTRING::operator new(size_t size) { return checked_malloc(size); }
void PDFSTRING::operator delete(void* p) { std::free(p); }
void* PDFDICT::operator new(size_t size) { return checked_malloc(size); }
void PDFDICT::operator delete(void* p) { std::free(p); }

PDFARRAY::PDFARRAY(int32_t n) : nrefs(1), elems(nullptr), length(0) {
  if (n < 0) throw_rangecheck();
  elems = static_cast<PDFVALUE*>(checked_calloc(static_cast<uint64_t>(n), sizeof(PDFVALUE)));
  length = n;
}

PDFARRAY::~PDFARRAY() {
  for (int32_t i = 0; i < length; ++i)
    release_value(elems[i]);
  std::free(elems);
}

PDFSTRING::PDFSTRING(const void* bytes, int32_t n) : nrefs(1), data(nullptr), length(0) {
  if (n < 0) throw_rangecheck();
  data = static_cast<uint8_t*>(checked_malloc(static_cast<uint64_t>(n) + 1));
  if (n > 0) {
    if (bytes)
      std::memcpy(data, bytes, static_cast<size_t>(n));
    else
      std::memset(data, 0, static_cast<size_t>(n));
  }
  data[n] = 0;
  length = n;
}

PDFSTRING::~PDFSTRING() { std::free(data); }

PDFDICT::PDFDICT(int32_t n)
    : nrefs(1), slots(nullptr), nslots(0), pass_stamp(0), stream(nullptr), hash(nullptr),
      hash_mask(0) {
  if (n < 0) throw_rangecheck();
  slots = static_cast<PDFDICTSLOT*>(checked_calloc(static_cast<uint64_t>(n), sizeof(PDFDICTSLOT)));
  nslots = n;
}

PDFDICT::~PDFDICT() {
  for (int32_t i = 0; i < nslots; ++i) {
    name_release(slots[i].key);
    release_value(slots[i].value);
  }
  std::free(slots);
  std::free(hash);
  streamrec_free(stream);
}

// ---- Lifetime --------------------------------------------------------------------------------

void add_value_ref(const PDFVALUE& v) {
  if (v.type == PDF_NAME || v.type == PDF_KEYWORD)
    name_add_ref(v.u.name);
  else if (has_counted_body(v))
    ++body_refs(v);
}

void copy_value(PDFVALUE& dst, const PDFVALUE& src) {
  dst = PDFVALUE{};
  assign_value(dst, src);
}

PDFVALUE& assign_value(PDFVALUE& dst, const PDFVALUE& src) {
  PDFVALUE copy = src; // src may be dst, or live inside dst's body
  add_value_ref(copy);
  release_value(dst);
  dst = copy;
  return dst;
}

void release_value(PDFVALUE& v) {
  if (v.type == PDF_NULL) return;  // nothing held; leaves untouched storage untouched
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
  PDFARRAY* a = new PDFARRAY(n);
  release_value(v);
  v.u = PDFPAYLOAD{};
  v.u.array = a;
  v.type = PDF_ARRAY;
  return a;
}

PDFDICT* new_dict_value(PDFVALUE& v, int32_t n) {
  PDFDICT* d = new PDFDICT(n);
  release_value(v);
  v.u = PDFPAYLOAD{};
  v.u.dict = d;
  v.type = PDF_DICT;
  return d;
}

PDFSTRING* new_string_value(PDFVALUE& v, const void* data, int32_t n) {
  PDFSTRING* s = new PDFSTRING(data, n);
  release_value(v);
  v.u = PDFPAYLOAD{};
  v.u.string = s;
  v.type = PDF_STRING;
  return s;
}

} // namespace varnel

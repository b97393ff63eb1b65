/*
 * Keeps a linear list, in doc.replaced_spaces, of the places whose colour space was replaced, each
 * identified by the container's body and a key. A place is recorded before it is changed, lookups
 * then assign the original to the caller's value, and forgetting releases the records so that the
 * next walk starts empty.
 */
#include "image/replaced_spaces.h"

#include "core/document.h"
#include "core/resolve.h"
#include "core/value_access.h"

namespace varnel {

namespace {

// The body a container is known by: its dictionary or array, references followed.
const void* body_of(const PDFVALUE& container) {
  Value v(container);
  switch (resolve_ref(v)) {
  case PDF_DICT:
    return v->u.dict;
  case PDF_ARRAY:
    return v->u.array;
  default:
    return nullptr;
  }
}

bool same_key(const PDFVALUE& a, const PDFVALUE& b) {
  // Null matches only null, which keeps array records (null key) apart from dictionary entries;
  // names are compared by pointer, not by text.
  if (a.type == PDF_NULL || b.type == PDF_NULL) return a.type == b.type;
  return a.type == PDF_NAME && b.type == PDF_NAME && a.u.name == b.u.name;
}

REPLACEDSPACE* find(PDFDOC& doc, const void* body, const PDFVALUE& key) {
  REPLACEDSPACES& r = doc.replaced_spaces;
  for (int32_t i = 0; i < r.count; ++i) {
    REPLACEDSPACE& e = r.entries.ptr[i];
    // The record holds its container, so the body's address stays usable as an identity for as
    // long as the record exists.
    if (body_of(e.container) == body && same_key(e.key, key)) return &e;
  }
  return nullptr;
}

} // namespace

void remember_replaced_space(PDFDOC& doc, const PDFVALUE& container, const PDFVALUE& key,
                             const PDFVALUE& original) {
  const void* body = body_of(container);
  // After the replacement, a second call could bring the new space as the original, so a place
  // already recorded is left alone.
  if (!body || find(doc, body, key)) return;
  REPLACEDSPACES& r = doc.replaced_spaces;
  REPLACEDSPACE& e = dynarray_at(r.entries, r.count);
  Value resolved(container);
  resolve_ref(resolved);
  assign_value(e.container, resolved);
  assign_value(e.key, key);
  assign_value(e.original, original);
  ++r.count;
}

bool replaced_space_original(PDFDOC& doc, const PDFVALUE& container, const PDFVALUE& key,
                             PDFVALUE& out) {
  if (doc.replaced_spaces.count == 0) return false;
  const void* body = body_of(container);
  if (!body) return false;
  const REPLACEDSPACE* e = find(doc, body, key);
  if (!e) return false;
  assign_value(out, e->original);
  return true;
}

void forget_replaced_spaces(PDFDOC& doc) {
  REPLACEDSPACES& r = doc.replaced_spaces;
  for (int32_t i = 0; i < r.count; ++i) {
    REPLACEDSPACE& e = r.entries.ptr[i];
    release_value(e.original);
    release_value(e.key);
    release_value(e.container);
  }
  dynarray_free(r.entries);
  r.count = 0;
}

} // namespace varnel

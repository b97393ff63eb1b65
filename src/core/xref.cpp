/*
 * Makes, links and frees cross-reference sections; a new one stands alone until appended, and a
 * linked one must be unlinked before it is freed singly, or the chain walk would reach it again.
 */
#include "core/xref.h"

#include <cstdlib>
#include <new>

#include "core/alloc.h"
#include "core/errors.h"

namespace varnel {

XREFSECTION* xref_section_new(int32_t first, int32_t count) {
  // The sum is taken in 64 bits: first 2147483647 with count 1 passes, since the last number still
  // fits, while count 2 throws.
  if (count < 0 || first < 0 || static_cast<int64_t>(first) + count > INT32_MAX + int64_t{1})
    throw_rangecheck();
  auto* entries =
      static_cast<XREFENTRY*>(checked_calloc(count > 0 ? uint64_t(count) : 1, sizeof(XREFENTRY)));
  for (int32_t i = 0; i < count; ++i) {
    entries[i].objnum = first + i;
    entries[i].value.type = PDF_MISSING;
    entries[i].value.u.i = kLoadNoData;
  }
  auto* s = new (std::nothrow) XREFSECTION;
  if (!s) {
    std::free(entries);
    throw_limitcheck();
  }
  s->next = nullptr;
  s->trailer = PDFVALUE{};
  s->offset = 0;
  s->first = first;
  s->count = count;
  s->entries = entries;
  return s;
}

void xref_section_free(XREFSECTION* section) {
  if (!section) return;
  for (int32_t i = 0; i < section->count; ++i) {
    XREFENTRY& e = section->entries[i];
    if (e.value.type != PDF_MISSING) release_value(e.value);
  }
  std::free(section->entries);
  release_value(section->trailer);
  delete section;
}

void xref_chain_free(XREFSECTION*& head) {
  XREFSECTION* s = head;
  head = nullptr;
  while (s) {
    // Read before the free, which deletes s.
    XREFSECTION* next = s->next;
    xref_section_free(s);
    s = next;
  }
}

void xref_chain_append(XREFSECTION*& head, XREFSECTION* section) {
  // Starting at the address of head lets an empty chain take the same path.
  XREFSECTION** link = &head;
  while (*link)
    link = &(*link)->next;
  *link = section;
}

} // namespace varnel

/*
 * Keeps the RDF statement table and answers lookups by subject, or by subject and predicate,
 * through an index built lazily beside it. Texts are compared by address, so a lookup must be
 * given the same pooled pointer that the statement holds. An append needs no index work, since the
 * next lookup takes in the new rows. Detaching leaves stale index entries, which lookups test
 * against the table and pass over, while a removal shifts rows and so marks the index invalid.
 */
#include "xmp/triple_store.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <string>

#include "core/debug.h"
#include "core/errors.h"
#include "xmp/xmp_aux.h"

namespace varnel {

namespace {

bool detached(const char* subject) {
  return !subject || subject == kXmpDeleted || subject == kXmpDeletedDouble;
}

// Brings the subject index up to date with the table: rebuilt after a removal or when the
// table shrank, else extended by the statements appended since.
XMPAUX& index_of(XMPDOC& xmp) {
  // The count alone reveals a table that shrank, but not one that shrank and grew again, so a
  // removal has to clear valid itself. With 5 rows indexed, one removed and one appended, the
  // count is 5 again although rows have moved.
  XMPAUX& aux = *xmp.aux;
  if (!aux.valid || aux.indexed > xmp.triple_count) {
    aux.by_subject.clear();
    aux.first_of.clear();
    aux.next_of_pair.clear();
    aux.indexed = 0;
    aux.pairs_indexed = 0;
    aux.valid = true;
  }
  for (int32_t i = aux.indexed; i < xmp.triple_count; ++i) {
    const XMPTRIPLE& t = xmp.triples.ptr[i];
    if (!detached(t.subject)) aux.by_subject[t.subject].push_back(i);
  }
  aux.indexed = xmp.triple_count;
  return aux;
}

// The same for the statements of each (subject, predicate), built when first asked for: the
// first one, and each one linked to the next.
XMPAUX& pairs_of(XMPDOC& xmp) {
  XMPAUX& aux = index_of(xmp);
  // New slots start at -1, the end of a chain, and earlier links stay. A rebuild must empty the
  // vector first, as index_of does, or old links would survive.
  aux.next_of_pair.resize(size_t(xmp.triple_count), -1);
  for (int32_t i = aux.pairs_indexed; i < xmp.triple_count; ++i) {
    const XMPTRIPLE& t = xmp.triples.ptr[i];
    if (detached(t.subject)) continue;
    const XMPTEXTPAIR key{t.subject, t.predicate};
    auto [it, added] = aux.first_of.try_emplace(key, XMPAUX::PAIRCHAIN{i, i});
    // For a pair met at rows 3, 7 and 9 the links run 3 to 7 and 7 to 9. Remembering the last row
    // spares a walk along the chain.
    if (!added) {
      aux.next_of_pair[size_t(it->second.last)] = i;
      it->second.last = i;
    }
  }
  aux.pairs_indexed = xmp.triple_count;
  return aux;
}

// Tests an index entry against the table as it is now, because xmp_detach changes a subject
// without touching the index.
bool matches(const XMPDOC& xmp, int32_t i, const char* subject, const char* predicate) {
  if (i < 0 || i >= xmp.triple_count) return false;
  const XMPTRIPLE& t = xmp.triples.ptr[i];
  return t.subject == subject && (!predicate || t.predicate == predicate);
}

void trace_triple(const XMPTRIPLE& t) {
  auto s = [](const char* text) { return text ? text : ""; };
  debug_print("  TRIPLE: %s $ %s $ %s $ %s\n", s(t.subject), s(t.predicate), s(t.object),
              s(t.qualifier));
}

} // namespace

XMPTRIPLE& xmp_add_triple(XMPDOC& xmp, const char* subject, const char* predicate,
                          const char* object, const char* qualifier) {
  return xmp_add_pooled_triple(xmp, xmp_pool(xmp, subject), xmp_pool(xmp, predicate),
                               xmp_pool(xmp, object), xmp_pool(xmp, qualifier));
}

XMPTRIPLE& xmp_add_pooled_triple(XMPDOC& xmp, const char* subject, const char* predicate,
                                 const char* object, const char* qualifier) {
  const XMPTRIPLE t{subject, predicate, object, qualifier};
  if (xmp.trace) trace_triple(t);
  XMPTRIPLE& slot = dynarray_at(xmp.triples, xmp.triple_count);
  slot = t;
  ++xmp.triple_count;
  return slot;
}

void xmp_put_triple(XMPDOC& xmp, const char* subject, const char* predicate, const char* object,
                    const char* qualifier) {
  const char* s = subject ? xmp_pool(xmp, subject) : xmp.names.empty;
  const char* p = xmp_pool(xmp, predicate);
  const char* o = xmp_pool(xmp, object);
  const char* q = xmp_pool(xmp, qualifier);
  // Only the first match is changed; later statements with the same pair stay as they are. Putting
  // an identical statement again leaves the counter alone.
  if (XMPTRIPLE* t = xmp_find(xmp, s, p)) {
    if (t->object == o && t->qualifier == q) return;
    t->object = o;
    t->qualifier = q;
  } else {
    xmp_add_triple(xmp, s, p, o, q);
  }
  ++xmp.changes;
}

XMPTRIPLE* xmp_find(XMPDOC& xmp, const char* subject, const char* predicate) {
  if (detached(subject) || !predicate) return nullptr;
  XMPAUX& aux = pairs_of(xmp);
  auto it = aux.first_of.find(XMPTEXTPAIR{subject, predicate});
  if (it == aux.first_of.end()) return nullptr;
  // Statements detached since are passed over, and the first one kept moves past them.
  int32_t i = it->second.first;
  // Suppose rows 3 and 7 share the pair. Once 3 is detached, first moves to 7. Once 7 is detached
  // too, the result is null but first stays at 7, so a row appended later, say 9, is linked from 7
  // and still found.
  while (!matches(xmp, i, subject, predicate)) {
    i = aux.next_of_pair[size_t(i)];
    if (i < 0) return nullptr;
    it->second.first = i;
  }
  return &xmp.triples.ptr[i];
}

XMPTRIPLE* xmp_first_value(XMPDOC& xmp, XMPTRIPLE* triple) {
  if (!triple) return nullptr;
  // The type itself is not looked at: a typed node that has no rdf:_1 statement gives null,
  // whatever kind it is.
  if (!xmp_find(xmp, triple->object, xmp.names.rdf_type)) return triple;
  return xmp_find(xmp, triple->object, xmp_item_predicate(xmp, 1));
}

XMPTRIPLE* xmp_merged_value(XMPDOC& xmp, XMPTRIPLE* triple) {
  XMPTRIPLE* first = xmp_first_value(xmp, triple);
  if (!first || first == triple) return first;
  const char* node = triple->object;
  if (!xmp_find(xmp, node, xmp_item_predicate(xmp, 2))) return first;
  std::string joined;
  for (int64_t n = 1;; ++n) {
    XMPTRIPLE* item = xmp_find(xmp, node, xmp_item_predicate(xmp, n));
    if (!item) break;
    if (n > 1) joined += "; ";
    // An item without an object keeps its separator: "a", null, "c" gives "a; ; c".
    if (item->object) joined += item->object;
  }
  first = xmp_find(xmp, node, xmp_item_predicate(xmp, 1));
  first->object = xmp_pool(xmp, joined.c_str());
  for (int64_t n = 2;; ++n) {
    XMPTRIPLE* item = xmp_find(xmp, node, xmp_item_predicate(xmp, n));
    if (!item) break;
    // Detaching keeps the rows in place and the index usable. For three items the counter rises by
    // 2, as rewriting item 1 is not counted.
    xmp_detach(xmp, item, nullptr);
    ++xmp.changes;
  }
  return xmp_find(xmp, node, xmp_item_predicate(xmp, 1));
}

void xmp_remove_property(XMPDOC& xmp, const char* name) {
  const char* p = xmp_pool(xmp, name);
  int32_t kept = 0;
  for (int32_t i = 0; i < xmp.triple_count; ++i) {
    // Kept rows are copied down over removed ones: with row 1 of 4 removed, rows 2 and 3 become 1
    // and 2, so row numbers held by a caller no longer fit.
    const XMPTRIPLE t = xmp.triples.ptr[i];
    if (t.subject == kXmpAbout && t.predicate == p) {
      ++xmp.changes;
      continue;
    }
    xmp.triples.ptr[kept++] = t;
  }
  if (kept != xmp.triple_count) {
    xmp.triple_count = kept;
    xmp.aux->valid = false;
  }
}

void xmp_set_text(XMPDOC& xmp, const char* predicate, const char* text) {
  const char* p = xmp_pool(xmp, predicate);
  if (XMPTRIPLE* t = xmp_find(xmp, kXmpAbout, p)) {
    const char* o = xmp_pool(xmp, text);
    if (t->object != o) {
      t->object = o;
      ++xmp.changes;
    }
    return;
  }
  xmp_put_triple(xmp, kXmpAbout, p, text, xmp.names.text_lang);
}

void xmp_set_lang_alt(XMPDOC& xmp, const char* predicate, const char* text) {
  // The property is pointed at a fresh array; the statements of a node it pointed to before stay
  // in the table.
  const char* node = xmp_new_blank_node(xmp);
  xmp_put_triple(xmp, kXmpAbout, predicate, node, xmp.names.blank);
  xmp_put_triple(xmp, node, xmp.names.rdf_type, xmp.names.rdf_Alt, xmp.names.resource);
  xmp_put_triple(xmp, node, xmp_item_predicate(xmp, 1), text, xmp.names.x_default);
}

void xmp_set_seq(XMPDOC& xmp, const char* predicate, const char* text, const char* container) {
  const char* node = xmp_new_blank_node(xmp);
  xmp_put_triple(xmp, kXmpAbout, predicate, node, xmp.names.blank);
  xmp_put_triple(xmp, node, xmp.names.rdf_type, container, xmp.names.resource);
  xmp_put_triple(xmp, node, xmp_item_predicate(xmp, 1), text, xmp.names.text_lang);
}

const char* xmp_new_blank_node(XMPDOC& xmp) {
  if (xmp.blank_count == std::numeric_limits<int32_t>::max()) throw_limitcheck();
  const int32_t n = ++xmp.blank_count;
  XMPAUX& aux = *xmp.aux;
  // A number used before gives back the same pointer, which keeps comparison by address working.
  if (static_cast<size_t>(n) < aux.blanks.size() && aux.blanks[size_t(n)])
    return aux.blanks[size_t(n)];
  char name[32] = "zzz_";
  char* end = name + 4;
  // Pads to three digits: 7 gives zzz_007, 42 gives zzz_042, and 1234 stays zzz_1234.
  if (n < 100) *end++ = '0';
  if (n < 10) *end++ = '0';
  *std::to_chars(end, name + sizeof name - 1, n).ptr = 0;
  const char* pooled = pool_intern(aux.blank_pool, name);
  if (aux.blanks.size() <= static_cast<size_t>(n)) aux.blanks.resize(size_t(n) + 1, nullptr);
  aux.blanks[size_t(n)] = pooled;
  return pooled;
}

bool xmp_is_blank_node(const XMPDOC& xmp, const char* text) {
  if (!text || !xmp.aux || std::strncmp(text, "zzz_", 4) != 0) return false;
  uint64_t n = 0;
  const char* p = text + 4;
  for (; *p >= '0' && *p <= '9' && n < (uint64_t{1} << 32); ++p)
    n = n * 10 + uint64_t(*p - '0');
  if (*p || n == 0 || n >= xmp.aux->blanks.size()) return false;
  // The number finds the one candidate and the address decides: a text "zzz_7" leads to slot 7 but
  // is not the pointer kept there.
  return xmp.aux->blanks[size_t(n)] == text;
}

const char* xmp_item_predicate(XMPDOC& xmp, int64_t n) {
  // Item numbers up to the statement count are asked for again and again: kept by number.
  std::vector<const char*>& names = xmp.aux->item_names;
  // The limit stops a huge number from growing the vector: with 10 statements, 26 is kept by
  // number, while 1000000 is just pooled.
  const bool cached = n > 0 && n <= int64_t(xmp.triple_count) + 16;
  if (cached && size_t(n) < names.size() && names[size_t(n)]) return names[size_t(n)];
  char name[40] = "rdf:_";
  *std::to_chars(name + 5, name + sizeof name - 1, n).ptr = 0;
  const char* pooled = pool_intern(xmp.pool, name);
  if (cached) {
    if (names.size() <= size_t(n)) names.resize(size_t(n) + 1, nullptr);
    names[size_t(n)] = pooled;
  }
  return pooled;
}

// The mark must be one that detached() knows, because the index gets no entry for a new subject.
// Counting the change is left to the caller.
void xmp_detach(XMPDOC&, XMPTRIPLE* triple, const char* mark) { triple->subject = mark; }

void xmp_clear_triples(XMPDOC& xmp) {
  xmp.triple_count = 0;
  if (!xmp.aux) return;
  // An empty index fits an empty table, so it is valid at once. Blank node and item names do not
  // depend on rows and are kept.
  xmp.aux->by_subject.clear();
  xmp.aux->first_of.clear();
  xmp.aux->next_of_pair.clear();
  xmp.aux->indexed = 0;
  xmp.aux->pairs_indexed = 0;
  xmp.aux->valid = true;
}

// The cursor is a position in the subject's list, not a row number. A rebuild leaves out detached
// rows and shifts these positions, so xmp_remove_property must not be called within such a loop.
XMPTRIPLE* xmp_next_of_subject(XMPDOC& xmp, const char* subject, size_t& cursor) {
  if (detached(subject)) return nullptr;
  XMPAUX& aux = index_of(xmp);
  auto it = aux.by_subject.find(subject);
  if (it == aux.by_subject.end()) return nullptr;
  const std::vector<int32_t>& list = it->second;
  while (cursor < list.size()) {
    const int32_t i = list[cursor++];
    if (matches(xmp, i, subject, nullptr)) return &xmp.triples.ptr[i];
  }
  return nullptr;
}

bool xmp_has_subject(XMPDOC& xmp, const char* subject) {
  size_t cursor = 0;
  return xmp_next_of_subject(xmp, subject, cursor) != nullptr;
}

} // namespace varnel

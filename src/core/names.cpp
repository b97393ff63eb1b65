/*
 * Keeps one shared record per distinct name in a chained hash table, so equal names yield the same
 * pointer. Lookups first make sure the built-in names are interned, which gives those their fixed
 * ids and permanent reference counts. Other records are counted by name_add_ref and name_release
 * and leave the table with their last reference.
 */
#include "core/names.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "core/alloc.h"
#include "core/errors.h"

namespace varnel {

namespace {

// A power of two; enough that chains stay short with the tens of thousands of names large files
// hold.
constexpr int kBuckets = 8192;

// Process-wide, one-time state: the name table lives for the whole process and is never
// freed; the built-in records are static. No lock: one call runs at a time per process.
PDFNAME* name_buckets[kBuckets];
PDFNAME builtin_records[kBuiltinNameCount];
int32_t last_id = 0;
int32_t dict_stamp = 0;

uint32_t fold_hash(const char* text) {
  uint32_t h = 0x811C9DC5u;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    h ^= *p;
    h *= 16777619u;
  }
  return (h ^ (h >> 10) ^ (h >> 20) ^ (h >> 30)) & (kBuckets - 1);
}

// Static records start zeroed, and interning sets link; permanent names are never unlinked, so it
// stays set.
bool builtins_interned() { return builtin_records[0].link != nullptr; }

// Returns the existing record if there is one, leaving prealloc unused. Otherwise prealloc keeps
// the text pointer itself, so that text must outlive the record. A new record has no references;
// the caller adds them.
PDFNAME* intern_raw(const char* text, PDFNAME* prealloc) {
  PDFNAME** link = &name_buckets[fold_hash(text)];
  while (*link) {
    const char* t = (*link)->text;
    if (t[0] == text[0] && std::strcmp(t, text) == 0) return *link;
    link = &(*link)->next;
  }
  if (last_id == std::numeric_limits<int32_t>::max()) throw_limitcheck();
  PDFNAME* rec = prealloc;
  if (!rec) {
    size_t len = std::strlen(text);
    char* copy = static_cast<char*>(checked_malloc(uint64_t{len} + 1));
    std::memcpy(copy, text, len + 1);
    try {
      rec = static_cast<PDFNAME*>(checked_malloc(sizeof(PDFNAME)));
    } catch (...) {
      std::free(copy);
      throw;
    }
    rec->text = copy;
    rec->owned = true;
  } else {
    rec->text = text;
    rec->owned = false;
  }
  rec->nrefs = 0;
  rec->id = ++last_id;
  rec->stamp = 0;
  rec->next = nullptr;
  // link is the address of the pointer that leads to this record, so release can unlink it without
  // walking the chain.
  rec->link = link;
  *link = rec;
  return rec;
}

} // namespace

void intern_builtin_names() {
  if (builtins_interned()) return;
  for (int32_t i = 0; i < kBuiltinNameCount; ++i) {
    // The built-in names must be distinct: a repeated one would return the earlier record and
    // renumber it.
    PDFNAME* rec = intern_raw(builtin_names[i], &builtin_records[i]);
    rec->id = i;
    rec->nrefs = kPermanentRefs;
  }
  last_id = kBuiltinNameCount;
  dict_stamp = 1;
}

PDFNAME* intern_name(const char* text, PDFNAME* prealloc) {
  if (!text) text = "";
  intern_builtin_names();
  return intern_raw(text, prealloc);
}

PDFNAME* find_name(const char* text) {
  if (!text) text = "";
  intern_builtin_names();
  for (PDFNAME* n = name_buckets[fold_hash(text)]; n; n = n->next)
    if (std::strcmp(n->text, text) == 0) return n;
  return nullptr;
}

PDFNAME* builtin_name(int32_t id) {
  if (id < 0 || id >= kBuiltinNameCount) throw_rangecheck();
  intern_builtin_names();
  return &builtin_records[id];
}

int32_t last_name_id() { return last_id; }

int32_t& dict_stamp_counter() { return dict_stamp; }

int32_t next_dict_stamp() {
  // Before stamps start again at 1, those in all names are cleared, or an old one could equal a
  // newly issued stamp.
  if (dict_stamp <= 0 || dict_stamp == std::numeric_limits<int32_t>::max()) {
    for (PDFNAME* head : name_buckets)
      for (PDFNAME* n = head; n; n = n->next)
        n->stamp = 0;
    dict_stamp = 0;
  }
  return ++dict_stamp;
}

void name_add_ref(PDFNAME* name) {
  // A count that climbs to kPermanentRefs stays there, and the name is then never freed.
  if (name && name->nrefs < kPermanentRefs) ++name->nrefs;
}

void name_release(PDFNAME* name) {
  if (!name || name->nrefs >= kPermanentRefs) return;
  if (--name->nrefs > 0) return;
  // Last reference gone: unlink from the bucket chain, then free what intern_name allocated.
  if (name->link) {
    *name->link = name->next;
    // The successor is now reached through another slot; with its old link, a later release would
    // write into the freed record.
    if (name->next) name->next->link = name->link;
    name->link = nullptr;
    name->next = nullptr;
  }
  // A preallocated record is only unlinked, as its memory belongs to the caller.
  if (name->owned) {
    std::free(const_cast<char*>(name->text));
    std::free(name);
  }
}

Value builtin_name_value(BUILTIN_NAME id) {
  Value v;
  set_name_value(v, builtin_name(id));
  return v;
}

} // namespace varnel

#include "core/dict.h"

#include <cstdlib>
#include <cstring>

#include "core/alloc.h"
#include "core/errors.h"
#include "core/limits.h"
#include "core/names.h"
#include "core/resolve.h"

namespace varnel {

namespace {

// Dictionaries with at least this many slots (empty ones included) carry a hash index.
constexpr int32_t kHashFromSlots = 16;

uint32_t hash_start(const PDFNAME* key, int32_t mask) {
  return (static_cast<uint32_t>(key->id) * 13u) & static_cast<uint32_t>(mask);
}

// Enters slot number i (holding key) into the index: stops at an empty entry or at an entry
// already naming the same key, which then names slot i (a later duplicate wins).
void hash_insert(PDFDICT* d, int32_t i) {
  const PDFNAME* key = d->slots[i].key;
  uint32_t mask = static_cast<uint32_t>(d->hash_mask);
  for (uint32_t h = hash_start(key, d->hash_mask);; h = (h + 1) & mask) {
    int32_t e = d->hash[h];
    if (e < 0 || d->slots[e].key == key) {
      d->hash[h] = i;
      return;
    }
  }
}

} // namespace

void PDFDICT::rehash() {
  std::free(hash);
  hash = nullptr;
  hash_mask = 0;
  if (nslots < kHashFromSlots) return;
  // The highest power of two not above 3 x slot count: always more entries than slots, so a
  // probe always meets an empty entry.
  uint64_t limit = 3 * static_cast<uint64_t>(nslots);
  uint64_t size = 1;
  while (size * 2 <= limit)
    size *= 2;
  int32_t* table = static_cast<int32_t*>(checked_malloc(size * sizeof(int32_t)));
  std::memset(table, 0xFF, size * sizeof(int32_t)); // every entry -1
  hash = table;
  hash_mask = static_cast<int32_t>(size - 1);
  for (int32_t i = 0; i < nslots; ++i)
    if (slots[i].key) hash_insert(this, i);
}

int32_t PDFDICT::find(const PDFNAME* key) {
  if (!key) return -1;
  if (!hash && nslots >= kHashFromSlots) rehash();
  if (hash) {
    uint32_t mask = static_cast<uint32_t>(hash_mask);
    for (uint32_t h = hash_start(key, hash_mask);; h = (h + 1) & mask) {
      int32_t e = hash[h];
      if (e < 0) return -1;
      if (slots[e].key == key) return e;
    }
  }
  // Small dictionaries are scanned; the last slot holding the key wins, as with the index.
  int32_t found = -1;
  for (int32_t i = 0; i < nslots; ++i)
    if (slots[i].key == key) found = i;
  return found;
}

void PDFDICT::put(PDFNAME* key, const PDFVALUE& value) {
  if (!key) throw_typecheck();
  Value keep(value); // the value may live in this body's storage, which can move
  int32_t i = find(key);
  if (i >= 0) {
    assign_value(slots[i].value, keep);
    return;
  }
  for (i = 0; i < nslots; ++i) {
    if (!slots[i].key) {
      name_add_ref(key);
      slots[i].key = key;
      move_value(slots[i].value, keep.get());
      if (hash) hash_insert(this, i);
      return;
    }
  }
  // No empty slot: grow by 8. The old slots move unchanged (a byte copy keeps their
  // references), the new ones start empty.
  int64_t grown = static_cast<int64_t>(nslots) + 8;
  if (grown > limits::kMaxDictSlots) throw_limitcheck();
  auto* fresh =
      static_cast<PDFDICTSLOT*>(checked_calloc(static_cast<uint64_t>(grown), sizeof(PDFDICTSLOT)));
  if (nslots > 0) std::memcpy(fresh, slots, sizeof(PDFDICTSLOT) * static_cast<size_t>(nslots));
  if (slots != first_slots()) std::free(slots);
  slots = fresh;
  i = nslots;
  nslots = static_cast<int32_t>(grown);
  name_add_ref(key);
  slots[i].key = key;
  move_value(slots[i].value, keep.get());
  rehash();
}

void PDFDICT::remove(const PDFNAME* key) {
  if (!key) return;
  bool removed = false;
  for (int32_t i = 0; i < nslots; ++i) {
    if (slots[i].key != key) continue;
    PDFNAME* k = slots[i].key;
    slots[i].key = nullptr;
    PDFVALUE old = slots[i].value;
    slots[i].value = PDFVALUE{};
    name_release(k);
    release_value(old);
    removed = true;
  }
  if (removed) {
    std::free(hash);
    hash = nullptr;
    hash_mask = 0;
  }
}

int32_t PDFDICT::count_entries() const {
  int32_t n = 0;
  for (int32_t i = 0; i < nslots; ++i)
    if (slots[i].key) ++n;
  return n;
}

void init_dict_slot(PDFDICTSLOT& slot) {
  slot.key = nullptr;
  slot.value = PDFVALUE{};
}

void release_dict_slot(PDFDICTSLOT& slot) {
  PDFNAME* k = slot.key;
  slot.key = nullptr;
  name_release(k);
  release_value(slot.value);
}

PDFDICT* get_dict(const PDFVALUE& v) {
  if (v.type == PDF_DICT && v.u.dict) return v.u.dict;
  if (v.type != PDF_REF) throw_typecheck();
  Value copy(v);
  if (resolve_ref(copy) != PDF_DICT || !copy->u.dict) throw_typecheck();
  return copy->u.dict;
}

Value dict_get(const PDFVALUE& container, const PDFNAME* key) {
  if (container.type == PDF_DICT) {
    PDFDICT* d = container.u.dict;
    int32_t i = d ? d->find(key) : -1;
    return i >= 0 ? Value(d->slots[i].value) : Value();
  }
  if (container.type != PDF_REF) return Value();
  Value copy(container);
  resolve_ref(copy);
  return dict_get(copy, key);
}

void dict_put(PDFVALUE& container, PDFNAME* key, const PDFVALUE& value) {
  Value keep(value); // value may alias the container
  if (container.type == PDF_NULL) new_dict_value(container, 3);
  if (container.type == PDF_DICT && container.u.dict) {
    container.u.dict->put(key, keep);
    return;
  }
  if (container.type != PDF_REF) throw_typecheck();
  Value copy(container); // holds the body while the key is stored
  if (resolve_ref(copy) != PDF_DICT || !copy->u.dict) throw_typecheck();
  copy->u.dict->put(key, keep);
}

void dict_put_name(PDFVALUE& container, BUILTIN_NAME key, BUILTIN_NAME name) {
  Value v;
  set_name_value(v, builtin_name(name));
  dict_put(container, key, v);
}

void dict_remove(const PDFVALUE& container, const PDFNAME* key) {
  if (container.type == PDF_DICT) {
    if (container.u.dict) container.u.dict->remove(key);
    return;
  }
  if (container.type != PDF_REF) return;
  Value copy(container);
  if (resolve_ref(copy) == PDF_DICT && copy->u.dict) copy->u.dict->remove(key);
}

} // namespace varnel

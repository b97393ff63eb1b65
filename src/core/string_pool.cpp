/*
 * Keeps one copy of each distinct C string, so that equal texts interned in the same pool give the
 * same pointer. A lookup hashes the text, walks one bucket's chain and appends a new entry at its
 * end when nothing matches. Growing relinks the entries without copying them, so pointers handed
 * out earlier stay valid until the pool is cleared.
 */
#include "core/string_pool.h"

#include <cstdlib>
#include <cstring>

#include "core/alloc.h"
#include "core/checked.h"
#include "core/errors.h"

namespace varnel {

namespace {

uint32_t pool_hash(const char* text) {
  uint32_t h = 0x811C9DC5u;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    h ^= *p;
    h *= 16777619u;
  }
  // Buckets are picked by the low bits alone, so the high bits are folded into them.
  return h ^ (h >> 10) ^ (h >> 20) ^ (h >> 30);
}

// Moves every entry to the head of its chain in a bucket array of 4 x mask + 4 buckets
// (at least 1024).
void pool_grow(STRINGPOOL& pool) {
  // An empty pool (mask 0) gives 3, raised to 1023; the next growth gives 4 x 1023 + 3 = 4095,
  // again all ones.
  int64_t mask = 4 * static_cast<int64_t>(pool.mask) + 3;
  if (mask < 1023) mask = 1023;
  if (mask > 0x3FFFFFFF) throw_limitcheck();
  auto** fresh = static_cast<STRINGPOOLENTRY**>(
      checked_calloc(static_cast<uint64_t>(mask) + 1, sizeof(STRINGPOOLENTRY*)));
  if (pool.buckets) {
    for (int64_t b = 0; b <= pool.mask; ++b) {
      STRINGPOOLENTRY* e = pool.buckets[b];
      while (e) {
        STRINGPOOLENTRY* next = e->next;
        uint32_t nb = pool_hash(e->text) & static_cast<uint32_t>(mask);
        e->next = fresh[nb];
        fresh[nb] = e;
        e = next;
      }
    }
    std::free(pool.buckets);
  }
  pool.buckets = fresh;
  pool.mask = static_cast<int32_t>(mask);
}

} // namespace

const char* pool_intern(STRINGPOOL& pool, const char* text, int* added) {
  if (added) *added = 0;
  if (!text) return nullptr;
  // Growing before the lookup gives an empty pool its buckets and keeps link from pointing into a
  // freed array.
  if (pool.count >= pool.mask) pool_grow(pool);
  STRINGPOOLENTRY** link = &pool.buckets[pool_hash(text) & static_cast<uint32_t>(pool.mask)];
  while (*link) {
    if (std::strcmp((*link)->text, text) == 0) return (*link)->text;
    link = &(*link)->next;
  }
  // The entry and its copy of the text are one allocation.
  size_t len = std::strlen(text);
  auto* e = static_cast<STRINGPOOLENTRY*>(
      checked_malloc(checked_add(sizeof(STRINGPOOLENTRY), uint64_t{len} + 1)));
  char* copy = reinterpret_cast<char*>(e + 1);
  std::memcpy(copy, text, len + 1);
  e->next = nullptr;
  e->text = copy;
  *link = e;
  ++pool.count;
  if (added) *added = 1;
  return copy;
}

void pool_clear(STRINGPOOL& pool) {
  // With mask 0 the loop would still read bucket 0, hence the null test.
  if (pool.buckets) {
    for (int64_t b = 0; b <= pool.mask; ++b) {
      STRINGPOOLENTRY* e = pool.buckets[b];
      while (e) {
        STRINGPOOLENTRY* next = e->next;
        std::free(e);
        e = next;
      }
    }
    std::free(pool.buckets);
  }
  pool.buckets = nullptr;
  pool.mask = 0;
  pool.count = 0;
}

void pool_destroy(STRINGPOOL& pool) { pool_clear(pool); }

} // namespace varnel

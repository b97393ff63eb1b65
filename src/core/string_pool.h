// STRINGPOOL: a set of interned C strings (FNV-1a hash, chained buckets). The pool owns its
// copies; a pooled pointer stays valid until the pool is cleared.
#pragma once

#include <cstdint>

namespace varnel {

struct STRINGPOOLENTRY {
  STRINGPOOLENTRY* next;
  char* text; // the copy, stored right after the entry in the same allocation
};

struct STRINGPOOL {
  STRINGPOOLENTRY** buckets = nullptr; // null when empty
  int32_t mask = 0;                    // bucket count - 1; 0 when empty
  int32_t count = 0;                   // number of strings
};

// The pooled copy of text (null for null). *added (when given) is 1 when the text was new,
// else 0. LIMITCHECK without memory.
const char* pool_intern(STRINGPOOL& pool, const char* text, int* added = nullptr);
// Frees every entry, its copy and the bucket array; mask and count 0.
void pool_clear(STRINGPOOL& pool);
void pool_destroy(STRINGPOOL& pool);

} // namespace varnel

/*
 * Wraps malloc and calloc so that callers get memory or a LIMITCHECK; a request for zero bytes
 * becomes one byte, so null from the C library can only mean failure.
 */
#include "core/alloc.h"

#include <cstdlib>

#include "core/checked.h"
#include "core/errors.h"

namespace varnel {

void* checked_malloc(uint64_t n) {
  if (n == 0) n = 1;
  if (n > SIZE_MAX) throw_limitcheck();
  void* p = std::malloc(static_cast<size_t>(n));
  if (!p) throw_limitcheck();
  return p;
}

void* checked_calloc(uint64_t count, uint64_t size) {
  uint64_t total = checked_mul(count, size);
  if (total == 0) total = 1;
  if (total > SIZE_MAX) throw_limitcheck();
  void* p = std::calloc(1, static_cast<size_t>(total));
  if (!p) throw_limitcheck();
  return p;
}

} // namespace varnel

#include "core/secure_wipe.h"

#include <cstring>

namespace varnel {

void secure_wipe(void* p, size_t n) {
  if (n == 0) return;
  std::memset(p, 0, n);
  // The barrier makes the stores observable (the compiler may assume the asm reads the memory
  // behind p), so they are neither dropped as dead nor moved after a free or reuse.
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

} // namespace varnel

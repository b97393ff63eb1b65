#include "core/secure_wipe.h"

namespace varnel {

void secure_wipe(void* p, size_t n) {
  volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
  while (n--)
    *v++ = 0;
  // Keeps the stores ordered before anything that frees or reuses the memory.
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

} // namespace varnel

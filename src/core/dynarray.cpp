/*
 * Manages the storage behind DYNARRAY: growth works on raw bytes for any element type, release
 * runs per element. Growth swaps in a larger zeroed block, so element addresses taken earlier
 * become invalid.
 */
#include "core/dynarray.h"

#include "core/checked.h"
#include "core/debug.h"
#include "core/errors.h"
#include "core/limits.h"

namespace varnel {

void dynarray_grow_raw(void** ptr, uint32_t* cap, int64_t idx, size_t elem_size) {
  if (idx >= 0 && static_cast<uint64_t>(idx) < *cap) return;
  if (idx < 0 || idx >= static_cast<int64_t>(limits::kMaxArrayIndex)) {
    debug_print("Bogus index: %d, maxidx: %d\n", clamp_i32(idx), static_cast<int>(*cap));
    throw_limitcheck();
  }
  uint64_t want = 2 * static_cast<uint64_t>(*cap);
  // Capacity 8 grows to 16 for index 8, but to 101 for index 100; an empty array gets idx + 1.
  if (want <= static_cast<uint64_t>(idx)) want = static_cast<uint64_t>(idx) + 1;
  void* fresh = nullptr;
  uint64_t bytes = want * elem_size; // want <= 2^31, elem_size small: no overflow
  if (bytes <= SIZE_MAX) fresh = std::calloc(1, static_cast<size_t>(bytes));
  // Throwing before ptr and cap change leaves the old array intact.
  if (!fresh) {
    debug_print("Out of memory\n");
    throw_limitcheck();
  }
  if (*ptr) {
    std::memcpy(fresh, *ptr, static_cast<size_t>(*cap) * elem_size);
    std::free(*ptr);
  }
  *ptr = fresh;
  *cap = static_cast<uint32_t>(want);
}

void free_value_array(DYNARRAY<PDFVALUE>& a) { dynarray_destroy(a, value_dtor); }

void release_counted(DYNARRAY<PDFVALUE>& a, int32_t& count) {
  // The caller's count may exceed the capacity, so both bound the loop.
  for (int32_t i = 0; i < count && static_cast<uint32_t>(i) < a.cap; ++i)
    release_value(a.ptr[i]);
  count = 0;
}

void free_mcstack_array(DYNARRAY<MCSTACKENTRY>& a) {
  dynarray_destroy(a, [](MCSTACKENTRY& e) { release_value_pair(&e.tag); });
}

} // namespace varnel

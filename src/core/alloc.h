// Allocation that fails with LIMITCHECK instead of returning null, with 64-bit sizes.
#pragma once

#include <cstdint>

namespace varnel {

// malloc of n bytes (at least one); LIMITCHECK when the memory cannot be had.
void* checked_malloc(uint64_t n);
// calloc of count elements of size bytes, zero-filled; LIMITCHECK on overflow or failure.
void* checked_calloc(uint64_t count, uint64_t size);

} // namespace varnel

// Zeroing of memory that held keys or digest state, in a form the optimiser may not remove.
#pragma once

#include <cstddef>

namespace varnel {

// Sets n bytes at p to zero even when the memory is about to be freed or go out of scope.
void secure_wipe(void* p, size_t n);

} // namespace varnel

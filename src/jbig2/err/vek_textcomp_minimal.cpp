// Least form of the text compressor's state operations, used while the text compressor is not
// linked into the build (VARNEL_HAVE_TEXTCOMP unset). It keeps the state record and its
// allocators; there are no structuring-element tables and no yield checks.
#ifndef VARNEL_HAVE_TEXTCOMP

#include <cstdlib>
#include <cstring>

#include "jbig2/err/vek_errors.h"
#include "jbig2/err/vek_textcomp.h"

// Sets up and releases the state record that holds two allocator sets, the error callback and the
// yield settings. There are two ways in: IPW_InitState allocates the record itself, while
// IP_GetStateSize and IP_InitState build it in memory the caller provides. Both finish in fill,
// which puts the C library allocators in place of null callbacks. IPW_FreeState belongs to the
// first way only, because it hands the record to its own rec_free.
struct IPWState {
  IPW_MallocFn rec_malloc;
  IPW_MallocFn pix_malloc;
  IPW_CallocFn rec_calloc;
  IPW_CallocFn pix_calloc;
  IPW_ReallocFn rec_realloc;
  IPW_ReallocFn pix_realloc;
  IPW_FreeFn rec_free;
  IPW_FreeFn pix_free;
  void* rec_user;
  void* pix_user;
  void* strel_manager;
  IPW_ErrorFn error_cb;
  void* error_user;
  int32_t yield_period;
  int32_t yield_countdown;
  IPW_YieldFn yield_cb;
  void* yield_user;
  int32_t word_size_flag;
};

namespace {

constexpr int32_t kStateSize = 136;
// With 8-byte pointers the 15 pointer fields take 120 bytes, the three int32_t fields 12, and tail
// padding 4, which makes 136. Adding a pointer, or building with 4-byte pointers, stops the build
// here.
static_assert(sizeof(IPWState) == kStateSize, "IPWState record size");

void* defaultMalloc(uint64_t size, int32_t, void*) { return std::malloc(size); }
void* defaultCalloc(uint64_t count, uint64_t size, int32_t, void*) {
  return std::calloc(count, size);
}
void* defaultRealloc(void* block, uint64_t size, int32_t, void*) {
  return std::realloc(block, size);
}
void defaultFree(void* block, int32_t, void*) { std::free(block); }

// Assigns each field, so the record does not depend on a caller's calloc clearing it. Null
// callbacks are replaced one by one: pass a set whole, or a block from the caller's rec_calloc
// would end in std::free.
void fill(IPWState* s, IPW_MallocFn pix_malloc, IPW_CallocFn pix_calloc, IPW_ReallocFn pix_realloc,
          IPW_FreeFn pix_free, void* pix_user, IPW_MallocFn rec_malloc, IPW_CallocFn rec_calloc,
          IPW_ReallocFn rec_realloc, IPW_FreeFn rec_free, void* rec_user, IPW_ErrorFn error_cb,
          void* error_user, int32_t yield_period, IPW_YieldFn yield_cb, void* yield_user) {
  s->rec_malloc = rec_malloc ? rec_malloc : defaultMalloc;
  s->pix_malloc = pix_malloc ? pix_malloc : defaultMalloc;
  s->rec_calloc = rec_calloc ? rec_calloc : defaultCalloc;
  s->pix_calloc = pix_calloc ? pix_calloc : defaultCalloc;
  s->rec_realloc = rec_realloc ? rec_realloc : defaultRealloc;
  s->pix_realloc = pix_realloc ? pix_realloc : defaultRealloc;
  s->rec_free = rec_free ? rec_free : defaultFree;
  s->pix_free = pix_free ? pix_free : defaultFree;
  s->rec_user = rec_user;
  s->pix_user = pix_user;
  s->strel_manager = nullptr;
  s->error_cb = error_cb;
  s->error_user = error_user;
  s->yield_period = yield_period;
  s->yield_countdown = yield_period;
  s->yield_cb = yield_cb;
  s->yield_user = yield_user;
  s->word_size_flag = 1;
}

} // namespace

int IPW_InitState(IPW_MallocFn pix_malloc, IPW_CallocFn pix_calloc, IPW_ReallocFn pix_realloc,
                  IPW_FreeFn pix_free, void* pix_user, IPW_MallocFn rec_malloc,
                  IPW_CallocFn rec_calloc, IPW_ReallocFn rec_realloc, IPW_FreeFn rec_free,
                  void* rec_user, IPW_ErrorFn error_cb, void* error_user, int32_t yield_period,
                  IPW_YieldFn yield_cb, void* yield_user, IPWState** out) {
  // A non-null *out is refused, so a live state is not overwritten and lost.
  if (out == nullptr || *out != nullptr) return VEK_ERR_PARAM;
  // The fallback is chosen here as well as in fill, since the record that will hold the allocators
  // does not exist yet.
  IPW_CallocFn calloc_fn = rec_calloc ? rec_calloc : defaultCalloc;
  auto* s = static_cast<IPWState*>(calloc_fn(1, sizeof(IPWState), 0, rec_user));
  if (s == nullptr) return VEK_ERR_NOMEM;
  fill(s, pix_malloc, pix_calloc, pix_realloc, pix_free, pix_user, rec_malloc, rec_calloc,
       rec_realloc, rec_free, rec_user, error_cb, error_user, yield_period, yield_cb, yield_user);
  *out = s;
  return 0;
}

int IPW_FreeState(IPWState** state) {
  if (state == nullptr || *state == nullptr) return VEK_ERR_NULL_IPWSTATE;
  IPWState* s = *state;
  *state = nullptr;
  // The function and its user pointer are read from the record before the call releases it. *state
  // is already null, so a second call returns VEK_ERR_NULL_IPWSTATE.
  s->rec_free(s, 0, s->rec_user);
  return 0;
}

int IP_GetStateSize(int32_t* size) {
  if (size == nullptr) return VEK_ERR_NULL_POINTER;
  *size = kStateSize;
  return 0;
}

int IP_InitState(void* memory, IPW_MallocFn pix_malloc, IPW_CallocFn pix_calloc,
                 IPW_ReallocFn pix_realloc, IPW_FreeFn pix_free, void* pix_user,
                 IPW_MallocFn rec_malloc, IPW_CallocFn rec_calloc, IPW_ReallocFn rec_realloc,
                 IPW_FreeFn rec_free, void* rec_user, IPW_ErrorFn error_cb, void* error_user,
                 int32_t yield_period, IPW_YieldFn yield_cb, void* yield_user, int32_t size) {
  if (memory == nullptr) return VEK_ERR_NULL_IPWSTATE;
  // A larger block is accepted; 135 bytes is refused.
  if (size < kStateSize) return VEK_ERR_PARAM;
  auto* s = static_cast<IPWState*>(memory);
  std::memset(s, 0, sizeof(IPWState));
  fill(s, pix_malloc, pix_calloc, pix_realloc, pix_free, pix_user, rec_malloc, rec_calloc,
       rec_realloc, rec_free, rec_user, error_cb, error_user, yield_period, yield_cb, yield_user);
  return 0;
}

#endif // VARNEL_HAVE_TEXTCOMP

// The library state, its error record, the text compressor adapters and the reporting helpers.
#include "jbig2/err/vek_state.h"

#include <cstdio>
#include <cstdlib>

#include "jbig2/err/vek_sm_alloc.h"
#include "jbig2/err/vek_textcomp.h"

// Builds and tears down the library state and carries error reports to the host's callback.
// Vek_InitVekState sets the allocators first, since the later steps allocate through them, then
// the error record, the small-block allocator and, on request, the two text compressor sub-states.
// vek_report looks up the code's text and goes through vek_reportMsg to vek_reportErr, which calls
// the callback and returns the code unchanged. The vekIp adapters lead the compressor's
// allocations back to the same state, so it must outlive both sub-states. Vek_FreeVekState
// releases finished and half-built states alike.
#define VEK_FILE "jbig2/err/vek_state"

namespace {

void* crtMalloc(uint64_t size) { return std::malloc(size); }
void crtFree(void* block) { std::free(block); }
void* crtCalloc(uint64_t count, uint64_t size) { return std::calloc(count, size); }
void* crtRealloc(void* block, uint64_t size) { return std::realloc(block, size); }

constexpr Vek_Allocators kCrtAllocators = {crtMalloc, crtFree, crtCalloc, crtRealloc};

} // namespace

// --- Reporting ------------------------------------------------------------------------------

int vek_reportErr(const Vek_ErrState* err, const char* file, const char* func, int line, int code,
                  const char* message) {
  // Without a record or callback the code still goes back, so callers can return the result of a
  // report whether or not a host listens.
  if (err != nullptr && err->callback != nullptr)
    err->callback(err->user, file, func, line, code, message);
  return code;
}

int vek_reportMsg(const Vek_State* state, const char* file, const char* func, int line, int code,
                  const char* message) {
  if (state == nullptr) return code;
  return vek_reportErr(state->err, file, func, line, code, message);
}

int vek_report(const Vek_State* state, const char* file, const char* func, int line, int code) {
  return vek_reportMsg(state, file, func, line, code, Vek_GetErrorString(code));
}

void vek_fatal(const char* file, const char* func, int line, const char* expression) {
  std::fprintf(stderr, "Assert Failure, \"%s\", line %d, %s -- (%s)\n", file, line, func,
               expression);
}

int vek_assertFailed(const Vek_State* state, const char* file, const char* func, int line,
                     const char* expression) {
  // The state can be null here: vek_mallocSmall, for one, asserts on a null handle before it knows
  // any state. The failure then goes to the standard error stream.
  if (state != nullptr && state->err != nullptr && state->err->callback != nullptr) {
    // "(" expression ") assertion failed", bounded; the expressions are short literals.
    char message[256];
    std::snprintf(message, sizeof message, "(%s) assertion failed", expression);
    state->err->callback(state->err->user, file, func, line, VEK_ERR_ASSERT, message);
  } else {
    vek_fatal(file, func, line, expression);
  }
  return VEK_ERR_ASSERT;
}

// --- Error record ---------------------------------------------------------------------------

int Vek_InitVekErrState(Vek_ErrState** out, const Vek_Allocators* allocators, void* user,
                        Vek_ErrorCallback callback) {
  static const char kFunc[] = "Vek_InitVekErrState";
  const Vek_Allocators* set = allocators ? allocators : &kCrtAllocators;
  if (out == nullptr) {
    // There is no place to store a record, so a temporary one on the stack carries the host's
    // callback for this single report.
    Vek_ErrState temp = {user, callback};
    return vek_reportErr(&temp, VEK_FILE, kFunc, __LINE__, VEK_ERR_NULL_POINTER,
                         Vek_GetErrorString(VEK_ERR_NULL_POINTER));
  }
  auto* record = static_cast<Vek_ErrState*>(set->malloc_fn(sizeof(Vek_ErrState)));
  if (record == nullptr) {
    if (callback != nullptr)
      callback(user, VEK_FILE, kFunc, __LINE__, VEK_ERR_NOMEM, Vek_GetErrorString(VEK_ERR_NOMEM));
    return VEK_ERR_NOMEM;
  }
  record->user = user;
  record->callback = callback;
  *out = record;
  return 0;
}

void Vek_FreeVekErrState(Vek_ErrState** record, Vek_State* state) {
  if (record == nullptr || *record == nullptr) return;
  Vek_ErrState* r = *record;
  *record = nullptr;
  // The record does not remember which allocator made it. Without a state it goes to std::free,
  // which fits only a record made with the C run-time set.
  if (state != nullptr)
    state->free_fn(r);
  else
    std::free(r);
}

// --- Text compressor adapters ---------------------------------------------------------------

void* vekIpMalloc(uint64_t size, int32_t, void* state) {
  return static_cast<Vek_State*>(state)->malloc_fn(size);
}

void* vekIpCalloc(uint64_t count, uint64_t size, int32_t, void* state) {
  return static_cast<Vek_State*>(state)->calloc_fn(count, size);
}

void* vekIpRealloc(void* block, uint64_t size, int32_t, void* state) {
  return static_cast<Vek_State*>(state)->realloc_fn(block, size);
}

void vekIpFree(void* block, int32_t, void* state) {
  static_cast<Vek_State*>(state)->free_fn(block);
}

void vekIpErrPrinter(void* err_record, const char* message) {
  if (err_record == nullptr) return;
  vek_reportErr(static_cast<Vek_ErrState*>(err_record), VEK_FILE, "vekIpErrPrinter()", __LINE__,
                VEK_ERR_DEDAVI, message);
}

int Vek_InitIPWState(Vek_State* state) {
  if (state == nullptr) return VEK_ERR_PARAM;
  if (state->ipw != nullptr) return 0;
  // Both allocator sets are the same adapters with the state as user data, but the error printer
  // receives state->err, so the error record has to be set up before this call. The early return
  // above ensures that state->ipw is null, as IPW_InitState requires.
  int rc = IPW_InitState(vekIpMalloc, vekIpCalloc, vekIpRealloc, vekIpFree, state, vekIpMalloc,
                         vekIpCalloc, vekIpRealloc, vekIpFree, state, vekIpErrPrinter, state->err,
                         0, nullptr, nullptr, &state->ipw);
  if (rc != 0) return VEK_REPORT(state, "Vek_InitIPWState()", rc);
  return 0;
}

int Vek_InitIPState(Vek_State* state) {
  static const char kFunc[] = "Vek_InitIPState()";
  if (state == nullptr) return VEK_ERR_PARAM;
  if (state->ip != nullptr) return 0;
  int32_t size = 0;
  int rc = IP_GetStateSize(&size);
  if (rc != 0) return VEK_REPORT(state, kFunc, rc);
  // A negative size would turn into a huge unsigned value in the cast below.
  if (size <= 0) return VEK_REPORT(state, kFunc, VEK_ERR_INTERNAL);
  void* memory = state->malloc_fn(static_cast<uint64_t>(size));
  if (memory == nullptr) return VEK_REPORT(state, kFunc, VEK_ERR_NOMEM);
  rc = IP_InitState(memory, vekIpMalloc, vekIpCalloc, vekIpRealloc, vekIpFree, state, vekIpMalloc,
                    vekIpCalloc, vekIpRealloc, vekIpFree, state, vekIpErrPrinter, state->err, 0,
                    nullptr, nullptr, size);
  if (rc != 0) {
    state->free_fn(memory);
    return VEK_REPORT(state, kFunc, rc);
  }
  // Stored only after IP_InitState succeeds. A failed attempt leaves ip null, so a later call can
  // try again and Vek_FreeVekState does not free the memory a second time.
  state->ip = memory;
  return 0;
}

// --- State ----------------------------------------------------------------------------------

int Vek_InitVekState(Vek_State** out, const Vek_Allocators* allocators,
                     const Vek_SmallAllocators* small_allocators, void* user,
                     Vek_ErrorCallback callback, uint8_t create_ipw, uint8_t create_ip) {
  static const char kFunc[] = "Vek_InitVekState()";
  Vek_ErrState temp = {user, callback};
  const Vek_ErrState* report = callback ? &temp : nullptr;
  // Reports through the record on the stack rather than state->err, because it must work before
  // the state exists and after it has been freed.
  auto fail = [&](int line, int code) {
    return vek_reportErr(report, VEK_FILE, kFunc, line, code, Vek_GetErrorString(code));
  };
  if (out == nullptr) return fail(__LINE__, VEK_ERR_NULL_POINTER);
  if (allocators != nullptr &&
      (allocators->malloc_fn == nullptr || allocators->calloc_fn == nullptr ||
       allocators->realloc_fn == nullptr || allocators->free_fn == nullptr))
    return fail(__LINE__, VEK_ERR_NULL_POINTER);
  if (small_allocators != nullptr &&
      (small_allocators->mallocSmall == nullptr || small_allocators->freeSmall == nullptr))
    return fail(__LINE__, VEK_ERR_NULL_POINTER);

  const Vek_Allocators* set = allocators ? allocators : &kCrtAllocators;
  // The zeroed memory matters: a pointer that is still null tells Vek_FreeVekState that this part
  // was never created.
  auto* state = static_cast<Vek_State*>(set->calloc_fn(1, sizeof(Vek_State)));
  if (state == nullptr) return fail(__LINE__, VEK_ERR_NOMEM);
  state->malloc_fn = set->malloc_fn;
  state->free_fn = set->free_fn;
  state->calloc_fn = set->calloc_fn;
  state->realloc_fn = set->realloc_fn;
  if (allocators == nullptr) state->flags |= VEK_STATE_CRT_ALLOCATORS;

  int rc = 0;
  // Each later step runs only while rc is 0, so line keeps the place of the step that failed for
  // the final report.
  int line = 0;
  if (callback != nullptr) {
    rc = Vek_InitVekErrState(&state->err, set, user, callback);
    line = __LINE__;
  }
  if (rc == 0) {
    if (small_allocators != nullptr) {
      state->small_handle = small_allocators->handle;
      state->mallocSmall = small_allocators->mallocSmall;
      state->freeSmall = small_allocators->freeSmall;
    } else {
      // Set before the pools exist. If their creation fails, small_handle is still null and
      // vek_freeSmallMem returns at once.
      state->flags |= VEK_STATE_OWNS_POOLS;
      state->mallocSmall = vek_mallocSmall;
      state->freeSmall = vek_freeSmall;
      rc = vek_initSmallMem(state, &state->small_handle);
      line = __LINE__;
    }
  }
  if (rc == 0 && create_ipw) {
    rc = Vek_InitIPWState(state);
    line = __LINE__;
  }
  if (rc == 0 && create_ip) {
    rc = Vek_InitIPState(state);
    line = __LINE__;
  }
  if (rc != 0) {
    // Undoes whatever the completed steps built; out has not been written yet, so the caller's
    // pointer keeps its old value.
    Vek_FreeVekState(&state);
    return fail(line, rc);
  }
  *out = state;
  return 0;
}

int Vek_FreeVekState(Vek_State** state) {
  if (state == nullptr || *state == nullptr) return 0;
  Vek_State* s = *state;
  *state = nullptr;
  // A small-block handle supplied by the host is left alone. The built-in pools go while s is
  // intact, since vek_freeSmallMem takes free_fn from it.
  if (s->flags & VEK_STATE_OWNS_POOLS) vek_freeSmallMem(&s->small_handle);
  if (s->ip != nullptr) {
    s->free_fn(s->ip);
    s->ip = nullptr;
  }
  // IPW_FreeState frees through vekIpFree, which reads free_fn from s, and the sub-state was given
  // s->err for its messages. The error record and s itself therefore go after it, with s last.
  if (s->ipw != nullptr) IPW_FreeState(&s->ipw);
  Vek_FreeVekErrState(&s->err, s);
  s->free_fn(s);
  return 0;
}

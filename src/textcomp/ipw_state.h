// The text compressor's state: the two allocator sets everything is allocated through, the
// callback that receives failure messages, and the optional yield callback that lets the caller
// pause or abort long work. Every operation of the text compressor takes it first.
#pragma once

#include <cstddef>
#include <cstdint>

// The allocator, error and yield function types and the state operations the JBIG2 library
// state calls are declared there; this file defines the record and the operations.
#include "jbig2/err/vek_textcomp.h"

struct StrelTable;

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
  StrelTable* strel_manager; // this state's own table; NULL in an IPState
  IPW_ErrorFn error_callback;
  void* error_user;
  int32_t yield_period;
  int32_t yield_countdown;
  IPW_YieldFn yield_callback;
  void* yield_user;
  int32_t word_size_flag; // nonzero: pixel rows are handled in 8-byte words
};

// The core's state is the same record, filled in caller memory.
using IPState = IPWState;

inline constexpr int32_t kIPStateSize = 136;
static_assert(sizeof(IPWState) == kIPStateSize);

// C run-time defaults for the eight allocator functions.
void* IPW_DefaultMalloc(uint64_t size, int32_t flags, void* user);
void* IPW_DefaultCalloc(uint64_t count, uint64_t size, int32_t flags, void* user);
void* IPW_DefaultRealloc(void* block, uint64_t size, int32_t flags, void* user);
void IPW_DefaultFree(void* block, int32_t flags, void* user);

// IPW_InitState, IPW_FreeState, IP_GetStateSize and IP_InitState: see vek_textcomp.h.
int IPW_GetWordSize(IPWState* state, int32_t* out_size);

// ---- Helpers shared by the text compressor's modules ----

// Source modules named in failure messages.
enum class TcModule { Utils, StrelMgr, StrelIo, ClassCount, Compress, Image2, Image3, Context };

// One yield check: counts down and calls the yield callback when the countdown passes 1 -> 0.
// Returns the callback's nonzero result (which aborts the running operation), else 0.
int tc_yield(IPWState* state);

// Sends "--REDori Error-- ..." for a failure through the state's error callback; returns code.
int tc_report(IPWState* state, TcModule module, long line, int code);
#define TC_FAIL(state, module, code) tc_report((state), (module), __LINE__, (code))

// Record and pixel-buffer allocations through the state's sets (flags argument 0).
inline void* tc_rec_malloc(IPWState* s, size_t n) { return s->rec_malloc(n, 0, s->rec_user); }
inline void* tc_rec_calloc(IPWState* s, size_t count, size_t n) {
  return s->rec_calloc(count, n, 0, s->rec_user);
}
inline void* tc_rec_realloc(IPWState* s, void* p, size_t n) {
  return s->rec_realloc(p, n, 0, s->rec_user);
}
inline void tc_rec_free(IPWState* s, void* p) {
  if (p) s->rec_free(p, 0, s->rec_user);
}
inline void* tc_pix_calloc(IPWState* s, size_t count, size_t n) {
  return s->pix_calloc(count, n, 0, s->pix_user);
}
inline void tc_pix_free(IPWState* s, void* p) {
  if (p) s->pix_free(p, 0, s->pix_user);
}

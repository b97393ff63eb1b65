/*
 * Creates, fills and frees the state record, and carries its two callbacks: the yield check and
 * the failure report. Both kinds of state go through fill_record, but only IPW_InitState allocates
 * the record and takes a reference on the shared StrelTable; IP_InitState works in caller memory
 * and takes none. IPW_FreeState undoes IPW_InitState in reverse order: tables first, then the
 * record whose allocators freed them.
 */
#include "textcomp/ipw_state.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "textcomp/strel.h"
#include "textcomp/tc_errors.h"

// The defaults ignore the flags and the user pointer, so a state built without callbacks behaves
// like plain C run-time allocation.
void* IPW_DefaultMalloc(uint64_t size, int32_t, void*) { return std::malloc(size); }
void* IPW_DefaultCalloc(uint64_t count, uint64_t size, int32_t, void*) {
  return std::calloc(count, size);
}
void* IPW_DefaultRealloc(void* block, uint64_t size, int32_t, void*) {
  return std::realloc(block, size);
}
void IPW_DefaultFree(void* block, int32_t, void*) { std::free(block); }

namespace {

const char* module_path(TcModule m) {
  switch (m) {
  case TcModule::Utils:
    return "jbig2/src/dedavi/redori/src/utils1";
  case TcModule::StrelMgr:
    return "jbig2/src/dedavi/redori/src/strelmgr";
  case TcModule::StrelIo:
    return "jbig2/src/dedavi/redori/src/strelio";
  case TcModule::ClassCount:
    return "jbig2/src/dedavi/redori/src/tcdcomp";
  case TcModule::Compress:
    return "jbig2/src/dedavi/redori/src/tcompr";
  case TcModule::Image2:
    return "jbig2/src/dedavi/redori/src/props2";
  case TcModule::Image3:
    return "jbig2/src/dedavi/redori/src/props3";
  case TcModule::Context:
    return "jbig2/src/dedavi/redori/src/tccommon";
  }
  return "";
}

// Each null function is replaced on its own, not as a set. A caller that supplies a malloc, calloc
// or realloc must therefore supply the matching free too, or its blocks end up in std::free. The
// record and pixel sets are independent of each other.
void fill_record(IPWState* s, IPW_MallocFn pix_malloc, IPW_CallocFn pix_calloc,
                 IPW_ReallocFn pix_realloc, IPW_FreeFn pix_free, void* pix_user,
                 IPW_MallocFn rec_malloc, IPW_CallocFn rec_calloc, IPW_ReallocFn rec_realloc,
                 IPW_FreeFn rec_free, void* rec_user, IPW_ErrorFn error_callback, void* error_user,
                 int32_t yield_period, IPW_YieldFn yield_callback, void* yield_user) {
  s->rec_malloc = rec_malloc ? rec_malloc : IPW_DefaultMalloc;
  s->pix_malloc = pix_malloc ? pix_malloc : IPW_DefaultMalloc;
  s->rec_calloc = rec_calloc ? rec_calloc : IPW_DefaultCalloc;
  s->pix_calloc = pix_calloc ? pix_calloc : IPW_DefaultCalloc;
  s->rec_realloc = rec_realloc ? rec_realloc : IPW_DefaultRealloc;
  s->pix_realloc = pix_realloc ? pix_realloc : IPW_DefaultRealloc;
  s->rec_free = rec_free ? rec_free : IPW_DefaultFree;
  s->pix_free = pix_free ? pix_free : IPW_DefaultFree;
  s->rec_user = rec_user;
  s->pix_user = pix_user;
  s->strel_manager = nullptr;
  s->error_callback = error_callback;
  s->error_user = error_user;
  s->yield_period = yield_period;
  s->yield_countdown = yield_period;
  s->yield_callback = yield_callback;
  s->yield_user = yield_user;
  // Selects 8-byte words, which the row length and alignment arithmetic of the page images reads
  // through IPW_GetWordSize.
  s->word_size_flag = 1;
}

} // namespace

// With a period of 3 the countdown runs 2, 1, 0, so the third check calls back and the count
// starts again at 3. A period of 1 calls back at each check. The countdown is reloaded before the
// call, so it is already valid if the callback itself enters the compressor.
int tc_yield(IPWState* state) {
  if (!state || !state->yield_callback) return 0;
  state->yield_countdown--;
  if (state->yield_countdown != 0) {
    // A period of 0 or below never reaches 0 again from below; keep the counter from wrapping.
    if (state->yield_countdown < 0) state->yield_countdown = 0;
    return 0;
  }
  state->yield_countdown = state->yield_period;
  return state->yield_callback(state->yield_user);
}

// Returning the code unchanged lets a caller report and return in one expression. Functions that
// pass a failure up report it again, so one error can produce a message per call level. The text
// lives on this stack frame, so a callback that keeps it must copy it.
int tc_report(IPWState* state, TcModule module, long line, int code) {
  if (state && state->error_callback) {
    char text[200];
    std::snprintf(text, sizeof text, "--REDori Error-- File:%s Line:%ld Error: %ld\n",
                  module_path(module), line, static_cast<long>(code));
    state->error_callback(state->error_user, text);
  }
  return code;
}

int IPW_InitState(IPW_MallocFn pix_malloc, IPW_CallocFn pix_calloc, IPW_ReallocFn pix_realloc,
                  IPW_FreeFn pix_free, void* pix_user, IPW_MallocFn rec_malloc,
                  IPW_CallocFn rec_calloc, IPW_ReallocFn rec_realloc, IPW_FreeFn rec_free,
                  void* rec_user, IPW_ErrorFn error_callback, void* error_user,
                  int32_t yield_period, IPW_YieldFn yield_callback, void* yield_user,
                  IPWState** out_state) {
  if (!out_state || *out_state) return tc_code::kBadParameter;
  // The record does not exist yet, so the choice between the caller's calloc and the default has
  // to be made here as well as in fill_record.
  IPW_CallocFn alloc = rec_calloc ? rec_calloc : IPW_DefaultCalloc;
  auto* s = static_cast<IPWState*>(alloc(1, sizeof(IPWState), 0, rec_user));
  if (!s) return tc_code::kNoMemory;
  fill_record(s, pix_malloc, pix_calloc, pix_realloc, pix_free, pix_user, rec_malloc, rec_calloc,
              rec_realloc, rec_free, rec_user, error_callback, error_user, yield_period,
              yield_callback, yield_user);
  int rc = tc_yield(s);
  if (rc == 0) rc = Strel_InitManager(s);
  if (rc != 0) {
    TC_FAIL(s, TcModule::Utils, rc);
    // The report above reads the callback out of the record, so it has to come before this free.
    s->rec_free(s, 0, s->rec_user);
    return rc;
  }
  *out_state = s;
  return 0;
}

// On a nonzero return, *state stays set and the record stays allocated, because a yield callback
// can stop the teardown before the record is released.
int IPW_FreeState(IPWState** state) {
  if (!state || !*state) return tc_code::kNullState;
  IPWState* s = *state;
  int rc = tc_yield(s);
  if (rc == 0) rc = Strel_FreeManager(s);
  if (rc != 0) return TC_FAIL(s, TcModule::Utils, rc);
  s->rec_free(s, 0, s->rec_user);
  *state = nullptr;
  return 0;
}

int IP_GetStateSize(int32_t* out_size) {
  if (!out_size) return tc_code::kUnexpectedNull;
  *out_size = kIPStateSize;
  return 0;
}

// The block stays the caller's and must hold at least kIPStateSize bytes. No table is created and
// no shared reference is taken, so such a state must not go to IPW_FreeState, which would drop a
// reference and free the block.
int IP_InitState(void* memory_block, IPW_MallocFn pix_malloc, IPW_CallocFn pix_calloc,
                 IPW_ReallocFn pix_realloc, IPW_FreeFn pix_free, void* pix_user,
                 IPW_MallocFn rec_malloc, IPW_CallocFn rec_calloc, IPW_ReallocFn rec_realloc,
                 IPW_FreeFn rec_free, void* rec_user, IPW_ErrorFn error_callback, void* error_user,
                 int32_t yield_period, IPW_YieldFn yield_callback, void* yield_user, int32_t size) {
  if (!memory_block) return tc_code::kNullState;
  if (size < kIPStateSize) return tc_code::kBadParameter;
  auto* memory = static_cast<IPState*>(memory_block);
  std::memset(memory, 0, sizeof(IPState));
  fill_record(memory, pix_malloc, pix_calloc, pix_realloc, pix_free, pix_user, rec_malloc,
              rec_calloc, rec_realloc, rec_free, rec_user, error_callback, error_user, yield_period,
              yield_callback, yield_user);
  return 0;
}

int IPW_GetWordSize(IPWState* state, int32_t* out_size) {
  if (!state) return tc_code::kNullState;
  if (!out_size) return tc_code::kUnexpectedNull;
  *out_size = state->word_size_flag ? 8 : 4;
  return 0;
}

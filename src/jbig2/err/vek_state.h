// The JBIG2 library state: the allocators through which all memory is obtained, the small-block
// allocator, the error record with the host's callback, and the text compressor's sub-states.
// The library keeps no process-wide state of its own; every operation reaches one Vek_State.
#pragma once

#include <cstddef>
#include <cstdint>

#include "jbig2/err/vek_errors.h"

struct IPWState;

// The host's allocator set; all four must be present.
struct Vek_Allocators {
  void* (*malloc_fn)(uint64_t size);
  void (*free_fn)(void* block);
  void* (*calloc_fn)(uint64_t count, uint64_t size);
  void* (*realloc_fn)(void* block, uint64_t size);
};

typedef int (*Vek_MallocSmallFn)(void* handle, int pool, void** out_block);
typedef void (*Vek_FreeSmallFn)(void* handle, int pool, void* block);

// The host's small-block allocator set; mallocSmall and freeSmall must be present.
struct Vek_SmallAllocators {
  void* handle;
  Vek_MallocSmallFn mallocSmall;
  Vek_FreeSmallFn freeSmall;
};

// printf-style error callback: (user data, source file, function name, line, code, format, ...).
// A caller of the library that reports through the same callback may use the short form
// (user data, code, format, ...): a second argument below 0x10000 is then a code.
typedef void (*Vek_ErrorCallback)(void* user, const char* file, const char* func, int line,
                                  int code, const char* format, ...);

struct Vek_ErrState {
  void* user;
  Vek_ErrorCallback callback;
};

enum : uint32_t {
  VEK_STATE_OWNS_POOLS = 1u << 0,     // the state created the built-in pools and frees them
  VEK_STATE_CRT_ALLOCATORS = 1u << 1, // no allocator set was given: C run-time functions
};

struct Vek_State {
  void* (*malloc_fn)(uint64_t size);
  void (*free_fn)(void* block);
  void* (*calloc_fn)(uint64_t count, uint64_t size);
  void* (*realloc_fn)(void* block, uint64_t size);
  void* small_handle;
  Vek_MallocSmallFn mallocSmall;
  Vek_FreeSmallFn freeSmall;
  Vek_ErrState* err;
  IPWState* ipw;
  void* ip; // the text compressor's IPState, in memory from this state's malloc
  uint32_t flags;
};

// Creates a state. allocators and small_allocators may be NULL (C run time, built-in pools);
// callback NULL means nothing is reported. On failure *out is left as it was.
int Vek_InitVekState(Vek_State** out, const Vek_Allocators* allocators,
                     const Vek_SmallAllocators* small_allocators, void* user,
                     Vek_ErrorCallback callback, uint8_t create_ipw, uint8_t create_ip);

// Frees the state and everything it owns and sets *state to NULL. Always returns 0.
int Vek_FreeVekState(Vek_State** state);

// Create the text compressor's sub-states; when one exists already nothing is done.
int Vek_InitIPWState(Vek_State* state);
int Vek_InitIPState(Vek_State* state);

int Vek_InitVekErrState(Vek_ErrState** out, const Vek_Allocators* allocators, void* user,
                        Vek_ErrorCallback callback);
void Vek_FreeVekErrState(Vek_ErrState** record, Vek_State* state);

// Allocation adapters handed to the text compressor (the user data is the Vek_State; the flag
// argument is ignored).
void* vekIpMalloc(uint64_t size, int32_t flag, void* state);
void* vekIpCalloc(uint64_t count, uint64_t size, int32_t flag, void* state);
void* vekIpRealloc(void* block, uint64_t size, int32_t flag, void* state);
void vekIpFree(void* block, int32_t flag, void* state);

// The text compressor's error callback: reports code 10002 with the finished message as the
// format through the error record (user data); nothing when the record is NULL.
void vekIpErrPrinter(void* err_record, const char* message);

// Writes the "Assert Failure" line to the standard error stream (used when there is no error
// record to report an assertion failure through).
void vek_fatal(const char* file, const char* func, int line, const char* expression);

// --- Reporting, used by every module --------------------------------------------------------

// Reports code with the code's text as the format. Returns code.
int vek_report(const Vek_State* state, const char* file, const char* func, int line, int code);
// Reports code with the module's own message as the format. Returns code.
int vek_reportMsg(const Vek_State* state, const char* file, const char* func, int line, int code,
                  const char* message);
// Reports through an error record directly (NULL: nothing). Returns code.
int vek_reportErr(const Vek_ErrState* err, const char* file, const char* func, int line, int code,
                  const char* message);
// An assertion failure: reports 10003 with "(" expression ") assertion failed" when the state
// and its error record exist, else writes the vek_fatal line. Returns 10003.
int vek_assertFailed(const Vek_State* state, const char* file, const char* func, int line,
                     const char* expression);

// Each source file defines VEK_FILE (the path reported as the source file).
#define VEK_REPORT(state, func, code) vek_report((state), VEK_FILE, (func), __LINE__, (code))
#define VEK_REPORT_MSG(state, func, code, msg)                                                     \
  vek_reportMsg((state), VEK_FILE, (func), __LINE__, (code), (msg))
// Passes a nonzero status on: reports it again under this function and returns it.
#define VEK_PASS(state, func, expr)                                                                \
  do {                                                                                             \
    int vek_status_ = (expr);                                                                      \
    if (vek_status_ != 0) return VEK_REPORT((state), (func), vek_status_);                         \
  } while (0)
// Internal consistency check: on failure reports 10003 and returns from the function.
#define VEK_ASSERT(state, func, expr)                                                              \
  do {                                                                                             \
    if (!(expr)) return vek_assertFailed((state), VEK_FILE, (func), __LINE__, #expr);              \
  } while (0)
// The same for functions without a status result.
#define VEK_ASSERT_VOID(state, func, expr)                                                         \
  do {                                                                                             \
    if (!(expr)) {                                                                                 \
      vek_assertFailed((state), VEK_FILE, (func), __LINE__, #expr);                                \
      return;                                                                                      \
    }                                                                                              \
  } while (0)

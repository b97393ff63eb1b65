// What the library state needs of the text compressor: its state records and the operations
// that create and free them. The text compressor (src/textcomp) defines them.
#pragma once

#include <cstdint>

struct IPWState;

typedef void* (*IPW_MallocFn)(uint64_t size, int32_t flags, void* user);
typedef void* (*IPW_CallocFn)(uint64_t count, uint64_t size, int32_t flags, void* user);
typedef void* (*IPW_ReallocFn)(void* block, uint64_t size, int32_t flags, void* user);
typedef void (*IPW_FreeFn)(void* block, int32_t flags, void* user);
typedef void (*IPW_ErrorFn)(void* user, const char* text);
typedef int32_t (*IPW_YieldFn)(void* user);

// Creates an IPWState (*out must be NULL on entry). Pixel-buffer set first, then record set.
int IPW_InitState(IPW_MallocFn pix_malloc, IPW_CallocFn pix_calloc, IPW_ReallocFn pix_realloc,
                  IPW_FreeFn pix_free, void* pix_user, IPW_MallocFn rec_malloc,
                  IPW_CallocFn rec_calloc, IPW_ReallocFn rec_realloc, IPW_FreeFn rec_free,
                  void* rec_user, IPW_ErrorFn error_cb, void* error_user, int32_t yield_period,
                  IPW_YieldFn yield_cb, void* yield_user, IPWState** out);
// Frees the state through its record free function and sets *state to NULL.
int IPW_FreeState(IPWState** state);
// The size of an IPState record in bytes.
int IP_GetStateSize(int32_t* size);
// Fills an IPState in caller memory of the given size.
int IP_InitState(void* memory, IPW_MallocFn pix_malloc, IPW_CallocFn pix_calloc,
                 IPW_ReallocFn pix_realloc, IPW_FreeFn pix_free, void* pix_user,
                 IPW_MallocFn rec_malloc, IPW_CallocFn rec_calloc, IPW_ReallocFn rec_realloc,
                 IPW_FreeFn rec_free, void* rec_user, IPW_ErrorFn error_cb, void* error_user,
                 int32_t yield_period, IPW_YieldFn yield_cb, void* yield_user, int32_t size);

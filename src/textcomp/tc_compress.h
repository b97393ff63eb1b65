// Compression of a framed page into symbol classes and a symbol stream.
#pragma once

#include <cstdint>

#include "textcomp/ipw_state.h"
#include "textcomp/pixr.h"
#include "textcomp/tc_context.h"

inline constexpr int32_t kTcMethodTolerant = 0;
inline constexpr int32_t kTcMethodExact = 2;

// Compresses a page into the context's classes and a symbol stream in *buffer. A NULL *buffer is
// allocated here from the size estimate (and freed again on failure). The buffer grows by
// doubling as the stream needs; 7 when it cannot grow further. Method 0 is tolerant matching
// (`tolerant_flag` 1 makes thin strokes match more strictly); any other value exact matching with
// `exact_param` (0: identical shapes share a class; other: every component is its own class).
int TC_Compress(IPWState* state, PIXR* image, TC_Context* context, uint32_t* capacity,
                int32_t method, int32_t tolerant_flag, int32_t exact_param, uint8_t** buffer,
                TC_Info* out_info);

// Tolerant matching: components join classes whose outlines they fit; the stream is written
// through the pending-instance queue. Refuses a context bound to exact matching (2).
int TC_CompressTolerant(IPWState* state, const uint8_t* origin, int32_t framed_width,
                        int32_t framed_height, int32_t bytes_per_line, TC_Context* context,
                        int32_t tolerant_flag, uint8_t** buffer, uint32_t* capacity,
                        TC_Info* out_info);

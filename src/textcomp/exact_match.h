// Exact symbol matching: the lossless method of the text compressor. A component joins a class
// only when its pixels equal the class's; every instance is written to the symbol stream as soon
// as its component is complete.
#pragma once

#include <cstdint>

#include "textcomp/ipw_state.h"
#include "textcomp/tc_context.h"

// Compresses the framed page at `origin` into the context's classes and a stream in *buffer
// (grown as needed). `exact_param` 0: identical shapes share a class; other: every component is
// a class of its own. The first call binds the context to exact matching.
int TC_CompressExact(IPWState* state, const uint8_t* origin, int32_t framed_width,
                     int32_t framed_height, int32_t bytes_per_line, TC_Context* context,
                     int32_t exact_param, uint8_t** buffer, uint32_t* capacity, TC_Info* out_info);

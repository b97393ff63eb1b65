// Result codes the text compressor returns: codes of the JBIG2 library's error table, so that a
// caller can hand them on unchanged and look their texts up there.
#pragma once

#include "jbig2/err/vek_errors.h"

namespace tc_code {
inline constexpr int kOk = VEK_ERR_NONE;
inline constexpr int kNoMemory = VEK_ERR_NOMEM;
inline constexpr int kBadParameter = VEK_ERR_PARAM;
inline constexpr int kNotImplemented = VEK_ERR_NOT_IMPLEMENTED;
inline constexpr int kBufferOverflow = VEK_ERR_BUFFER_OVERFLOW;
inline constexpr int kInternal = VEK_ERR_INTERNAL;
inline constexpr int kCallbackFailed = 13; // "Client's callback routine returned error"
inline constexpr int kYieldAbort = VEK_ERR_YIELD_ABORT;
inline constexpr int kUnexpectedNull = VEK_ERR_NULL_POINTER;
inline constexpr int kExpectedNull = VEK_ERR_EXPECTED_NULL;
inline constexpr int kNullState = VEK_ERR_NULL_IPWSTATE;
inline constexpr int kPixrByteOrder = VEK_ERR_PIXR_BYTE_ORDER;
inline constexpr int kPixrDepth = VEK_ERR_PIXR_DEPTH;
inline constexpr int kPixrChannels = VEK_ERR_PIXR_CHANNELS;
inline constexpr int kPixrNull = VEK_ERR_PIXR_NULL;
inline constexpr int kPixrFrame = VEK_ERR_PIXR_FRAMED;
inline constexpr int kStrelNoManager = VEK_ERR_STREL_NOT_INIT;
} // namespace tc_code

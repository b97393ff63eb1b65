// Result codes the text compressor returns. They are codes of the JBIG2 library's error table, so a
// caller can hand them on unchanged and look their texts up there.
#pragma once

namespace tc_code {
inline constexpr int kOk = 0;
inline constexpr int kNoMemory = 1;          // "Unable to allocate memory"
inline constexpr int kBadParameter = 2;      // "Invalid parameter"
inline constexpr int kNotImplemented = 6;    // "Function is not implemented"
inline constexpr int kBufferOverflow = 7;    // "Buffer overflow"
inline constexpr int kInternal = 12;         // "Internal error"
inline constexpr int kCallbackFailed = 13;   // "Client's callback routine returned error"
inline constexpr int kYieldAbort = 14;       // "Yield procedure signaled abort"
inline constexpr int kUnexpectedNull = 118;  // "Unexpected NULL pointer"
inline constexpr int kExpectedNull = 120;    // "Expected NULL pointer"
inline constexpr int kNullState = 121;       // "Pointer to pIPWState was NULL"
inline constexpr int kPixrByteOrder = 1000;  // "PIXR: Incorrect byte order"
inline constexpr int kPixrDepth = 1001;      // "PIXR: Depth not supported"
inline constexpr int kPixrChannels = 1002;   // "PIXR: Wrong number of channels"
inline constexpr int kPixrNull = 1003;       // "PIXR: NULL PIXR"
inline constexpr int kPixrFrame = 1004;      // "PIXR: Framed image required"
inline constexpr int kStrelNoManager = 4001; // "Strel: Mgr not initialized"
}  // namespace tc_code

// Error codes of the JBIG2 codec library and the text compressor, and their texts.
// Every operation returns 0 for success or one of these codes.
#pragma once

#include <cstdint>

enum : int {
  VEK_ERR_UNDEFINED = -1,
  VEK_ERR_SEGMENT = -2, // segment coder checks; reported only with their own messages
  VEK_ERR_NONE = 0,
  VEK_ERR_NOMEM = 1,           // "Unable to allocate memory"
  VEK_ERR_PARAM = 2,           // "Invalid parameter"
  VEK_ERR_NOT_IMPLEMENTED = 6, // "Function is not implemented"
  VEK_ERR_BUFFER_OVERFLOW = 7, // "Buffer overflow"
  VEK_ERR_INTERNAL = 12,       // "Internal error"
  VEK_ERR_YIELD_ABORT = 14,    // "Yield procedure signaled abort"
  VEK_ERR_COMPRESSION = 107,   // "Error during de/compression"
  VEK_ERR_NULL_POINTER = 118,  // "Unexpected NULL pointer"
  VEK_ERR_EXPECTED_NULL = 120, // "Expected NULL pointer"
  VEK_ERR_NULL_IPWSTATE = 121, // "Pointer to pIPWState was NULL"
  VEK_ERR_NULL_IPSTATE = 122,  // "Pointer to pIPState was NULL"
  VEK_ERR_PIXR_BYTE_ORDER = 1000,
  VEK_ERR_PIXR_DEPTH = 1001,
  VEK_ERR_PIXR_CHANNELS = 1002,
  VEK_ERR_PIXR_NULL = 1003,
  VEK_ERR_PIXR_FRAMED = 1004,
  VEK_ERR_READ = 2000,                 // "Error during read"
  VEK_ERR_WRITE = 2001,                // "Error during write"
  VEK_ERR_FILE_LENGTH = 2003,          // "Bad file length"
  VEK_ERR_STREL_NOT_INIT = 4001,       // "Strel: Mgr not initialized"
  VEK_ERR_INTERNAL_OVERFLOW = 10001,   // "Internal buffer overflow"
  VEK_ERR_DEDAVI = 10002,              // "Error within Dedavi": a text compressor failure
  VEK_ERR_ASSERT = 10003,              // "Vek assert failure"
  VEK_ERR_COMMAND_LINE = 10004,        // "Invalid command line": bad image element tag
  VEK_ERR_INSUFFICIENT_MEMORY = 10005, // "Insufficient Memory": image memory
  VEK_ERR_CONSISTENCY = 10006,         // "bad blitop", "bad image tag"
  VEK_ERR_STRERROR_BASE = 12000,       // 12000 + errno
};

// The static text of a code (never to be freed). Codes outside every group give
// "Invalid error code".
const char* Vek_GetErrorString(int code);

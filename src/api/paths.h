// UTF-16 paths of the W exports, converted to the UTF-8 paths the file layer opens.
#pragma once

#include <cstddef>

namespace varnel {

// Size of the buffer of each converted path, and how much of it a path may take including
// its terminating NUL.
inline constexpr size_t kPathBufferBytes = 784;
inline constexpr size_t kPathBudgetBytes = 780;

// Converts a NUL-terminated UTF-16 path into dest (kPathBufferBytes long). A high surrogate
// followed by a low one becomes one four-byte sequence; any other unit, a lone surrogate too,
// becomes a sequence of its own (one to three bytes). Returns 1 on success, 0 when the result
// with its NUL exceeds kPathBudgetBytes or the path is null; dest is always NUL-terminated.
int utf16_to_utf8_path(char* dest, const char16_t* path);

} // namespace varnel

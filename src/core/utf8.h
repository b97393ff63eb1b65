// The UTF-8 test for texts read from documents (names, metadata, font names).
#pragma once

namespace varnel {

// 1 when the zero-terminated text is well-formed UTF-8, 0 otherwise (0 for a null pointer).
// Rejected: continuation bytes without a lead byte, truncated sequences, overlong forms,
// surrogates (U+D800..U+DFFF) and values above U+10FFFF.
int is_valid_utf8(const char* text);

} // namespace varnel

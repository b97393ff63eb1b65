// UTF-8 for texts read from documents (names, metadata, font names): the strict decoder of one
// code point, the encoder and the well-formedness test built on the decoder.
#pragma once

#include <cstdint>

namespace varnel {

// Decodes the code point at p and moves p past it. Malformed (p does not move, -1): a stray
// continuation byte, a truncated sequence, an overlong form, a lead byte above F4, a surrogate
// (U+D800..U+DFFF) or a value above U+10FFFF. The NUL terminator decodes as 0.
int32_t utf8_next_code_point(const unsigned char*& p);

// Writes the UTF-8 form of c (0..0x10FFFF; surrogates are encoded like any other value) into
// out and returns its length, 1 to 4.
int utf8_encode(uint32_t c, unsigned char out[4]);

// 1 when the zero-terminated text is well-formed UTF-8, 0 otherwise (0 for a null pointer).
int is_valid_utf8(const char* text);

} // namespace varnel

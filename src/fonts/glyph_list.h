// The glyph list (glyph name -> Unicode value), the Mac OS Roman table (glyph name -> code)
// and the code tables between WinAnsi and Mac OS Roman that the TrueType reader uses.
#pragma once

#include <cstdint>

namespace varnel {

// The folded FNV-1a hash of a glyph name by which both tables place it: h' = h ^ (h >> 20),
// then h' ^ (h' >> 10); callers mask it to their table size.
uint32_t glyph_name_hash(const char* name);

// Slots of the glyph-list table: a power of two well above the glyph list's 3,268 names, so
// that every probe sequence meets an empty slot.
inline constexpr uint32_t kGlyphListSlots = 8192;

// The Unicode value of a glyph name of the glyph list, or -1 (also for a null name).
int32_t glyph_name_to_unicode(const char* name);

// The value of a "uniXXXX" glyph name (exactly four hexadecimal digits after "uni"), or -1.
int32_t uni_name_value(const char* name);

// The Mac OS Roman code of a glyph name (PDF's MacRomanEncoding names, space at 32, with the
// mathematical signs, Euro 219 and apple 240 added), or -1.
int32_t mac_roman_code(const char* name);

// Index of the name among the 258 standard Macintosh glyph names of the post table, or -1.
int32_t mac_glyph_name_index(const char* name);

// The Mac OS Roman code of the glyph at a WinAnsi code; 0 for codes 0 and 3 to 31, 0xFE for a
// glyph without a Mac OS Roman code (code 1 gives dotlessi 0xF5, 2 caron 0xFF, 128 Euro 0xDB).
int32_t win_to_mac_code(int32_t code);
inline constexpr int32_t kNoMacCode = 0xFE;

// The 47 codes without a glyph name in MacRomanEncoding: 1 to 31, 127, 173, 176, 178, 179,
// 182 to 186, 189, 195, 197, 198, 215 and 240.
bool is_mac_undefined_code(int32_t code);

} // namespace varnel

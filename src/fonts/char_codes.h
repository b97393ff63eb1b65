// Cutting a shown string into character codes: one byte per code for simple fonts, by the
// codespace ranges of the Encoding CMap for CMap fonts.
#pragma once

#include <cstdint>

#include "core/values.h"

namespace varnel {

struct FONTINFO;
struct CMAP;

struct CODECURSOR {
  PDFSTRING* string; // the shown string (borrowed)
  int32_t position;  // of the next byte
  FONTINFO* font;
  CMAP* cmap;   // the font record's Encoding CMap (null for simple fonts)
  uint32_t raw; // the raw code of the last code read
};

// A cursor at the start of the string for the font record.
void init_code_cursor(CODECURSOR& c, PDFSTRING* string, FONTINFO& font);

// 0 at the end of the string; otherwise stores the next code and returns 1. For a CMap font
// the code is the CID of the raw code (-1 when the CMap maps it to nothing; the raw code
// itself for an identity CMap), and the raw code is marked in the CMap's used set when it has
// one. A raw code above 0xFFFF (three or four bytes) cannot be held by the code map: it is
// returned as it is (as the 32-bit pattern) and not marked; callers tell it by the cursor's
// raw code.
int next_char_code(CODECURSOR& c, int32_t& code);

} // namespace varnel

// FONTUSAGE, the document-wide usage record of one font (the widths its embedded program
// gives, the codes shown and looked up, the CIDSet check), and the document's font-usage
// table that owns the records.
#pragma once

#include <cstdint>

#include "core/codemap.h"
#include "core/dynarray.h"
#include "core/values.h"

namespace varnel {

struct PDFDOC;
struct FONTSTATE;
struct CIDSETCHECK;

// Widths in thousandths of text space: no width known, and a code shown without a width.
inline constexpr int32_t kNoWidth = -123456789;
inline constexpr int32_t kShownWithoutWidth = 123456789;

// A set of codes or CIDs: bit (c & 7) of byte (c >> 3), the byte index masked to 13 bits so
// that codes 0 to 65,535 are covered; size is the number of bytes in use.
struct BITSET {
  DYNARRAY<uint8_t> bytes;
  int32_t size = 0;
};
// Sets the bit of c (c below 0 sets nothing); LIMITCHECK without memory.
void bitset_set(BITSET& set, int32_t c);
bool bitset_test(const BITSET& set, int32_t c);
void bitset_free(BITSET& set);

struct FONTUSAGE {
  CODEMAP widths;            // code or CID -> width, default kNoWidth
  BITSET used;               // codes or CIDs shown
  BITSET unicode_checked;    // keys whose Unicode was looked up (content-only: drawn glyphs)
  CIDSETCHECK* cidset_check; // owned; null when none
  int32_t no_program;        // 1: made without a font program
  int32_t program_seen;      // 1: a loader read the program, or its absence was reported
  int32_t cidtogid_pending;  // a CIDFontType2 without usable CIDToGIDMap
  int32_t space_code;        // first code shown without a glyph (content-only); -1 none
};

// A fresh record: empty sets, no CIDSet check, space_code -1. With no_program 1 (made by a
// glyph check) the width map is reset to kNoWidth; a program loader's record leaves it for
// the reader.
FONTUSAGE* new_font_usage(int32_t no_program);
// Frees the record with its sets, width map and CIDSet check (null is accepted).
void fontusage_delete(FONTUSAGE* usage);

// The record of the font (values_equal, newest entry first), or null.
FONTUSAGE* find_fontusage(FONTSTATE& fonts, const PDFVALUE& font);
// Makes the record the current one and enters it for the font: appended when the font has no
// entry; an entry of the font that holds another record takes this one (the old one is
// freed), so a loader's replacement record is never left unowned.
void register_font_usage(PDFDOC& doc, const PDFVALUE& font, FONTUSAGE* usage);

} // namespace varnel

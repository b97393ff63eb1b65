// FONTINFO, the font record of one text-showing operator: the width tables of the PDF font,
// the Encoding CMap that cuts a shown string into codes, the map from codes to Unicode and the
// font's usage record. The automatic tagger's text splitter builds one the same way.
#pragma once

#include <cstdint>

#include "core/values.h"

namespace varnel {

struct PDFDOC;
struct CMAP;
struct FONTUSAGE;

struct FONTINFO {
  PDFVALUE font;            // the font dictionary (as the graphics state holds it)
  PDFVALUE widths;          // /Widths of a simple font; null otherwise
  PDFVALUE w;               // /W of the first descendant (Type 0); null otherwise
  PDFVALUE w2;              // /W2 of the first descendant (Type 0); null otherwise
  double dw;                // /DW, 1000 when absent (Type 0); kNoWidth for simple fonts
  double dw2[2];            // /DW2 (880 and -1000 when absent); 0 and 0 for simple fonts
  int32_t first_char;       // /FirstChar; 0 when absent or not a number
  int32_t last_char;        // /LastChar; first_char + length of /Widths - 1 when absent
  int32_t wmode;            // writing mode of the Encoding CMap; 0 for simple fonts
  CMAP* encoding_cmap;      // Type 0: borrowed from the Encoding-CMap cache; null otherwise
  CMAP* tounicode;          // code (or CID) -> Unicode for the checks, borrowed; null when none
  FONTUSAGE* usage;         // the font's usage record, borrowed; null when it has none yet
  int32_t tounicode_by_cid; // 1: tounicode is keyed by CID (the registry's UCS2 CMap)
  int32_t code_table[256];  // simple fonts under PDF/UA and PDF/A-2 and later: negative for
                            // a code that selects no glyph; else all 0
  PDFVALUE widths_array;    // widths resolved, when an array; null otherwise
  // w resolved (at the first width asked), when an array; null otherwise.
  mutable PDFVALUE w_array;
  mutable int32_t w_resolved; // 1 once w was resolved for w_array
};

// Fills the record from the font value, which it takes over (the value is left null). On a
// throw the values placed in the record are released. RANGECHECK for a negative /FirstChar,
// TYPECHECK for a /DW or /DW2 that is not a number, SYNTAXERROR for a reference chain of
// 4,096 links.
void load_font_record(FONTINFO& fi, PDFDOC& doc, PDFVALUE& font);

// Releases the record's four values (the CMaps and the usage record are borrowed).
void release_font_record(FONTINFO& fi);

// The width that the PDF font dictionary declares for a code (for CMap fonts a CID): from
// /Widths (/MissingWidth outside it, 0 without one), else from /W with /DW as default
// (kNoWidth for a simple font without /Widths). TYPECHECK for an element of the wrong kind.
int32_t glyph_width(const FONTINFO& fi, int32_t code);

// The first element of a Type 0 font's /DescendantFonts (for a dictionary, the value of its
// first slot) as it stands there (a reference is not followed); null when there is none.
Value first_descendant(const PDFVALUE& type0_font);

// Owns a filled record for the scope of one operator.
class FontRecord {
public:
  FontRecord(PDFDOC& doc, PDFVALUE& font) { load_font_record(fi_, doc, font); }
  ~FontRecord() { release_font_record(fi_); }
  FontRecord(const FontRecord&) = delete;
  FontRecord& operator=(const FontRecord&) = delete;
  FONTINFO& get() { return fi_; }
  FONTINFO* operator->() { return &fi_; }

private:
  FONTINFO fi_{};
};

} // namespace varnel

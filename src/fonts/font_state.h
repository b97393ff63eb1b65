// What the document keeps for the font checks and font repairs: the CMap and ToUnicode maps,
// the font-usage table, the lists of fonts to subset, embed, convert and fix, the glyph-name
// pool and the two buffers of a font-substitution request.
#pragma once

#include <cstdint>

#include "core/dynarray.h"
#include "core/limits.h"
#include "core/string_pool.h"
#include "core/values.h"
#include "fonts/value_index.h"

namespace varnel {

struct CMAP;      // a loaded CMap (owned by the map that holds it)
struct FONTUSAGE; // what a font is used for and which glyphs (owned by the usage table)
struct GLYPHSET;  // a set of glyphs used by one font program

// A map from values (Encoding and ToUnicode values, font dictionaries, names) to the CMaps
// made from them (fonts/valuemap.h).
struct VALUEMAPENTRY {
  PDFVALUE key;
  CMAP* cmap; // owned
};
struct VALUEMAP {
  DYNARRAY<VALUEMAPENTRY> entries;
  int32_t count = 0;
  VALUEINDEX index; // over the entries, searched from 16 on
};

// CMaps loaded by name inside one another (usecmap, a binary CMap's parent): the names being
// loaded, outermost first.
struct CMAPNESTING {
  const PDFNAME* names[limits::kMaxCMapNesting];
  int32_t depth;
};

struct FONTUSAGEENTRY {
  PDFVALUE font;
  FONTUSAGE* usage; // owned
};

// A simple TrueType font registered for conversion to a CID font, with the glyph of each
// one-byte code (negative: none).
struct CIDCONVERSION {
  PDFVALUE font;
  int32_t glyphs[256];
};

inline constexpr int kFontSubstitutionTextSize = 4096;

struct FONTSTATE {
  VALUEMAP cmaps;
  VALUEMAP tounicode_maps;
  DYNARRAY<FONTUSAGEENTRY> font_usage;
  int32_t font_usage_count = 0;
  // Index over the font_usage entries keyed by a reference, a dictionary or a name.
  VALUEINDEX usage_index;
  FONTUSAGE* current_usage = nullptr;
  DYNARRAY<PDFVALUE> type0_cmaps; // Type 0 fonts whose CMaps are to be subset
  int32_t type0_cmap_count = 0;
  DYNARRAY<PDFVALUE> fonts_to_embed;
  int32_t embed_count = 0;
  DYNARRAY<CIDCONVERSION> cid_conversions; // kept for the life of the document
  int32_t cid_conversion_count = 0;
  DYNARRAY<GLYPHSET*> glyph_sets; // owned
  int32_t glyph_set_count = 0;
  DYNARRAY<PDFVALUE> widths_to_fix;
  int32_t widths_count = 0;
  DYNARRAY<PDFVALUE> tounicode_fixes;
  int32_t tounicode_fix_count = 0;
  DYNARRAY<PDFVALUE> reused_fonts;     // reused embedded fonts
  DYNARRAY<int64_t> reused_font_sizes; // each one's size before compression, same index
  int32_t reused_font_count = 0;
  STRINGPOOL glyph_names; // the standard glyph names of the four encodings and "minus"
  int32_t glyph_names_filled = 0;
  CMAPNESTING cmap_nesting{};
  char substitute_name[kFontSubstitutionTextSize];
  char substitute_path[kFontSubstitutionTextSize];
};

// Releases every record of the document's font-usage table; count 0.
void clear_fontusage_table(FONTSTATE& fonts);
// Per-run state: the lists' counts 0 (their values released), the substitution texts
// zero-filled.
void reset_font_state(FONTSTATE& fonts);
// Frees everything the state holds.
void free_font_state(FONTSTATE& fonts);

// Deletes a usage record (fonts/font_usage.h) or a glyph set (null is accepted). The font
// subsystem owns their layouts; until it defines the glyph set, nothing creates one.
void fontusage_delete(FONTUSAGE* usage);
void glyphset_delete(GLYPHSET* set);

} // namespace varnel

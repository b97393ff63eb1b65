// TrueType subsetting: the document's glyph sets (one per embedded FontFile2 program, with the
// glyph ids its fonts show) and the subset font writer, which rewrites a program keeping every
// glyph id but only the glyphs used (and their components), nine copied tables and rebuilt glyf
// and loca. subset_fonts itself is declared in fonts/font_services.h.
#pragma once

#include <cstdint>
#include <vector>

#include "core/dynarray.h"
#include "core/values.h"

namespace varnel {

struct PDFDOC;
struct PDFOSTREAM;
struct TTSTREAM;

// One font program with the glyph ids used by the fonts that share it. Glyph g is bit (g & 7)
// of byte g >> 3; glyph ids are 16-bit, so the set holds at most 8,192 bytes.
struct GLYPHSET {
  PDFVALUE program{}; // the FontFile2 value as found (normally a reference); owned
  DYNARRAY<uint8_t> bits;
  int32_t bit_bytes = 0; // bytes in use
  // 1 when a simple font shows the program: it needs its cmap and post, so it stays whole.
  int32_t keep_whole = 0;
};

// Sets bit g of the glyph set (glyph ids 0 to 65,535; others are ignored).
void glyphset_add(GLYPHSET& set, int32_t glyph);
bool glyphset_has(const GLYPHSET& set, int32_t glyph);

// The document's entry for the program value (compared with values_equal, first match), or a
// new one holding a copy of the value and an empty set. LIMITCHECK when the list cannot grow.
GLYPHSET& find_glyphset(PDFDOC& doc, const PDFVALUE& program);

// One table of the output: its bytes live in the source program or in a writer stream.
struct TTSUBSETTABLE {
  uint32_t tag;
  uint32_t checksum;
  uint32_t offset; // in the output
  uint32_t length; // unpadded
  uint8_t* bytes;
};

// The glyph reader: the source glyf and loca tables, the glyph set and the counts of a pass.
struct TTGLYPHREADER {
  const uint8_t* glyf = nullptr;
  int64_t glyf_length = 0;
  int64_t glyf_available = 0; // bytes from glyf's start to the end of the program
  const uint8_t* loca = nullptr;
  int64_t loca_length = 0;
  GLYPHSET* set = nullptr;
  int32_t composites = 0; // composite glyphs met
  int32_t added = 0;      // glyphs added in the current closure pass
  int32_t num_glyphs = 0; // from maxp
  int32_t short_loca = 0; // 1 when head's indexToLocFormat is 0
};

// The state of the subset font writer.
struct TTSUBSET {
  std::vector<TTSUBSETTABLE> tables; // adding a tag already listed replaces that entry
  uint32_t sfnt_version = 0x00010000;
  std::vector<uint8_t> new_glyf;
  std::vector<uint8_t> new_loca;
  std::vector<int32_t> loca_offsets; // byte offsets into the new glyf
  int32_t loca_format = -1;          // -1 undecided, 1 short, 0 long
};

// The TrueType table checksum: the sum modulo 2^32 of the big-endian 32-bit words, a final
// partial word completed with zero bytes.
uint32_t tt_table_checksum(const uint8_t* bytes, size_t length);

// The order of the tables in a written program: by place in the output table list (any other
// tag last), then by tag value as a signed 32-bit number.
int tt_table_order(uint32_t a, uint32_t b);

// Fills the table list from the program's directory (head, hhea, maxp, OS/2, name, prep, fpgm,
// cvt  and hmtx, pointing into the program's bytes) and points the glyph reader at glyf and
// loca as read_tt_directory found them.
void select_subset_tables(TTSTREAM& ts, TTSUBSET& sub, TTGLYPHREADER& reader);

// Writes the subset program of the reader's glyph set into out; the table list must already
// hold the copied tables. Changes head and maxp in place.
void write_subset_font(TTSUBSET& sub, TTGLYPHREADER& reader, PDFOSTREAM& out);

} // namespace varnel

// The TrueType font program reader: FontFile2 programs (and OpenType programs with glyf
// outlines). For one program it reads the table directory and the glyph count, measures the
// advance width of every code or CID into the font's usage record, builds the code -> glyph
// table of a simple font and decides whether it must become a CID font, maps the CIDs of a
// CIDFontType2 for the CIDSet check and on request writes a new CIDSet. It also answers the
// cmap lookups, glyph-name lookups and the PostScript name that other font code asks for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/values.h"

namespace varnel {

struct PDFDOC;
struct FILTER;
struct FONTUSAGE;

// The in-memory program with the reader's cursor and the fields the directory gives. Reads
// past the end yield -1 (a missing byte reads as 0xFF); a seek beyond the end goes to the
// start. Table offsets of 0 mean that the table is absent.
struct TTSTREAM {
  std::vector<uint8_t> program;
  int64_t pos = 0;

  int32_t num_tables = 0;
  int32_t examined = 0;      // directory records examined by the current search
  int64_t first_record = 12; // offset of the first directory record
  int32_t last_record = -1;  // record examined last (searches continue after it)

  int64_t cmap = 0, head = 0, hhea = 0, hmtx = 0, glyf = 0, loca = 0, maxp = 0, post = 0, os2 = 0;
  int64_t hmtx_length = 0, glyf_length = 0, loca_length = 0;

  int32_t num_glyphs = 0;
  int32_t units_per_em = 0;
  int32_t num_hmetrics = 0;
  int32_t short_loca = 0;
  double scale = 1; // 1000 / unitsPerEm

  // post format 2.0 names: usable when the table is version 2.0 and its glyph count is maxp's.
  int32_t post_highest_index = 0;
  int64_t post_names_pos = 0;            // first name string; 0 when there are no usable names
  std::vector<uint16_t> post_name_index; // glyphNameIndex per glyph
  std::vector<std::string> post_names;   // the font's own names (indexes 258 and up)
  bool post_names_cut = false;           // a name longer than 127 bytes ended them

  int32_t cmap_count = 0; // encoding records of cmap (1 for CID fonts)

  // Contour counts found so far, per glyph (-1 unknown, -2 being counted).
  std::vector<int32_t> contour_memo;
};

// Reads the program and fills the usage record's width map (default -123456789). Each key is
// the name CIDSet (asked) or anything else; the strict flag is the target switch of PDF/A-1,
// PDF/E and the PDF/X-4 family. INVALIDFONT for a program that cannot be read.
void read_truetype_font(TTSTREAM& ts, FILTER& program, const PDFVALUE& font, FONTUSAGE& usage,
                        PDFDOC& doc, const PDFVALUE& write_key, const PDFVALUE& check_key,
                        int32_t strict_cmap);
// The same for a program whose bytes ts.program holds already.
void read_truetype_program(TTSTREAM& ts, const PDFVALUE& font, FONTUSAGE& usage, PDFDOC& doc,
                           const PDFVALUE& write_key, const PDFVALUE& check_key,
                           int32_t strict_cmap);

// The directory and the header fields; INVALIDFONT without head, hhea, hmtx or maxp. A
// collection's directory is read at the offset of its first face.
void read_tt_directory(TTSTREAM& ts);
// The offset of a table (0 when absent) and its length.
int64_t tt_find_table(TTSTREAM& ts, const char tag[4], int64_t* length = nullptr);
// The advance width of a glyph in font units (a composite whose first component has
// USE_MY_METRICS takes that component's width). INVALIDFONT without glyf or loca.
double tt_glyph_width(TTSTREAM& ts, int32_t glyph);
// The number of contours of a glyph (components summed; 0 above 256, for cycles and past 16
// levels). INVALIDFONT without glyf or loca.
int32_t tt_glyph_contours(TTSTREAM& ts, int32_t glyph);
// Reads the post table's glyph names when they are usable.
void prepare_post_names(TTSTREAM& ts);
// The glyph of a glyph name through the cmap and the post names, or -1. Flag value 2 marks the
// Symbol font; value 1 is added for a name found in neither the glyph list nor the Mac OS Roman
// table (and for every name of the Symbol font).
int32_t tt_glyph_of_name(TTSTREAM& ts, const char* name, int32_t& flags);
// The glyph of a code in the subtables of exactly (platform, encoding), or -1.
int32_t tt_cmap_lookup(TTSTREAM& ts, int32_t platform, int32_t encoding, int32_t code);
// Reads the subtable chosen for platform P (1 Macintosh, 3 Windows, -1 symbolic) into a table
// of entries glyph ids; returns the number of encoding records (0 without cmap), with 0x100
// added for P = -1 when a (3, 0) record exists.
int32_t select_cmap_subtable(TTSTREAM& ts, int32_t* table, int32_t platform, int32_t entries);
// The format 4 subtable at the cursor into a code table (Windows mode: the WinAnsi codes).
void read_cmap_format4_codes(TTSTREAM& ts, int32_t* table, int32_t entries, bool windows);
// The code -> glyph table of a simple font; non-zero when the font must be converted to a CID
// font (1: a name without glyph list entry, 2: the Symbol font, 4: the encoding or the cmap).
int32_t read_tt_cmap(TTSTREAM& ts, int32_t table[256], const PDFVALUE& font, int32_t strict);
// The decoded CIDToGIDMap stream's glyph ids, one per CID (at most 65,536 are read); false
// when the font has no map stream.
bool read_cidtogid_map(const PDFVALUE& font, std::vector<int32_t>& glyphs);
// A CIDSet of the CIDs with glyphs (by the CIDToGIDMap stream, or every CID below numGlyphs).
void write_tt_cidset(TTSTREAM& ts, const PDFVALUE& font, PDFDOC& doc);
// The byte length of the PostScript name (name ID 6; Unicode records (3,1), (3,10), (0,3) when
// the flag is set, any other pair when clear), the cursor at its first byte; 0 when none.
int32_t tt_find_postscript_name(TTSTREAM& ts, int32_t unicode);

// Cursor helpers.
void tt_seek(TTSTREAM& ts, int64_t offset);
int tt_getc(TTSTREAM& ts);
int32_t tt_u16(TTSTREAM& ts);
uint32_t tt_u32(TTSTREAM& ts);

} // namespace varnel

// The CFF font program reader: FontFile3 programs of Subtype Type1C and CIDFontType0C, and
// OpenType programs whose outlines are in a "CFF " table. It measures the advance width of
// every code (simple fonts) or CID (CID-keyed fonts) into the font's usage record, and on
// request writes a CIDSet stream or a CharSet string, or checks the CharSet (message 485).
// Only what these answers need is read: the INDEXes, the Top, Font and Private DICTs, the
// charset, the Encoding and of each Type 2 charstring as much as decides its width.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/codemap.h"
#include "core/values.h"

namespace varnel {

struct PDFDOC;
struct FILTER;
struct FONTUSAGE;

// An INDEX: where its offset array lies, where its data start (right after the offsets), its
// element count and offset size. An empty INDEX has count 0 and offSize 0.
struct CFFINDEX {
  int32_t offsets;
  int32_t data_start;
  int32_t count;
  int32_t off_size;
};

struct CFFFONT {
  std::vector<uint8_t> program; // the decoded program bytes
  // The cursor: every seek clamps into 0 .. length; a read past the end yields -1 per byte
  // and leaves the position at the end.
  const uint8_t* bytes = nullptr;
  int32_t length = 0;
  int32_t pos = 0;

  CFFINDEX name_index{}, top_dict_index{}, string_index{}, global_subrs{}, local_subrs{},
      charstrings{};
  int32_t major = 0, minor = 0, hdr_size = 0, off_size = 0;
  double font_matrix[6] = {0.001, 0, 0, 0.001, 0, 0};
  // Of a CID-keyed font: the Top DICT's FontMatrix (the identity unless the DICT sets one),
  // which an FD's own FontMatrix is multiplied with; an FD without one takes it when the Top
  // DICT set one (top_matrix_set).
  double top_matrix[6] = {1, 0, 0, 1, 0, 0};
  int32_t top_matrix_set = 0;
  int32_t matrix_set = 0; // a FontMatrix operator in the DICT read last
  int32_t is_cid = 0;
  int32_t charset_offset = 0, encoding_offset = 0, fdarray_offset = 0, fdselect_offset = 0;

  // Operand stack: 128 slots addressed modulo 128, the top index and the operand count of the
  // operator being executed.
  double stack[128] = {};
  int32_t top = 0;
  int32_t nargs = 0;

  double nominal_width = 0, default_width = 0; // truncated toward zero
  double x = 0, y = 0, width = 0;              // charstring state
  int32_t stems = 0;
  uint8_t width_decided = 0;
  int32_t glyph = -1; // -1 while the Top DICT is read
  int32_t fd = 0;
  int32_t private_offset = 0; // of the Private DICT being read (its Subrs are relative to it)
  int32_t in_private = 0;
  int32_t subr_depth = 0;
  int64_t work = 0; // counted against limits::kCffWorkBase and kCffWorkPerByte

  int32_t encoding[256] = {};     // code -> glyph id, -1 none
  CODEMAP gid_to_sid, sid_to_gid; // both answer -1 for a missing entry
  int32_t highest_sid = 0;        // of CID-keyed fonts: the highest CID
  double width_factor = 1;        // FontMatrix[0] x 1000 of the glyph measured last

  CFFFONT();
  ~CFFFONT();
  CFFFONT(const CFFFONT&) = delete;
  CFFFONT& operator=(const CFFFONT&) = delete;
};

// Reads the program and fills the usage record's width map (default -123456789). Each key
// is the name CIDSet, the name CharSet or anything else (none): the write key asks for the
// entry to be written into the FontDescriptor, the check key for the stored one to be
// compared. INVALIDFONT for a program that cannot be read.
void read_cff_font(CFFFONT& f, FILTER& program, const PDFVALUE& font, FONTUSAGE& usage, PDFDOC& doc,
                   const PDFVALUE& write_key, const PDFVALUE& check_key);

// Points the cursor at the bytes held in f.program.
void cff_attach_program(CFFFONT& f);
// The header (or the "CFF " table of an OpenType program), the Name, Top DICT, String and
// Global Subr INDEXes, the Top DICT, the charset and the Encoding.
void parse_cff(CFFFONT& f);
// Reads the INDEX header at the cursor and leaves the cursor after the INDEX.
void read_cff_index(CFFFONT& f, CFFINDEX& index);
// Byte length of element i (i above count is taken as count); the cursor at its first byte.
int32_t cff_index_element(CFFFONT& f, const CFFINDEX& index, int32_t i);
// Executes the DICT in [start, start + length).
void read_cff_dict(CFFFONT& f, int32_t start, int32_t length);
// The advance width of a glyph in glyph units; sets the width factor.
double cff_glyph_width(CFFFONT& f, int32_t glyph);
// Executes a charstring until its width is decided.
void run_type2_charstring(CFFFONT& f, int32_t start, int32_t length);
// The SID of a glyph name: a standard string, else 391 + its String INDEX entry; -1 if none.
int32_t cff_sid_of_name(CFFFONT& f, const char* name);
// The name of a SID (empty for a SID without one).
std::string cff_sid_name(CFFFONT& f, int32_t sid);
// Changes the encoding table after the PDF font's /Encoding.
void apply_pdf_encoding(CFFFONT& f, const PDFVALUE& encoding);
// The CharSet of the codes with widths, in code order of first appearance ("/A/a").
Value build_charset_string(CFFFONT& f, FONTUSAGE& usage);
// A CIDSet of every CID the charset holds (for a font that is not CID-keyed, every glyph).
void write_cff_cidset(CFFFONT& f, const PDFVALUE& font, PDFDOC& doc);
// Compares the FontDescriptor's /CharSet with the computed one: the first computed name the
// stored one lacks reports message 485 and replaces the /CharSet.
void check_charset(PDFDOC& doc, const PDFVALUE& font, const PDFVALUE& computed);

} // namespace varnel

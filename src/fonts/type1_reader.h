// The Type 1 font program reader: FontFile programs (the clear-text part, then the part under
// the eexec cipher, in binary or hexadecimal form). It measures the advance width of every
// code of the simple font from the hsbw or sbw at the start of each glyph's charstring (no
// outline is interpreted) and on request writes the FontDescriptor's CharSet.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/values.h"

namespace varnel {

struct FILTER;
struct CODEMAP;

// Token codes of type1_next_token: the index of the keyword (the text without a leading "/"),
// 30 for every other token, -1 at the end of the data.
enum T1TOKEN : int32_t {
  T1_BlueValues = 0,
  T1_CharStrings,
  T1_Encoding,
  T1_FamilyName,
  T1_FontInfo,
  T1_FontMatrix,
  T1_FontName,
  T1_FontType,
  T1_FullName,
  T1_ItalicAngle,
  T1_Notice,
  T1_StandardEncoding,
  T1_Subrs,
  T1_UnderlinePosition,
  T1_UnderlineThickness,
  T1_UniqueID,
  T1_Weight,
  T1_isFixedPitch,
  T1_def,
  T1_dup,
  T1_version,
  T1_eexec,
  T1_closefile,
  T1_RD,
  T1_RD_alt,
  T1_ND,
  T1_ND_alt,
  T1_NP,
  T1_NP_alt,
  T1_lenIV,
  T1_OTHER,
  T1_END = -1
};

// A key/value list of at most 20 entries (a 21st key is INVALIDFONT).
struct T1KEYS {
  std::vector<std::pair<std::string, std::string>> entries;
};

struct T1FONT {
  // The program and the read position; bytes of the eexec part go through the cipher.
  std::vector<uint8_t> program;
  size_t pos = 0;
  uint32_t eexec_key = 55665;
  uint32_t charstring_key = 4330;
  bool eexec = false; // reading through the eexec cipher
  bool hex = false;   // the eexec part is in hexadecimal form
  int pushed = -2;    // one byte pushed back (-2: none)
  int last = 0;       // the last byte read

  std::string token;   // the current token (at most 510 characters)
  char first = 0;      // its first character ('/' marks a literal name)
  std::string literal; // the last literal name read

  T1KEYS font_keys; // FontName, FontType, FontMatrix
  T1KEYS info_keys; // FamilyName, FullName, ItalicAngle, Notice, ...

  // Glyphs: name -> decrypted charstring, with the capacity CharStrings announced.
  std::vector<std::pair<std::string, std::vector<uint8_t>>> glyphs;
  std::unordered_map<std::string, size_t> glyph_index;
  int64_t glyph_capacity = -1; // -1: no glyph list yet
  std::vector<std::vector<uint8_t>> subrs;
  std::vector<uint8_t> filled_subrs; // 1 for a Subrs slot already defined
  bool have_subrs = false;
  std::vector<uint8_t> charstring; // the charstring just read

  int32_t len_iv = 4;
  double stack[30] = {};
  int32_t nstack = 0;
  double wx = -1, wy = -1;
  double scale = 1; // FontMatrix[0] x 1000

  std::string encoding[256]; // glyph name of each code
  uint8_t named[256] = {};   // 0: the code has no name
};

// Reads the program and fills the width map (default -123456789) with the width of every code
// under the font's /Encoding; with the write key CharSet writes the FontDescriptor's /CharSet.
// INVALIDFONT for a program that cannot be read.
void read_type1_font(T1FONT& t, FILTER& program, const PDFVALUE& font, CODEMAP& widths,
                     const PDFVALUE& write_key);

// The clear-text part and, from eexec on, the private part.
void parse_type1(T1FONT& t);
void read_type1_private(T1FONT& t);
int32_t type1_next_token(T1FONT& t);
// The current token as an integer (sign, decimal digits, or base#digits).
int64_t type1_number(const T1FONT& t);
// Reads n bytes through both ciphers and drops the first lenIV of them.
std::vector<uint8_t> type1_read_charstring(T1FONT& t, int64_t n);
// Sets wx and wy from the charstring's hsbw or sbw (-1 when there is none).
void type1_charstring_width(T1FONT& t, const std::vector<uint8_t>& charstring);
void apply_type1_pdf_encoding(T1FONT& t, const PDFVALUE& encoding);
// The CharSet of the codes with widths, in code order of first appearance.
void build_type1_charset(T1FONT& t, const PDFVALUE& font, const CODEMAP& widths);

} // namespace varnel

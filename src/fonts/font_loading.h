// Loading the embedded program of a font once per check run: the FontFile (Type 1), FontFile2
// (TrueType, or OpenType with a CFF table, which moves to FontFile3) and FontFile3 (CFF)
// readers fill the font's usage record with the program's widths and write or compare the
// CharSet or CIDSet. A program that cannot be read is reported and the font counts as not
// embedded from then on.
#pragma once

#include <cstdint>
#include <vector>

#include "core/values.h"

namespace varnel {

struct PDFDOC;

// Message codes of the loaders.
inline constexpr int32_t kMsgFontFile3Unreadable = 29;
inline constexpr int32_t kMsgTrueTypeUnreadable = 31;
inline constexpr int32_t kMsgType1Unreadable = 32;
inline constexpr int32_t kMsgSymbolicCmapCount = 160;
inline constexpr int32_t kMsgRestrictedLicence = 390;
inline constexpr int32_t kMsgOpenTypeUnderX = 406;
inline constexpr int32_t kMsgOpenTypeInFontFile2 = 497;
// Fix: a FontFile3 of /Subtype /OpenType where only a bare CFF program may stand (PDF/A-1,
// output below PDF 1.6) is replaced by the program's "CFF " table.
inline constexpr int32_t kMsgOpenTypeFontFile3 = 541;

// The keys of a program reader, as name ids (0: no key): the write key asks it to write the
// /CharSet or /CIDSet it computes, the check key to compare the stored one.
struct PROGRAMKEYS {
  int32_t write_key = 0;
  int32_t check_key = 0;
};

// Loads whichever program the FontDescriptor names (FontFile, FontFile2, FontFile3).
void load_font_program(PDFDOC& doc, const PDFVALUE& descriptor, const PDFVALUE& font,
                       PROGRAMKEYS keys);
void load_type1_program(PDFDOC& doc, const PDFVALUE& program, const PDFVALUE& font,
                        PROGRAMKEYS keys);
// Result: the program's PostScript name as a name value, null when it has none (or the
// program was an OpenType CFF program).
Value load_truetype_program(PDFDOC& doc, const PDFVALUE& program, const PDFVALUE& font,
                            PROGRAMKEYS keys);
// The whole program (its first four bytes "OTTO"): 1 when it has a "CFF " table, which is then
// loaded as a FontFile3 program.
int32_t load_opentype_cff(PDFDOC& doc, const std::vector<uint8_t>& data, const PDFVALUE& font,
                          PROGRAMKEYS keys);
void load_fontfile3_program(PDFDOC& doc, const PDFVALUE& program, const PDFVALUE& font,
                            PROGRAMKEYS keys);

// Removes /FontFile, /FontFile2 and /FontFile3 from the font's FontDescriptor.
void remove_font_files(const PDFVALUE& font);
// 1 when /BaseFont is a name of more than 7 characters: six letters A to Z, then "+".
int32_t has_subset_tag(const PDFVALUE& font);
// The same test on the /FontName of a FontDescriptor.
int32_t font_name_has_subset_tag(const PDFVALUE& descriptor);
// The same test on a name's text (null: false).
bool text_has_subset_tag(const char* text);

} // namespace varnel

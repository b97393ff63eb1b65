// Embedding the font program a host names for a font that is not embedded: the request record
// handed to the host's locate_font_file slot (FONTREQUEST, include/varnel.h), the reading and
// classification of the file it names (TrueType, collection, PFB, OpenType), the FontFile2 or
// FontFile stream shared by identical programs, and the font dictionary rewritten to the new
// program (Subtype, widths, name, CIDToGIDMap).
#pragma once

#include <cstdint>
#include <vector>

#include "core/values.h"

namespace varnel {

struct PDFDOC;

// Message codes of the embedder.
inline constexpr int32_t kMsgFontFileNotOpened = 34;

// The distinct single-unit Unicode values of the top font's ToUnicode CMap, ascending; empty
// when it has no ToUnicode stream or the CMap does not load.
std::vector<uint16_t> collect_tounicode_values(PDFDOC& doc, const PDFVALUE& top_font);

// Opens the file (UTF-8 path), tells its kind by the first two bytes and embeds it into the
// font (top_font: the font as recorded). Message 34 when it cannot be opened, 390 when a
// TrueType licence forbids embedding; INVALIDFONT for a TrueType directory without head,
// hhea, hmtx or maxp.
void embed_font_file(PDFDOC& doc, const PDFVALUE& font, const char* path, int32_t face_index,
                     const PDFVALUE& top_font);

// The default FontDescriptor of the font (a new object; the font's /FontDescriptor refers to
// it); its reference.
Value build_font_descriptor(PDFDOC& doc, const PDFVALUE& font);
// Puts the entries of the default FontDescriptor that the descriptor (a dictionary) lacks.
void put_default_metrics(PDFVALUE& fd, const PDFVALUE& font);

} // namespace varnel

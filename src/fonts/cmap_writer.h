// Writing CMaps into the document as PostScript CMap text: the body of an encoding CMap cut to
// its used codes (cidchar and cidrange blocks) and of a ToUnicode built from it (bfchar and
// bfrange blocks), the embedded encoding CMap stream of a Type 0 font ("SubsetOf-", "CID-"),
// and the one-byte "UCMap" ToUnicode of a font converted to a CID font.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/memstream.h"
#include "core/values.h"

namespace varnel {

struct PDFDOC;
struct FILTER;
struct CMAP;
struct FONTUSAGE;
struct BITSET;

// Most bytes of a CMap name made here (prefix and font name); a longer name is cut.
inline constexpr size_t kMaxCMapNameBytes = 255;

// The codespace ranges, then cidchar and cidrange blocks of the used codes with a CID; each
// code written with the length of its codespace range.
void write_cid_cmap_body(const CMAP& cmap, FILTER& out);
// The same with bfchar and bfrange blocks: a used code's value is the Unicode value that
// unicode (a UCS2 CMap) gives its CID.
void write_bf_cmap_body(const CMAP& cmap, const CMAP& unicode, FILTER& out);

// The embedded encoding CMap of the CMap, written once (its written stream) as a new CMap
// stream named prefix + the descendant font's BaseFont, with the descendant's CIDSystemInfo
// (a missing Supplement counts as 0; one that is no number throws TYPECHECK) and the writing
// mode. The reference goes into result.
void write_encoding_cmap(PDFDOC& doc, PDFVALUE& result, const char* prefix,
                         const PDFVALUE& type0_font, CMAP& cmap);

// The one-byte "UCMap" ToUnicode of a font converted to a CID font: the codes whose Unicode
// the glyph checks looked up (the usage record's unicode_checked) with the value its
// /Encoding gives them. A new stream object; its reference goes into result.
void write_ucmap_for_cid(PDFDOC& doc, PDFVALUE& result, const FONTUSAGE& usage,
                         const PDFVALUE& font);
// The same over the codes of the set (a converted font: every code its "CID-" CMap maps).
void write_ucmap_for_codes(PDFDOC& doc, PDFVALUE& result, const BITSET& codes,
                           const PDFVALUE& font);

// The one-byte "UCMap" ToUnicode of a converted font whose own ToUnicode (the loaded map)
// leaves codes of the set without a value that its /Encoding names give: the ToUnicode's
// values, those codes with the Encoding's. Viewers take such codes' text from the names of a
// simple font, which the Type 0 font no longer has. False (result untouched) when no code of
// the set lacks such a value.
bool write_ucmap_completing(PDFDOC& doc, PDFVALUE& result, const CMAP& tounicode,
                            const BITSET& codes, const PDFVALUE& font);

// The text shared by the writers: the opening lines up to "begincmap\n" and the closing line.
inline constexpr const char* kCMapOpening = "/CIDInit /ProcSet findresource begin\n12 dict begin\n"
                                            "begincmap\n";
inline constexpr const char* kCMapClosing =
    "endcmap CMapName currentdict /CMap defineresource pop end end\n";

// The opening of a "UCMap" ToUnicode of the font up to its one codespace range (given as
// "<lo><hi>"): the CIDSystemInfo of Registry (Vexlo) and Ordering UCMap + BaseFont, the
// CMapName and CMapType 2. The converted fonts' CMaps are written spaced ("/Registry (Vexlo)",
// "/CMapName /..."), those of the ToUnicode fix not.
void write_ucmap_opening(FILTER& out, const PDFVALUE& font, bool spaced, const char* codespace);

// Gives the stream dictionary (a null value: a new empty one) the bytes written, without
// forced compression (PDFOSTREAM taken over), makes it a new object and returns its
// reference.
Value new_cmap_stream(PDFDOC& doc, PDFVALUE& dict, PDFOSTREAM* data);
// Writes the closing line into the data and makes them a new stream object with an empty
// dictionary; its reference.
Value close_cmap_stream(PDFDOC& doc, std::unique_ptr<PDFOSTREAM> data);

} // namespace varnel

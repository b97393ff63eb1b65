// TrueType programs made in code for the font tests: a directory over cmap, glyf, head, hhea,
// hmtx, loca and maxp (and any extra tables), with cmap subtables of formats 0, 4 and 12 and
// simple or composite glyphs.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vtest::tt {

std::string u16(int v);
std::string u32(uint32_t v);

// A format 4 subtable of segments {start, end, delta} (idRangeOffset 0), 0xFFFF added.
std::string format4(std::vector<std::array<int, 3>> segs);
// A format 0 subtable of code -> glyph.
std::string format0(const std::map<int, int>& codes);
// A format 12 subtable of groups {startCharCode, endCharCode, startGlyphID}; the group count
// written is their number unless claimed says otherwise.
std::string format12(const std::vector<std::array<uint32_t, 3>>& groups, int64_t claimed = -1);

struct Subtable {
  int platform, encoding;
  std::string data;
};

struct TtSpec {
  int glyphs = 8;
  int upem = 1000;
  std::vector<int> advances = {0, 250, 500, 600, 700, 800, 900, 1000};
  // Left side bearings by glyph, when given: those of the long metrics, and after them one
  // for each glyph past the advances (hmtx's second array). Empty: every bearing 0, no tail.
  std::vector<int> lsbs;
  std::vector<Subtable> cmap;
  std::map<int, std::string> glyph_data;           // glyph -> glyf bytes
  std::map<std::string, std::string> extra_tables; // tag -> bytes
  bool short_loca = false;
};

// The program: tables in tag order, each padded to 4 bytes; checksums 0.
std::string make_tt(const TtSpec& s);

// A composite glyph of components {flags, glyph} (MORE_COMPONENTS added; the arguments are
// bytes or words by ARG_1_AND_2_ARE_WORDS, and the scale fields are written as the flags ask).
std::string composite(const std::vector<std::pair<int, int>>& parts);
// A simple glyph with the given contour count and 12 more bytes.
std::string simple(int contours);

} // namespace vtest::tt

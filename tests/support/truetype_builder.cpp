/*
 * Font programs are assembled as byte strings from big-endian 16 and 32 bit fields. The cmap and
 * glyph builders return finished pieces that a caller puts into a TtSpec, and make_tt lays them
 * out as tables behind a directory. Values are written largely as given, so a test can also
 * describe inconsistent fonts.
 */
#include "support/truetype_builder.h"

namespace vtest::tt {

std::string u16(int v) { return std::string{char(v >> 8 & 0xFF), char(v & 0xFF)}; }
std::string u32(uint32_t v) { return u16(int(v >> 16)) + u16(int(v & 0xFFFF)); }

std::string format4(std::vector<std::array<int, 3>> segs) {
  // The closing segment's delta of 1 sends 0xFFFF to glyph 0, as the sum is taken modulo 65536.
  segs.push_back({0xFFFF, 0xFFFF, 1});
  std::string ends, starts, deltas, ranges;
  for (auto& s : segs) {
    ends += u16(s[1]);
    starts += u16(s[0]);
    // Negative deltas wrap: mapping code 65 to glyph 3 takes -62, written as 0xFFC2.
    deltas += u16(s[2] & 0xFFFF);
    ranges += u16(0);
  }
  const int n = int(segs.size());
  std::string body =
      u16(2 * n) + u16(0) + u16(0) + u16(0) + ends + u16(0) + starts + deltas + ranges;
  // The 6 covers format, length and language: one segment plus the closing one gives 26 + 6 = 32
  // bytes.
  return u16(4) + u16(int(body.size()) + 6) + u16(0) + body;
}
std::string format0(const std::map<int, int>& codes) {
  std::string glyphs(256, '\0');
  for (auto [c, g] : codes)
    glyphs[size_t(c)] = char(g);
  return u16(0) + u16(262) + u16(0) + glyphs;
}

std::string format12(const std::vector<std::array<uint32_t, 3>>& groups, int64_t claimed) {
  std::string body;
  for (const auto& g : groups)
    body += u32(g[0]) + u32(g[1]) + u32(g[2]);
  // Only the count field follows claimed; the length still describes the groups really written.
  const uint32_t count = claimed < 0 ? uint32_t(groups.size()) : uint32_t(claimed);
  return u16(12) + u16(0) + u32(uint32_t(16 + body.size())) + u32(0) + u32(count) + body;
}

std::string make_tt(const TtSpec& s) {
  std::string head(54, '\0');
  head.replace(18, 2, u16(s.upem));
  head.replace(50, 2, u16(s.short_loca ? 0 : 1));
  std::string hhea(36, '\0');
  hhea.replace(34, 2, u16(int(s.advances.size())));
  std::string maxp = u32(0x00005000) + u16(s.glyphs);
  std::string hmtx;
  for (size_t g = 0; g < s.advances.size(); ++g)
    hmtx += u16(s.advances[g]) + u16(g < s.lsbs.size() ? s.lsbs[g] : 0);
  for (size_t g = s.advances.size(); g < s.lsbs.size(); ++g)
    hmtx += u16(s.lsbs[g]);
  std::string glyf, loca;
  // One entry more than there are glyphs, so each glyph's end is known; equal neighbours mean an
  // empty glyph. Short offsets are halved, so they need glyph data of even length.
  for (int g = 0; g <= s.glyphs; ++g) {
    loca += s.short_loca ? u16(int(glyf.size() / 2)) : u32(uint32_t(glyf.size()));
    if (g < s.glyphs && s.glyph_data.count(g)) glyf += s.glyph_data.at(g);
  }
  std::string cmap = u16(0) + u16(int(s.cmap.size()));
  std::string subs;
  const int header = 4 + 8 * int(s.cmap.size());
  for (const Subtable& t : s.cmap) {
    cmap += u16(t.platform) + u16(t.encoding) + u32(uint32_t(header + subs.size()));
    subs += t.data;
  }
  cmap += subs;
  // The tables built here replace extra ones with the same tag.
  std::map<std::string, std::string> tables = s.extra_tables;
  tables["cmap"] = cmap;
  tables["glyf"] = glyf;
  tables["head"] = head;
  tables["hhea"] = hhea;
  tables["hmtx"] = hmtx;
  tables["loca"] = loca;
  tables["maxp"] = maxp;
  std::string dir = u32(0x00010000) + u16(int(tables.size())) + u16(0) + u16(0) + u16(0);
  std::string data;
  const size_t start = 12 + 16 * tables.size();
  for (auto& [tag, body] : tables) {
    // The length excludes the padding. With seven tables the first body starts at 12 + 16 * 7 =
    // 124.
    dir += tag + u32(0) + u32(uint32_t(start + data.size())) + u32(uint32_t(body.size()));
    data += body;
    while (data.size() % 4)
      data += '\0';
  }
  return dir + data;
}

std::string composite(const std::vector<std::pair<int, int>>& parts) {
  std::string g = u16(0xFFFF) + std::string(8, '\0');
  for (size_t i = 0; i < parts.size(); ++i) {
    const int more = i + 1 < parts.size() ? 0x20 : 0;
    const int flags = parts[i].first | more;
    g += u16(flags) + u16(parts[i].second) + (flags & 1 ? u32(0) : u16(0));
    // The scales written are all 1.0, which is 0x4000 in 2.14 fixed point; the last form is the
    // identity matrix.
    if (flags & 0x08)
      g += u16(0x4000);
    else if (flags & 0x40)
      g += u32(0x40004000);
    else if (flags & 0x80)
      g += u32(0x40000000) + u32(0x00004000);
  }
  return g;
}
std::string simple(int contours) {
  return u16(contours) + std::string(8, '\0') + std::string(12, '\0');
}

} // namespace vtest::tt

// Pattern dictionaries and halftone regions: collective bitmaps and gray-scale planes coded by a
// small encoder in the test (MQ templates, MMR, skipped cells, grid vectors, operators) decoded
// by jbig2dec and ours to the same page, and the segment checks.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "jbig2/image/vek_image.h"
#include "jbig2/jbig2/jb2_halftone_dec.h"
#include "jbig2/jbig2/jb2_intcoder.h"
#include "support/jbig2_fixtures.h"
#include "support/jbig2_support.h"
#include "support/support.h"

namespace {

using vtest::Bytes;
using vtest::PackedBitmap;
using vtest::SegmentStream;

struct Halftone {
  int hdpw = 4, hdph = 4, count = 8;
  bool dict_mmr = false;
  int dict_template = 0;
  bool mmr = false;
  int htemplate = 0;
  bool skip = false;
  int op = 0; // HCOMBOP
  bool defpixel = false;
  int hgw = 10, hgh = 8;
  int32_t hgx = 0, hgy = 0;
  uint16_t hrx = 4 * 256, hry = 0;
  int width = 40, height = 32; // the region
};

// Patterns with distinct shapes: pattern i has i + 1 black pixels in reading order, mixed.
PackedBitmap collective(const Halftone& h) {
  PackedBitmap b = vtest::make_bitmap(h.hdpw * h.count, h.hdph);
  std::mt19937 rng(7);
  for (int i = 0; i < h.count; ++i)
    for (int y = 0; y < h.hdph; ++y)
      for (int x = 0; x < h.hdpw; ++x)
        if (static_cast<int>(rng() % h.count) <= i) b.set(i * h.hdpw + x, y);
  return b;
}

void gridPoint(const Halftone& h, int mg, int ng, int64_t* x, int64_t* y) {
  *x = (int64_t{h.hgx} + int64_t{mg} * h.hry + int64_t{ng} * h.hrx) >> 8;
  *y = (int64_t{h.hgy} + int64_t{mg} * h.hrx - int64_t{ng} * h.hry) >> 8;
}

// The stream of a page holding one halftone region at (0, 0), and the page it must give.
Bytes stream(Vek_State* state, const Halftone& h, const std::vector<uint16_t>& values,
             PackedBitmap* expected, bool file) {
  const PackedBitmap patterns = collective(h);
  SegmentStream st;
  st.page_info(h.width, h.height, 0);
  Bytes d;
  d.push_back(static_cast<uint8_t>((h.dict_mmr ? 1 : 0) | h.dict_template << 1));
  d.push_back(static_cast<uint8_t>(h.hdpw));
  d.push_back(static_cast<uint8_t>(h.hdph));
  vtest::put_u32(d, static_cast<uint32_t>(h.count - 1));
  Bytes code = vtest::pattern_collective(state, patterns, h.hdpw, h.dict_mmr, h.dict_template);
  d.insert(d.end(), code.begin(), code.end());
  const uint32_t dict = st.add(16, d);
  int bits = 0;
  while ((1 << bits) < h.count)
    ++bits;
  std::vector<uint8_t> skip(values.size(), 0);
  for (int mg = 0; mg < h.hgh; ++mg)
    for (int ng = 0; ng < h.hgw; ++ng) {
      int64_t x = 0, y = 0;
      gridPoint(h, mg, ng, &x, &y);
      if (h.skip && (x + h.hdpw <= 0 || x >= h.width || y + h.hdph <= 0 || y >= h.height))
        skip[static_cast<size_t>(mg) * h.hgw + ng] = 1;
    }
  Bytes r;
  vtest::put_region_info(r, h.width, h.height, 0, 0, 0);
  r.push_back(static_cast<uint8_t>((h.mmr ? 1 : 0) | h.htemplate << 1 | (h.skip ? 8 : 0) |
                                   h.op << 4 | (h.defpixel ? 0x80 : 0)));
  vtest::put_u32(r, static_cast<uint32_t>(h.hgw));
  vtest::put_u32(r, static_cast<uint32_t>(h.hgh));
  vtest::put_u32(r, static_cast<uint32_t>(h.hgx));
  vtest::put_u32(r, static_cast<uint32_t>(h.hgy));
  vtest::put_u16(r, h.hrx);
  vtest::put_u16(r, h.hry);
  code = vtest::halftone_planes(state, values, h.hgw, h.hgh, bits, h.mmr, h.htemplate,
                                h.skip ? &skip : nullptr);
  r.insert(r.end(), code.begin(), code.end());
  st.add(22, r, {dict});
  // The page: each cell's pattern combined at its grid point.
  PackedBitmap page = vtest::make_bitmap(h.width, h.height);
  if (h.defpixel)
    for (auto& byte : page.bits)
      byte = 0xFF;
  for (int mg = 0; mg < h.hgh; ++mg)
    for (int ng = 0; ng < h.hgw; ++ng) {
      const size_t i = static_cast<size_t>(mg) * h.hgw + ng;
      const int v = skip[i] ? 0 : values[i];
      if (v >= h.count) continue; // drawn by no decoder
      int64_t x0 = 0, y0 = 0;
      gridPoint(h, mg, ng, &x0, &y0);
      for (int y = 0; y < h.hdph; ++y)
        for (int x = 0; x < h.hdpw; ++x) {
          const int64_t px = x0 + x, py = y0 + y;
          if (px < 0 || py < 0 || px >= h.width || py >= h.height) continue;
          const int s = patterns.get(v * h.hdpw + x, y);
          const int dpx = page.get(static_cast<int>(px), static_cast<int>(py));
          const int out = h.op == 0   ? (s | dpx)
                          : h.op == 1 ? (s & dpx)
                          : h.op == 2 ? (s ^ dpx)
                          : h.op == 3 ? 1 - (s ^ dpx)
                                      : s;
          uint8_t& byte = page.bits[py * page.row_bytes() + px / 8];
          const uint8_t bit = static_cast<uint8_t>(0x80 >> (px % 8));
          byte = out ? (byte | bit) : (byte & ~bit);
        }
    }
  // Trailing bits of each page row stay 0 in a PBM.
  if (h.width % 8 != 0)
    for (int y = 0; y < h.height; ++y)
      page.bits[y * page.row_bytes() + page.row_bytes() - 1] &=
          static_cast<uint8_t>(0xFF << (8 - h.width % 8));
  *expected = page;
  return file ? st.file() : st.embedded();
}

std::vector<uint16_t> grayValues(const Halftone& h, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint16_t> v(static_cast<size_t>(h.hgw) * h.hgh);
  for (auto& x : v)
    x = static_cast<uint16_t>(rng() % h.count);
  return v;
}

struct Session {
  vtest::VekRecorder recorder;
  Vek_State* state = vtest::make_vek_state(&recorder);
  ~Session() { Vek_FreeVekState(&state); }
};

TEST(HalftoneRegion, CodingFormsDecodeInJbig2decAndOurs) {
  if (!vtest::require_tool("jbig2dec")) return;
  Session s;
  std::vector<std::pair<std::string, Halftone>> cases;
  for (int t = 0; t < 4; ++t) {
    Halftone h;
    h.dict_template = t;
    h.htemplate = t;
    cases.push_back({"mq_t" + std::to_string(t), h});
  }
  Halftone mmr;
  mmr.dict_mmr = mmr.mmr = true;
  mmr.count = 16;
  cases.push_back({"mmr", mmr});
  Halftone skipped; // a grid that starts left of and above the region
  skipped.skip = true;
  skipped.hgx = -9 * 256;
  skipped.hgy = -6 * 256;
  skipped.hgw = 14;
  skipped.hgh = 11;
  cases.push_back({"skip", skipped});
  Halftone turned; // a turned grid vector with overlapping cells
  turned.hrx = 3 * 256 + 40;
  turned.hry = 256 + 17;
  turned.hgy = 12 * 256;
  turned.width = 45;
  cases.push_back({"turned", turned});
  Halftone wide; // patterns 100 wide: the dictionary's AT pixel at -100
  wide.hdpw = 100;
  wide.hdph = 3;
  wide.count = 3;
  wide.hgw = 2;
  wide.hgh = 4;
  wide.hrx = 100 * 256;
  wide.width = 200;
  wide.height = 12;
  cases.push_back({"wide", wide});
  Halftone single; // one pattern: no planes at all
  single.count = 1;
  cases.push_back({"single", single});
  for (const auto& [name, h] : cases) {
    SCOPED_TRACE(name);
    PackedBitmap expected;
    const std::vector<uint16_t> values = grayValues(h, 3);
    const Bytes embedded = stream(s.state, h, values, &expected, false);
    int rc = -1;
    EXPECT_EQ(expected, vtest::our_page(s.state, embedded, &rc));
    EXPECT_EQ(0, rc);
    if (name == "single") continue; // jbig2dec does not decode a region without planes
    const Bytes file = stream(s.state, h, values, &expected, true);
    EXPECT_EQ(expected,
              vtest::jbig2dec_page(std::string(file.begin(), file.end()), "ht_" + name, false));
  }
  EXPECT_TRUE(s.recorder.reports.empty());
}

TEST(HalftoneRegion, OperatorsDefaultPixelAndPatternsWiderThanAByteOffset) {
  Session s;
  std::vector<std::pair<std::string, Halftone>> cases;
  for (int op = 0; op <= 4; ++op) {
    Halftone h; // overlapping cells: pixels covered twice show the operator
    h.hrx = 3 * 256;
    h.op = op;
    h.defpixel = op % 2 == 1;
    cases.push_back({"op" + std::to_string(op), h});
  }
  Halftone wide; // patterns 200 wide: the dictionary's AT pixel at -200
  wide.hdpw = 200;
  wide.hdph = 3;
  wide.count = 3;
  wide.hgw = 2;
  wide.hgh = 4;
  wide.hrx = 200 * 256;
  wide.width = 400;
  wide.height = 12;
  cases.push_back({"wide200", wide});
  for (const auto& [name, h] : cases) {
    SCOPED_TRACE(name);
    PackedBitmap expected;
    const Bytes embedded = stream(s.state, h, grayValues(h, 4), &expected, false);
    int rc = -1;
    EXPECT_EQ(expected, vtest::our_page(s.state, embedded, &rc));
    EXPECT_EQ(0, rc);
  }
  EXPECT_TRUE(s.recorder.reports.empty());
}

TEST(HalftoneRegion, SegmentChecks) {
  Session s;
  Halftone h;
  PackedBitmap expected;
  const Bytes good = stream(s.state, h, grayValues(h, 1), &expected, false);
  // Offsets: page information 30 bytes, the dictionary's header 11 and data from 41, its flags
  // first; the region after the dictionary.
  const size_t dict_flags = 30 + 11;
  const size_t dict_length = dict_flags - 4;
  const uint32_t dict_size = static_cast<uint32_t>(good[dict_length]) << 24 |
                             good[dict_length + 1] << 16 | good[dict_length + 2] << 8 |
                             good[dict_length + 3];
  const size_t region = dict_flags + dict_size;
  const size_t region_flags = region + 12 + 17; // header with one referred segment
  struct Case {
    size_t at;
    uint8_t value;
    const char* message;
  };
  const Case cases[] = {
      {dict_flags, 0x08, "reserved bits in halftone dictionary flags aren't zero"},
      {dict_flags, 0x03, "MMR halftone dictionary has non-zero template"},
      {region_flags, 0x03, "non-zero template in MMR halftone region segment"},
      {region_flags, 0x09, "skip enabled in MMR halftone region segment"},
      {region_flags, 0x50, "bad combination operator in halftone region segment"},
      {dict_flags + 3, 0xFF, "bad pattern dictionary size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Bytes bad = good;
    bad[c.at] = c.value;
    int rc = 0;
    vtest::our_page(s.state, bad, &rc);
    EXPECT_NE(0, rc);
    EXPECT_TRUE(s.recorder.has_message(c.message));
  }
  // A gray-scale value beyond the dictionary fails when the region is drawn.
  Halftone more = h;
  more.count = 6; // 3 planes can code 6 and 7
  std::vector<uint16_t> values = grayValues(more, 2);
  values[5] = 7;
  Bytes bad = stream(s.state, more, values, &expected, false);
  int rc = 0;
  vtest::our_page(s.state, bad, &rc);
  EXPECT_EQ(107, rc);
  EXPECT_TRUE(s.recorder.has_message("bad halftone index"));
  EXPECT_EQ(0, ceillog2(1));
  EXPECT_EQ(4, ceillog2(16));
  EXPECT_EQ(5, ceillog2(17));
}

} // namespace

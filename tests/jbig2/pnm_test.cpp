// Element-type converters and image-file readers: netpbm-made files read pixel for pixel,
// the format rules, damaged headers, and the converter table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "jbig2/err/vek_state.h"
#include "jbig2/image/vek_convert.h"
#include "jbig2/image/vek_image.h"
#include "jbig2/image/vek_imgread.h"
#include "support/jbig2_support.h"
#include "support/support.h"

namespace {

using vtest::VekRecorder;

class Pnm : public ::testing::Test {
protected:
  void SetUp() override { state = vtest::make_vek_state(&rec); }
  void TearDown() override {
    for (VekImage* im : images)
      VekImage_free(im);
    Vek_FreeVekState(&state);
  }
  // Reads file bytes through the magic-dispatching reader; the image is freed at the end.
  VekImage* read(const std::string& bytes) {
    FILE* f = ::fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
    EXPECT_NE(nullptr, f);
    VekImage_Header* header = nullptr;
    VekImage* im = VekImage_readFile(state, f, &header);
    std::fclose(f);
    if (im != nullptr) {
      EXPECT_EQ(&im->header, header);
      images.push_back(im);
    }
    return im;
  }
  VekImage* keep(VekImage* im) {
    if (im != nullptr) images.push_back(im);
    return im;
  }
  VekRecorder rec;
  Vek_State* state = nullptr;
  std::vector<VekImage*> images;
};

const uint8_t* bytesOf(const VekImage* im) { return static_cast<const uint8_t*>(im->area[0]); }

// The plain form of a netpbm file, parsed here on its own: magic, width, height, maximum and
// the samples, for comparing with what the readers make of the raw file.
struct PlainImage {
  std::string magic;
  int width = 0, height = 0;
  unsigned maximum = 1;
  std::vector<unsigned> samples;
};

PlainImage plainForm(const std::string& path) {
  auto r = vtest::run_command("pnmtoplainpnm " + vtest::shell_quote(path));
  EXPECT_EQ(0, r.exit_code);
  PlainImage p;
  std::istringstream in(r.out);
  in >> p.magic >> p.width >> p.height;
  if (p.magic != "P1") in >> p.maximum;
  if (p.magic == "P1") {
    char c;
    while (in >> c)
      p.samples.push_back(unsigned(c - '0'));
  } else {
    unsigned v;
    while (in >> v)
      p.samples.push_back(v);
  }
  return p;
}

std::string run(const std::string& command) {
  auto r = vtest::run_command(command);
  EXPECT_EQ(0, r.exit_code) << command;
  return r.out;
}

// Every netpbm-made file, raw and plain, reads as the samples of its plain form scaled to 8
// bits (sample x 255 / maximum; bilevel pixels as 0 or 1).
TEST_F(Pnm, NetpbmFilesReadPixelForPixel) {
  for (const char* tool : {"pbmmake", "pgmramp", "ppmpat", "pamdepth", "pnmtoplainpnm"})
    if (!vtest::require_tool(tool)) return;
  const std::string dir = vtest::temp_dir();
  struct Source {
    const char* name;
    std::string command;
  } sources[] = {
      {"gray.pbm", "pbmmake -gray 37 11"},
      {"wide.pbm", "pbmmake -gray 8 3 | pnmscale -xsize 1729 -ysize 5 2>/dev/null | pgmtopbm"},
      {"ramp.pgm", "pgmramp -lr 300 7"},
      {"ramp15.pgm", "pgmramp -diagonal 40 9 | pamdepth 15"},
      {"ramp16.pgm", "pgmramp -ellipse 33 17 | pamdepth 65535"},
      {"ramp1000.pgm", "pgmramp -rect 21 13 | pamdepth 1000"},
      {"pat.ppm", "ppmpat -gingham2 -color red,green 45 23"},
      {"pat16.ppm", "ppmpat -gingham3 -color blue,yellow,rgb:10/80/f0 31 9 | pamdepth 65535"},
      {"pat100.ppm", "ppmpat -gingham2 -color cyan,magenta 13 6 | pamdepth 100"},
  };
  int checked = 0;
  for (const Source& s : sources) {
    SCOPED_TRACE(s.name);
    const std::string raw = dir + "/" + s.name, plain = raw + ".plain";
    auto r = vtest::run_command("(" + s.command + ") > " + vtest::shell_quote(raw));
    if (r.exit_code != 0) continue; // an optional pattern tool missing
    run("pnmtoplainpnm " + vtest::shell_quote(raw) + " > " + vtest::shell_quote(plain));
    const PlainImage expect = plainForm(raw);
    const size_t channels = expect.magic == "P3" ? 3 : 1;
    ASSERT_EQ(size_t(expect.width) * expect.height * channels, expect.samples.size());
    for (const std::string& path : {raw, plain}) {
      VekImage* im = read(vtest::read_file(path));
      ASSERT_NE(nullptr, im) << path;
      ASSERT_EQ(expect.width, im->header.width);
      ASSERT_EQ(expect.height, im->header.height);
      const uint16_t tag = expect.magic == "P1" ? 5 : expect.magic == "P2" ? 1 : 3;
      ASSERT_EQ(tag, im->header.tag);
      for (size_t i = 0; i < expect.samples.size(); ++i) {
        const unsigned v = expect.samples[i];
        const unsigned want = tag == 5 ? v : expect.maximum == 255 ? v : v * 255 / expect.maximum;
        ASSERT_EQ(want, bytesOf(im)[i]) << "sample " << i;
      }
      ++checked;
    }
  }
  EXPECT_GE(checked, 14);
  EXPECT_TRUE(rec.reports.empty());
}

TEST_F(Pnm, FormatRules) {
  // Plain PGM: maximum 15 scales 15 to 255; at maximum 255 a sample keeps its low 8 bits.
  VekImage* a = read("P2 2 1 15 15 7");
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(255, bytesOf(a)[0]);
  EXPECT_EQ(7 * 255 / 15, bytesOf(a)[1]);
  VekImage* b = read("P2\n1 1\n255\n256\n");
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(0, bytesOf(b)[0]);
  // Raw PBM: a row of width 10 takes two bytes; the next row starts at the third.
  VekImage* c = read(std::string("P4\n10 2\n") + "\xC0\x40" + std::string("\x80\x00", 2));
  ASSERT_NE(nullptr, c);
  EXPECT_EQ((std::vector<uint8_t>{1, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
            std::vector<uint8_t>(bytesOf(c), bytesOf(c) + 20));
  // Plain PBM pixels need no separators.
  VekImage* d = read("P1 3 2 101\n0 1\n1");
  ASSERT_NE(nullptr, d);
  EXPECT_EQ((std::vector<uint8_t>{1, 0, 1, 0, 1, 1}),
            std::vector<uint8_t>(bytesOf(d), bytesOf(d) + 6));
  // Raw PPM at maximum 1000: two bytes a sample, most significant first.
  VekImage* e = read(std::string("P6 1 1 1000\n") + std::string("\x03\xE8\x01\xF4\x00\x00", 6));
  ASSERT_NE(nullptr, e);
  EXPECT_EQ((std::vector<uint8_t>{255, 127, 0}), std::vector<uint8_t>(bytesOf(e), bytesOf(e) + 3));
}

TEST_F(Pnm, OwnRawFormats) {
  // Q4: signed 16-bit, most significant byte first: 0x01 0x02 is 258.
  VekImage* s = read(std::string("Q4 2 1\n") + std::string("\x01\x02\xFF\xFE", 4));
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(8, s->header.tag);
  const auto* sv = static_cast<const int16_t*>(s->area[0]);
  EXPECT_EQ(258, sv[0]);
  EXPECT_EQ(-2, sv[1]);
  VekImage* i = read(std::string("Q3 1 1\n") + std::string("\x80\x00\x00\x01", 4));
  ASSERT_NE(nullptr, i);
  EXPECT_EQ(INT32_MIN + 1, static_cast<const int32_t*>(i->area[0])[0]);
  VekImage* f = read(std::string("Q1 1 1\n") + std::string("\x3F\xC0\x00\x00", 4)); // 1.5f
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(1.5f, static_cast<const float*>(f->area[0])[0]);
  VekImage* d = read(std::string("Q2 1 1\n") + std::string("\xC0\x09\x00\x00\x00\x00\x00\x00", 8));
  ASSERT_NE(nullptr, d);
  EXPECT_EQ(-3.125, static_cast<const double*>(d->area[0])[0]);
  VekImage* c = read(std::string("Q5 1 1\n") +
                     std::string("\x3F\x80\x00\x00\x40\x00\x00\x00\x40\x40\x00\x00", 12));
  ASSERT_NE(nullptr, c);
  const auto* cv = static_cast<const float*>(c->area[0]);
  EXPECT_EQ((std::vector<float>{1, 2, 3}), std::vector<float>(cv, cv + 3));
}

TEST_F(Pnm, Comments) {
  VekImage* one = read("P2\n# made by hand\n1 1 255 9\n");
  ASSERT_NE(nullptr, one);
  ASSERT_NE(nullptr, one->header.comment);
  EXPECT_STREQ(" made by hand\n", one->header.comment);
  VekImage* two = read("P5 #first\n1 #second\n1 255\nA");
  ASSERT_NE(nullptr, two);
  EXPECT_STREQ("first\nsecond\n", two->header.comment);
  EXPECT_EQ('A', bytesOf(two)[0]);
  VekImage* none = read("P5 1 1 255\nA");
  ASSERT_NE(nullptr, none);
  EXPECT_EQ(nullptr, none->header.comment);
  // A comment longer than the buffer does not fail a valid file: its start is kept.
  const std::string longText(20000, 'x');
  VekImage* big = read("P1\n#" + longText + "\n#more\n2 1 1 0");
  ASSERT_NE(nullptr, big);
  ASSERT_NE(nullptr, big->header.comment);
  EXPECT_EQ(VEK_COMMENT_SIZE - 1, std::strlen(big->header.comment));
  EXPECT_EQ(std::string(VEK_COMMENT_SIZE - 1, 'x'), big->header.comment);
  EXPECT_EQ(1, bytesOf(big)[0]);
}

TEST_F(Pnm, DamagedFilesFail) {
  const char* cases[] = {
      "P5 99999999999999999999999 1 255\nA", // a header number that would overflow
      "P5 4294967297 1 255\nA",              // one that wraps 32 bits
      "P5 1 1 0\nA",                         // maximum 0
      "P5 1 1 70000\nAB",                    // raw maximum above two bytes
      "P5 2 2 255\nAB",                      // short raw data
      "P6 1 1 1000\n\x03",                   // short two-byte samples
      "P4 9 2\n\x80",                        // short bilevel rows
      "P2 2 1 255 7",                        // missing sample
      "P2 2 1 255 7x 8",                     // character after a number
      "P1 2 1 0 2",                          // not a bit
      "P3 1 1 # comment to the end",         // end of file in a comment
      "P2 -1 1 255 0",                       // no number
      "Q1 2 1\n\x3F",                        // short elements
      "Q3 40000 40000\n",                    // beyond the image budget
      "P7 1 1",                              // no such format
  };
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    EXPECT_EQ(nullptr, read(c));
  }
}

// --- Converters -----------------------------------------------------------------------------

TEST_F(Pnm, ConverterTableShape) {
  int offered = 0;
  for (int s = 0; s < 10; ++s)
    for (int t = 0; t < 10; ++t) {
      const bool expect = s != t && s != 0 && s != 7 && t != 0 && t != 7;
      EXPECT_EQ(expect, VekImage_converters[s][t].convert != nullptr) << s << "->" << t;
      offered += expect;
    }
  EXPECT_EQ(56, offered);
  EXPECT_EQ(-255.0, VekImage_converters[5][1].scale);
  EXPECT_EQ(255.0, VekImage_converters[5][1].offset);
  EXPECT_EQ(1.0, VekImage_converters[1][2].scale);
  EXPECT_EQ(0, VekImage_converters[2][1].scaled);
}

// Every offered converter keeps size and offsets and sets the target tag.
TEST_F(Pnm, EveryConverterKeepsGeometry) {
  for (int s = 1; s < 10; ++s) {
    if (s == 7) continue;
    VekImage* src = nullptr;
    ASSERT_EQ(0, VekImage_newOffset(state, uint16_t(s), 5, 3, 2, 4, &src));
    keep(src);
    for (int t = 1; t < 10; ++t) {
      if (VekImage_converters[s][t].convert == nullptr) continue;
      VekImage* out = keep(VekImage_convert(src, uint16_t(t)));
      ASSERT_NE(nullptr, out) << s << "->" << t;
      EXPECT_EQ(t, out->header.tag);
      EXPECT_EQ(5, out->header.width);
      EXPECT_EQ(3, out->header.height);
      EXPECT_EQ(2, out->header.col_offset);
      EXPECT_EQ(4, out->header.row_offset);
    }
  }
  EXPECT_EQ(nullptr, VekImage_convert(images[0], 7));
}

template <typename T> VekImage* single(Vek_State* state, uint16_t tag, std::vector<T> values) {
  VekImage* im = nullptr;
  EXPECT_EQ(0, VekImage_new(state, tag, int32_t(values.size()), 1, &im));
  std::memcpy(im->area[0], values.data(), values.size() * sizeof(T));
  return im;
}

template <typename T> std::vector<T> valuesOf(const VekImage* im, size_t n) {
  const auto* p = static_cast<const T*>(im->area[0]);
  return std::vector<T>(p, p + n);
}

TEST_F(Pnm, ConverterValues) {
  // Bilevel to grey: 1 (black) is 0, 0 is 255; and back.
  VekImage* bi = keep(single<uint8_t>(state, 5, {1, 0, 1}));
  VekImage* grey = keep(VekImage_convert(bi, 1));
  EXPECT_EQ((std::vector<uint8_t>{0, 255, 0}), valuesOf<uint8_t>(grey, 3));
  EXPECT_EQ((std::vector<uint8_t>{1, 0, 1}), valuesOf<uint8_t>(keep(VekImage_convert(grey, 5)), 3));
  EXPECT_EQ((std::vector<float>{1, 0, 1}), valuesOf<float>(keep(VekImage_convert(bi, 2)), 3));
  EXPECT_EQ((std::vector<int16_t>{0, 255, 0}), valuesOf<int16_t>(keep(VekImage_convert(bi, 8)), 3));
  // RGB to grey by luminance, truncated: (100, 200, 50) comes out just below 153.
  VekImage* rgb = keep(single<uint8_t>(state, 3, {255, 255, 255, 100, 200, 50, 0, 0, 0}));
  EXPECT_EQ((std::vector<uint8_t>{255, 152, 0}),
            valuesOf<uint8_t>(keep(VekImage_convert(rgb, 1)), 3));
  EXPECT_EQ((std::vector<uint8_t>{0, 0, 1}), valuesOf<uint8_t>(keep(VekImage_convert(rgb, 5)), 3));
  // Float 300.7: grey 44 (300 truncated, low 8 bits), bilevel 1; NaN is not zero.
  VekImage* fl = keep(single<float>(state, 2, {300.7f, 0.0f, NAN, -1.5f}));
  EXPECT_EQ((std::vector<uint8_t>{44, 0, 0, 255}),
            valuesOf<uint8_t>(keep(VekImage_convert(fl, 1)), 4));
  EXPECT_EQ((std::vector<uint8_t>{1, 0, 1, 1}),
            valuesOf<uint8_t>(keep(VekImage_convert(fl, 5)), 4));
  EXPECT_EQ((std::vector<int32_t>{300, 0, 0, -1}),
            valuesOf<int32_t>(keep(VekImage_convert(fl, 6)), 4));
  // Huge doubles saturate instead of overflowing the integer conversion.
  VekImage* db = keep(single<double>(state, 4, {1e300, -1e300, 65537.9}));
  EXPECT_EQ((std::vector<int32_t>{INT32_MAX, INT32_MIN, 65537}),
            valuesOf<int32_t>(keep(VekImage_convert(db, 6)), 3));
  EXPECT_EQ((std::vector<int16_t>{-1, 0, 1}), valuesOf<int16_t>(keep(VekImage_convert(db, 8)), 3));
  // int16 to int32 is sign-extended; int32 to int16 keeps the low 16 bits.
  VekImage* sh = keep(single<int16_t>(state, 8, {-2, 300}));
  EXPECT_EQ((std::vector<int32_t>{-2, 300}), valuesOf<int32_t>(keep(VekImage_convert(sh, 6)), 2));
  EXPECT_EQ((std::vector<uint8_t>{254, 44}), valuesOf<uint8_t>(keep(VekImage_convert(sh, 1)), 2));
  VekImage* in = keep(single<int32_t>(state, 6, {70000, -1}));
  EXPECT_EQ((std::vector<int16_t>{4464, -1}), valuesOf<int16_t>(keep(VekImage_convert(in, 8)), 2));
  // Grey copied to the three channels of RGB and RGB float.
  VekImage* g = keep(single<uint8_t>(state, 1, {7, 0}));
  EXPECT_EQ((std::vector<uint8_t>{7, 7, 7, 0, 0, 0}),
            valuesOf<uint8_t>(keep(VekImage_convert(g, 3)), 6));
  EXPECT_EQ((std::vector<float>{7, 7, 7, 0, 0, 0}),
            valuesOf<float>(keep(VekImage_convert(g, 9)), 6));
  EXPECT_EQ((std::vector<uint8_t>{0, 1}), valuesOf<uint8_t>(keep(VekImage_convert(g, 5)), 2));
  // RGB float channels truncated to 8 bits each.
  VekImage* rf = keep(single<float>(state, 9, {1.9f, 256.0f, 300.5f}));
  EXPECT_EQ((std::vector<uint8_t>{1, 0, 44}), valuesOf<uint8_t>(keep(VekImage_convert(rf, 3)), 3));
}

} // namespace

// The JPEG decoding filter: scanlines against djpeg for images made by cjpeg (grey, colour,
// progressive, subsampled), the JFIF density rules of the image information, and damaged data
// (garbage before the marker, truncation, a header libjpeg rejects) that must end the data
// without a crash.
#include <gtest/gtest.h>

#include <string>

#include "core/codec_base.h"
#include "core/errors.h"
#include "core/filter.h"
#include "core/memstream.h"
#include "image/dct_decode.h"
#include "support/debug_capture.h"
#include "support/image_support.h"
#include "support/support.h"

using namespace varnel;

namespace {

// A binary PNM (P5 grey or P6 colour) of a pattern with edges and gradients.
std::string make_pnm(int width, int height, int components) {
  std::string s = (components == 1 ? "P5\n" : "P6\n") + std::to_string(width) + " " +
                  std::to_string(height) + "\n255\n";
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < components; ++c)
        s.push_back(char(((x * 7 + y * 3) * (c + 1) + ((x / 5 + y / 3) % 2) * 90) & 0xFF));
  return s;
}

using vtest::cjpeg;

// djpeg's samples (the pixel bytes of its PNM output).
std::string djpeg_samples(const std::string& jpeg) {
  std::string dir = vtest::temp_dir();
  vtest::write_file(dir + "/in.jpg", jpeg);
  auto r = vtest::run_command("djpeg -pnm " + vtest::shell_quote(dir + "/in.jpg"));
  EXPECT_EQ(r.exit_code, 0);
  // Skip the magic, the size and the maximum (three white-space separated fields).
  size_t p = 0;
  for (int field = 0; field < 4; ++field) {
    while (p < r.out.size() && isspace(uint8_t(r.out[p])))
      ++p;
    while (p < r.out.size() && !isspace(uint8_t(r.out[p])))
      ++p;
  }
  return r.out.substr(p + 1);
}

struct Decoded {
  IMAGEINFO info{};
  std::string samples;
};

Decoded decode(const std::string& jpeg) {
  Decoded d;
  FilterPtr<DCTDecode> f(
      new DCTDecode(new_memory_filter(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size())));
  dct_create_decompressor(*f);
  f->image_info(d.info);
  for (int b; (b = f->getc()) >= 0;)
    d.samples.push_back(char(b));
  return d;
}

// Patches the JFIF density fields (unit at byte 13, X at 14, Y at 16).
std::string with_density(std::string jpeg, int unit, int x, int y) {
  jpeg[13] = char(unit);
  jpeg[14] = char(x >> 8), jpeg[15] = char(x);
  jpeg[16] = char(y >> 8), jpeg[17] = char(y);
  return jpeg;
}

TEST(DctDecode, ScanlinesMatchDjpeg) {
  if (!vtest::require_tool("cjpeg") || !vtest::require_tool("djpeg")) return;
  struct Case {
    int width, height, components;
    const char* options;
  } cases[] = {
      {37, 23, 1, "-grayscale -quality 90"},
      {64, 48, 3, "-quality 75"},
      {33, 17, 3, "-progressive -sample 2x2"},
      {50, 40, 3, "-restart 1 -sample 1x1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    std::string jpeg = cjpeg(make_pnm(c.width, c.height, c.components), c.options);
    Decoded d = decode(jpeg);
    EXPECT_EQ(d.info.width, c.width);
    EXPECT_EQ(d.info.height, c.height);
    EXPECT_EQ(d.info.components, c.components);
    EXPECT_EQ(d.info.bits_per_component, 8);
    ASSERT_EQ(d.samples.size(), size_t(c.width * c.height * c.components));
    EXPECT_TRUE(d.samples == djpeg_samples(jpeg));
  }
}

TEST(DctDecode, JfifDensityGivesResolution) {
  if (!vtest::require_tool("cjpeg")) return;
  std::string jpeg = cjpeg(make_pnm(16, 16, 3), "");
  struct Case {
    int unit, x, y;
    double xdpi, ydpi;
  } cases[] = {
      {1, 300, 150, 300, 150}, {2, 118, 118, 299.72, 299.72}, {0, 1, 1, 96, 96},
      {1, 0, 200, 96, 200},    {2, 40, 0, 101.6, 96},         {3, 300, 300, 96, 96},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unit * 1000 + c.x);
    Decoded d = decode(with_density(jpeg, c.unit, c.x, c.y));
    EXPECT_NEAR(d.info.x_resolution, c.xdpi, 1e-9);
    EXPECT_NEAR(d.info.y_resolution, c.ydpi, 1e-9);
  }
}

TEST(DctDecode, ImageMagickDensity) {
  if (!vtest::require_tool("/usr/bin/convert")) return;
  std::string dir = vtest::temp_dir();
  vtest::write_file(dir + "/in.pnm", make_pnm(20, 10, 3));
  auto r = vtest::run_command("/usr/bin/convert " + vtest::shell_quote(dir + "/in.pnm") +
                                  " -units PixelsPerCentimeter -density 59 " +
                                  vtest::shell_quote(dir + "/out.jpg"),
                              true);
  ASSERT_EQ(r.exit_code, 0) << r.out;
  Decoded d = decode(vtest::read_file(dir + "/out.jpg"));
  EXPECT_EQ(d.info.width, 20);
  EXPECT_EQ(d.info.height, 10);
  EXPECT_NEAR(d.info.x_resolution, 59 * 2.54, 1e-9);
  EXPECT_NEAR(d.info.y_resolution, 59 * 2.54, 1e-9);
}

TEST(DctDecode, GarbageBeforeStartOfImageIsSkipped) {
  if (!vtest::require_tool("cjpeg")) return;
  std::string jpeg = cjpeg(make_pnm(24, 8, 3), "");
  Decoded plain = decode(jpeg);
  Decoded d = decode(std::string("\xFF\x00garbage\xFF\xFF", 11) + jpeg);
  EXPECT_EQ(d.info.width, 24);
  EXPECT_EQ(d.samples, plain.samples);
}

TEST(DctDecode, DamagedDataEndsTheDataWithTheCodecMessage) {
  if (!vtest::require_tool("cjpeg")) return;
  std::string jpeg = cjpeg(make_pnm(40, 40, 3), "");
  struct Case {
    const char* what;
    std::string data;
    bool header_ok;
  } cases[] = {
      {"start of image and garbage", std::string("\xFF\xD8garbage bytes here", 19), false},
      {"no start of image", "plain text, no marker at all", false},
      {"empty", "", false},
      {"header cut short", jpeg.substr(0, 40), false},
      {"scan cut short", jpeg.substr(0, jpeg.size() / 2), true},
      {"frame of width 0",
       [&] {
         std::string s = jpeg;
         size_t sof = s.find("\xFF\xC0");
         s[sof + 7] = 0, s[sof + 8] = 0; // width field
         return s;
       }(),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vtest::DebugCapture capture;
    Decoded d = decode(c.data);
    if (c.header_ok) {
      EXPECT_EQ(d.info.width, 40);
      // libjpeg fills the missing rows: the image is delivered whole.
      EXPECT_EQ(d.samples.size(), size_t(40 * 40 * 3));
    } else {
      EXPECT_EQ(d.info.width, 0);
      EXPECT_EQ(d.info.height, 0);
      EXPECT_EQ(d.info.x_resolution, 96);
      EXPECT_EQ(d.info.y_resolution, 96);
      EXPECT_TRUE(d.samples.empty());
    }
    EXPECT_NE(capture.text().find("% DCTDecode error: "), std::string::npos) << capture.text();
  }
}

TEST(DctDecode, FillWithoutImageInfoReadsTheHeaderItself) {
  if (!vtest::require_tool("cjpeg")) return;
  std::string jpeg = cjpeg(make_pnm(9, 5, 1), "-grayscale");
  FilterPtr<DCTDecode> f(
      new DCTDecode(new_memory_filter(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size())));
  dct_create_decompressor(*f);
  uint8_t buf[100];
  EXPECT_EQ(f->read(buf, sizeof buf), 45);
  // Closing after a partial read abandons the decompression quietly.
  FilterPtr<DCTDecode> g(
      new DCTDecode(new_memory_filter(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size())));
  dct_create_decompressor(*g);
  vtest::DebugCapture capture;
  EXPECT_EQ(g->read(buf, 10), 10);
  g->close();
  EXPECT_EQ(capture.text(), "");
}

// Passes its source through until limit bytes have gone, then throws IOERROR on every fill.
struct FailingSource : DECODINGFILTER {
  FailingSource(FILTER* source, int64_t limit) : DECODINGFILTER(source), left(limit) {}
  void fill() override {
    if (left <= 0) throw_ioerror();
    uint8_t* out = begin_fill();
    int n = source->read(out, int(left < kBufferSize ? left : kBufferSize));
    left -= n;
    end_fill(out + n, n == 0);
  }
  int64_t left;
};

TEST(DctDecode, SourceErrorsComeBackAfterLibjpegHasReturned) {
  if (!vtest::require_tool("cjpeg")) return;
  std::string jpeg = cjpeg(make_pnm(64, 64, 3), "");
  for (int64_t limit : {int64_t(0), int64_t(100), int64_t(jpeg.size() / 2)}) {
    SCOPED_TRACE(limit);
    FilterPtr<DCTDecode> f(new DCTDecode(new FailingSource(
        new_memory_filter(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size()), limit)));
    dct_create_decompressor(*f);
    int code = 0;
    IMAGEINFO info{};
    try {
      f->image_info(info);
      while (f->getc() >= 0) {
      }
    } catch (const VarnelError& e) {
      code = e.code;
    }
    EXPECT_EQ(code, IOERROR);
    EXPECT_EQ(f->codec, nullptr); // the decompressor is gone
    EXPECT_EQ(f->getc(), -1);
  }
}

TEST(DctDecode, MarkerAcrossASourceRefillIsGivenBackInOrder) {
  if (!vtest::require_tool("cjpeg")) return;
  std::string jpeg = cjpeg(make_pnm(24, 8, 3), "");
  Decoded plain = decode(jpeg);
  // 255 garbage bytes: FF ends the source's first 256-byte fill and D8 starts the next.
  std::string data = std::string(255, 'x') + jpeg;
  FilterPtr<DCTDecode> f(new DCTDecode(new FailingSource(
      new_memory_filter(reinterpret_cast<const uint8_t*>(data.data()), data.size()),
      int64_t(data.size()) + 1)));
  dct_create_decompressor(*f);
  IMAGEINFO info{};
  f->image_info(info);
  EXPECT_EQ(info.width, 24);
  std::string samples;
  for (int b; (b = f->getc()) >= 0;)
    samples.push_back(char(b));
  EXPECT_EQ(samples, plain.samples);
}

} // namespace

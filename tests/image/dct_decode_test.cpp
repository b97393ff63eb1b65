// The JPEG decoding filter: scanlines against djpeg for images made by cjpeg (grey, colour,
// progressive, subsampled), the JFIF density rules of the image information, and damaged data
// (garbage before the marker, truncation, a header libjpeg rejects) that must end the data
// without a crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/codec_base.h"
#include "core/dict.h"
#include "core/errors.h"
#include "core/filter.h"
#include "core/memstream.h"
#include "core/names.h"
#include "image/dct_codec.h"
#include "image/jpeg_fixture.h"
#include "support/debug_capture.h"
#include "support/image_support.h"
#include "support/support.h"

using namespace varnel;

namespace {

// A binary PNM (P5 grey or P6 colour) of a pattern with edges and gradients.
std::string make_pnm(int width, int height, int components) {
  // A maximum value of 255 means one byte per sample, so the pixel data holds exactly width *
  // height * components bytes.
  std::string s = (components == 1 ? "P5\n" : "P6\n") + std::to_string(width) + " " +
                  std::to_string(height) + "\n255\n";
  // Samples go row by row with the components of a pixel side by side. The & 0xFF wraps the
  // gradient into hard edges, and the 90 adds a checker of 5 x 3 pixel cells. For x = 5, y = 0, c
  // = 1 the value is 35 * 2 + 90 = 160.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < components; ++c)
        s.push_back(char(((x * 7 + y * 3) * (c + 1) + ((x / 5 + y / 3) % 2) * 90) & 0xFF));
  return s;
}

using vtest::cjpeg;

using jpegtest::djpeg_samples;

// What one run of the filter gave. Both members start out zero or empty, so a field that the
// decoder leaves alone reads as 0.
struct Decoded {
  IMAGEINFO info{};
  std::string samples;
};

// Runs a whole JPEG through the filter in the usual order: create the decompressor, ask for the
// image information, then read to the end. Damaged data throws nothing here; it shows as a width
// of 0 and no samples, or as an image with filled rows.
Decoded decode(const std::string& jpeg) {
  Decoded d;
  FilterPtr<DCTDecode> f(
      new DCTDecode(new_memory_filter(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size())));
  dct_create_decompressor(*f);
  f->image_info(d.info);
  uint8_t buf[8192];
  // A count of 0 or less ends the loop, so an image larger than the buffer arrives over several
  // reads. The 64 x 48 colour case, with 9216 bytes, is one.
  for (int n; (n = f->read(buf, sizeof buf)) > 0;)
    d.samples.append(reinterpret_cast<const char*>(buf), size_t(n));
  return d;
}

// Patches the JFIF density fields (unit at byte 13, X at 14, Y at 16).
std::string with_density(std::string jpeg, int unit, int x, int y) {
  // The offsets hold only when the JFIF segment directly follows the start-of-image marker, as
  // cjpeg writes it. Densities are stored high byte first: 300 becomes 01 2C. The string is taken
  // by value, so the caller's JPEG stays as it was.
  jpeg[13] = char(unit);
  jpeg[14] = char(x >> 8), jpeg[15] = char(x);
  jpeg[16] = char(y >> 8), jpeg[17] = char(y);
  return jpeg;
}

// Widths and heights such as 37 x 23 and 33 x 17 are no multiples of the 8 or 16 pixel blocks, so
// the padding at the right and bottom edges must be cut off. The options add progressive scans,
// subsampled chroma and restart markers.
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
    // Stops the test at a wrong size. The comparison after it is exact, since both sides decode
    // the same file, and EXPECT_TRUE keeps a mismatch from printing thousands of raw bytes.
    ASSERT_EQ(d.samples.size(), size_t(c.width * c.height * c.components));
    EXPECT_TRUE(d.samples == djpeg_samples(jpeg));
  }
}

// Unit 1 is dots per inch and unit 2 dots per centimetre, so 118 becomes 118 * 2.54 = 299.72. Unit
// 0 gives just an aspect ratio and unit 3 is undefined, so both fall back to 96. A density of 0
// falls back to 96 for its own axis, while the other axis keeps its value.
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
    // Unit and X density folded into one number name the case in a failure: 2118 is unit 2 with
    // 118.
    SCOPED_TRACE(c.unit * 1000 + c.x);
    Decoded d = decode(with_density(jpeg, c.unit, c.x, c.y));
    EXPECT_NEAR(d.info.x_resolution, c.xdpi, 1e-9);
    EXPECT_NEAR(d.info.y_resolution, c.ydpi, 1e-9);
  }
}

// The same centimetre rule on a file from another writer, with nothing patched: 59 per centimetre
// must come out as 149.86 dpi.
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
  // The length is given because the literal holds a zero byte. FF 00 is no marker and must be
  // passed over. The closing FF FF runs into the image's own FF D8, so the search has to accept a
  // marker whose FF follows other FF bytes.
  Decoded d = decode(std::string("\xFF\x00garbage\xFF\xFF", 11) + jpeg);
  EXPECT_EQ(d.info.width, 24);
  EXPECT_EQ(d.samples, plain.samples);
}

// Two outcomes are told apart by header_ok. If the header cannot be used, the information falls
// back to size 0 and 96 dpi and there are no samples. If just the scan is short, the size stands
// and the image is complete in length. Both must leave the codec's message in the trace.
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
      {"12-bit samples",
       [&] {
         // The lambda patches a copy, so the other cases keep the intact JPEG. After FF C0 come
         // two bytes of length, one of precision, two of height and two of width, which puts the
         // precision at offset 4 and the width at 7 and 8. FF C0 marks a baseline frame, so this
         // needs a JPEG that is not progressive.
         std::string s = jpeg;
         s[s.find("\xFF\xC0") + 4] = 12; // frame precision
         return s;
       }(),
       false},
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
    // A new capture for each case, set up before decoding, so that a message from an earlier case
    // cannot satisfy the check at the end.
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

// The first read comes without image_info, so the filter has to read the header on demand. One
// call gathers all 9 * 5 = 45 grey samples although the buffer would take 100.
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
  // Starts after the decompressor of g exists, so it records the partial read and the close.
  // Stopping after 10 of 45 samples must not be reported as a codec error.
  vtest::DebugCapture capture;
  EXPECT_EQ(g->read(buf, 10), 10);
  g->close();
  EXPECT_EQ(capture.text(), "");
}

// Passes its source through until limit bytes have gone, then throws IOERROR on every fill.
struct FailingSource : DECODINGFILTER {
  FailingSource(FILTER* source, int64_t limit) : DECODINGFILTER(source), left(limit) {}
  void fill() override {
    // Checked before any buffer is begun, so a limit of 0 fails on the very first fill and later
    // fills fail again.
    if (left <= 0) throw_ioerror();
    uint8_t* out = begin_fill();
    // Asks for no more than the bytes still allowed, so the failure falls exactly at the limit. If
    // the source runs out first, n is 0 and the filter ends normally instead of throwing.
    int n = source->read(out, int(left < kBufferSize ? left : kBufferSize));
    left -= n;
    end_fill(out + n, n == 0);
  }
  // Bytes that may still pass before the fills begin to throw.
  int64_t left;
};

// The limits make the source fail at once, after 100 bytes and halfway through the file. The
// exception must reach the caller with its own code, whether image_info or getc was running, so
// both calls stand inside the try. If nothing is thrown, code stays 0 and the check fails.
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
    // The source would throw again on another fill, so a plain -1 shows that the filter has ended
    // and no longer asks it for data.
    EXPECT_EQ(f->getc(), -1);
  }
}

TEST(DctDecode, MarkerAcrossASourceRefillIsGivenBackInOrder) {
  if (!vtest::require_tool("cjpeg")) return;
  std::string jpeg = cjpeg(make_pnm(24, 8, 3), "");
  Decoded plain = decode(jpeg);
  // 255 garbage bytes: FF ends the source's first 256-byte fill and D8 starts the next.
  std::string data = std::string(255, 'x') + jpeg;
  // FailingSource serves here for its small buffer and not for its failure. The limit is one byte
  // more than the data, so left is still 1 when the source runs out and the end is an ordinary
  // one.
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

// YCbCr of RGB samples and back, as JPEG defines them (JFIF), rounded.
std::string convert(const std::string& in, bool to_ycc) {
  // Starting from a copy keeps the length, and leftover bytes that make no full triple stay
  // unchanged. Red 255 0 0 becomes Y 76, Cb 85 and Cr 255 (255.5 clamped); converted back, that
  // gives 254 0 0, so a round trip can lose a step.
  std::string out = in;
  for (size_t i = 0; i + 2 < in.size(); i += 3) {
    const double a = uint8_t(in[i]), b = uint8_t(in[i + 1]), c = uint8_t(in[i + 2]);
    double v[3];
    if (to_ycc) {
      v[0] = 0.299 * a + 0.587 * b + 0.114 * c;
      v[1] = -0.168736 * a - 0.331264 * b + 0.5 * c + 128;
      v[2] = 0.5 * a - 0.418688 * b - 0.081312 * c + 128;
    } else {
      v[0] = a + 1.402 * (c - 128);
      v[1] = a - 0.344136 * (b - 128) - 0.714136 * (c - 128);
      v[2] = a + 1.772 * (b - 128);
    }
    // Clamping comes before the rounding, because adding 0.5 and truncating rounds correctly just
    // for values that are not negative.
    for (int k = 0; k < 3; ++k)
      out[i + size_t(k)] = char(v[k] < 0 ? 0 : v[k] > 255 ? 255 : int(v[k] + 0.5));
  }
  return out;
}

// Decoded with /DecodeParms << /ColorTransform t >> (no parameters for t below 0).
Decoded decode_with(const std::string& jpeg, int t) {
  // Without a dictionary the value stays empty, which stands for a stream with no parameters. The
  // samples are fetched byte by byte through getc, unlike the block reads in decode.
  Value params;
  if (t >= 0) {
    new_dict_value(params, 2);
    dict_put(params, intern_name("ColorTransform"), int_value(t));
  }
  Decoded d;
  FilterPtr<DCTDecode> f(new DCTDecode(
      new_memory_filter(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size()), params));
  dct_create_decompressor(*f);
  f->image_info(d.info);
  for (int b; (b = f->getc()) >= 0;)
    d.samples.push_back(char(b));
  return d;
}

// /ColorTransform in /DecodeParms decides over the markers: 0 gives the samples as they are
// stored, 1 takes three stored components as YCbCr.
TEST(DctDecode, ColorTransformDecidesOverTheMarkers) {
  if (!vtest::require_tool("cjpeg") || !vtest::require_tool("djpeg")) return;
  const std::string pnm = make_pnm(32, 16, 3);
  // Without chroma subsampling each pixel has its own three stored components, so convert can
  // predict the result pixel by pixel.
  const std::string ycc = cjpeg(pnm, "-quality 100 -sample 1x1"); // JFIF, stored as YCbCr
  const std::string rgb = cjpeg(pnm, "-quality 100 -rgb");        // Adobe transform 0, RGB
  const std::string ycc_rgb = djpeg_samples(ycc), rgb_rgb = djpeg_samples(rgb);
  struct Case {
    const char* what;
    const std::string& jpeg;
    int color_transform;
    std::string expected;
  } cases[] = {
      {"YCbCr, no parameters", ycc, -1, ycc_rgb},
      {"YCbCr, /ColorTransform 1", ycc, 1, ycc_rgb},
      {"YCbCr, /ColorTransform 0", ycc, 0, convert(ycc_rgb, true)},
      {"YCbCr, /ColorTransform 7 (ignored)", ycc, 7, ycc_rgb},
      {"RGB, no parameters", rgb, -1, rgb_rgb},
      {"RGB, /ColorTransform 0", rgb, 0, rgb_rgb},
      {"RGB, /ColorTransform 1", rgb, 1, convert(rgb_rgb, false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Decoded d = decode_with(c.jpeg, c.color_transform);
    // The loop below indexes both strings with the same i, so unequal lengths must stop the test
    // first.
    ASSERT_EQ(d.samples.size(), c.expected.size());
    int worst = 0;
    for (size_t i = 0; i < d.samples.size(); ++i)
      worst = std::max(worst, std::abs(uint8_t(d.samples[i]) - uint8_t(c.expected[i])));
    // Expected values made by convert start from samples djpeg has already rounded and clamped, so
    // an exact match cannot be asked for.
    EXPECT_LE(worst, 3);
  }
}

// A progressive JPEG keeps every coefficient in memory until its last scan: a 6000 x 5000
// colour photo needs about 90 MiB of libjpeg's memory, which it must be given.
TEST(DctDecode, LargeProgressiveImageDecodes) {
  if (!vtest::require_tool("cjpeg") || !vtest::require_tool("ppmmake")) return;
  const std::string dir = vtest::temp_dir();
  auto r = vtest::run_command("ppmmake rgb:80/40/20 6000 5000 | cjpeg -progressive -outfile " +
                                  vtest::shell_quote(dir + "/big.jpg"),
                              true);
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const std::string jpeg = vtest::read_file(dir + "/big.jpg");
  vtest::DebugCapture capture;
  FilterPtr<DCTDecode> f(
      new DCTDecode(new_memory_filter(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size())));
  dct_create_decompressor(*f);
  // The decoded image is 90,000,000 bytes. Reading it in pieces of 1 MiB and keeping just the
  // total and the first pixel avoids holding it whole.
  std::string buffer(1 << 20, '\0');
  size_t total = 0;
  uint8_t first[3] = {};
  for (int n; (n = f->read(reinterpret_cast<uint8_t*>(buffer.data()), int(buffer.size()))) > 0;) {
    if (total == 0) std::memcpy(first, buffer.data(), 3);
    total += size_t(n);
  }
  EXPECT_EQ(total, size_t(6000) * 5000 * 3);
  EXPECT_NEAR(first[0], 0x80, 2);
  EXPECT_NEAR(first[2], 0x20, 2);
  // An empty trace shows that the codec reported no error, such as running out of memory.
  EXPECT_EQ(capture.text(), "");
}

// The JPEG images of the corpus files listed in corpus_jpeg_files.txt (each image once, as
// pdfimages -j extracts its DCT data): grey and colour ones decode to djpeg's samples (colour
// as libjpeg converts YCbCr, or RGB as stored), CMYK ones to whole images. djpeg is given the
// data from its start-of-image marker, which our decoder finds itself. The files are dealt to
// four shards, which run side by side.
constexpr int kCorpusShards = 4;

class DctDecodeCorpus : public testing::TestWithParam<int> {};

TEST_P(DctDecodeCorpus, ImagesMatchDjpeg) {
  if (!vtest::require_tool("pdfimages") || !vtest::require_tool("djpeg")) return;
  const std::string corpus = vtest::corpus_dir();
  if (corpus.empty()) GTEST_SKIP() << "no corpus";
  const std::string list =
      vtest::read_file(vtest::source_dir() + "/tests/image/corpus_jpeg_files.txt");
  std::istringstream names(list);
  std::set<std::string> seen;
  int compared = 0, matched = 0, cmyk = 0, without_soi = 0;
  int line = 0;
  for (std::string name; std::getline(names, name);) {
    // The blank test comes first, so empty lines do not advance the counter. Names 0, 4, 8 and so
    // on go to shard 0, names 1, 5, 9 to shard 1.
    if (name.empty() || line++ % kCorpusShards != GetParam()) continue;
    const std::string dir = vtest::temp_dir();
    vtest::run_command("pdfimages -j " + vtest::shell_quote(corpus + "/" + name) + " " +
                       vtest::shell_quote(dir + "/i") + " 2>/dev/null");
    std::vector<std::filesystem::path> jpegs;
    for (const auto& e : std::filesystem::directory_iterator(dir))
      if (e.path().extension() == ".jpg") jpegs.push_back(e.path());
    // Directory order is unspecified; sorting makes the order of comparison repeatable.
    std::sort(jpegs.begin(), jpegs.end());
    for (const auto& path : jpegs) {
      const std::string jpeg = vtest::read_file(path.string());
      // Skips an image whose bytes this shard has already met. The set is local to the shard, so
      // an image shared by files of two shards is checked in both.
      if (!seen.insert(jpeg).second) continue;
      SCOPED_TRACE(name + " " + path.filename().string());
      vtest::DebugCapture capture;
      Decoded d = decode(jpeg);
      const size_t soi = jpeg.find("\xFF\xD8");
      if (soi == std::string::npos) { // djpeg refuses it too
        EXPECT_EQ(d.info.width, 0);
        EXPECT_NE(capture.text().find("% DCTDecode error: "), std::string::npos);
        ++without_soi;
        continue;
      }
      ASSERT_GT(d.info.width, 0) << capture.text();
      EXPECT_EQ(d.samples.size(),
                size_t(d.info.width) * size_t(d.info.height) * size_t(d.info.components));
      if (d.info.components == 4) {
        ++cmyk;
        continue;
      }
      const std::string theirs = djpeg_samples(jpeg.substr(soi), true);
      ++compared;
      EXPECT_TRUE(d.samples == theirs)
          << d.info.width << " x " << d.info.height << " x " << d.info.components << ", PSNR "
          << jpegtest::psnr(d.samples, theirs);
      matched += d.samples == theirs;
    }
  }
  // Keeps the test from passing when the tools or the corpus yield almost nothing to compare.
  EXPECT_GE(compared, 25); // about 130 over all shards
  std::printf("corpus JPEG images (shard %d) as djpeg decodes them: %d of %d grey and colour; "
              "%d CMYK decoded whole; %d without a start of image refused by both\n",
              GetParam(), matched, compared, cmyk, without_soi);
}

// Range leaves out its end, giving 0 to 3, the same values the modulo in the test produces. Both
// use kCorpusShards, so each name falls to exactly one shard.
INSTANTIATE_TEST_SUITE_P(Shards, DctDecodeCorpus, testing::Range(0, kCorpusShards));

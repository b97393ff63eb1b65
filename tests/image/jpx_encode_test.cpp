// The JPEG 2000 encoding filter: lossless coding at quality 100 as opj_decompress reads it,
// bytes and fidelity rising with quality, the code-stream layout opj_dump shows (one layer,
// tiles, resolution levels), rows missing at close, small and narrow images, and set-ups and
// targets that fail.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/errors.h"
#include "core/memstream.h"
#include "image/jpeg_fixture.h"
#include "image/jpx_codec.h"
#include "support/support.h"

using namespace varnel;
using namespace jpegtest;

namespace {

// JPXEncode's code stream for the rows (the first rows_given, all when -1), written in pieces
// of odd sizes; the code it raised in code.
std::string encode(const std::string& samples, int width, int height, int components, int quality,
                   int rows_given = -1, int* code = nullptr) {
  // Samples are one byte each, so rows have no padding and a partial image is row * rows_given
  // bytes, as 17 x 3 x 260 = 13260. A negative width wraps in size_t here, but the refused set-up
  // that passes one gives 0 rows, so the product is still 0.
  const size_t row = size_t(width) * size_t(components);
  // The encoder is built inside the callback, so a code raised by its constructor is reported the
  // same way as one raised while writing.
  return encode_rows(
      [&](PDFOSTREAM* out) { return new JPXEncode(out, width, height, components, quality); },
      samples, rows_given < 0 ? samples.size() : row * size_t(rows_given), code);
}

// opj_decompress's components interleaved.
std::string interleaved(const std::string& j2k) {
  const std::vector<std::string> planes = opj_decompress_components(j2k);
  std::string out;
  if (planes.empty()) return out;
  // The first plane sets the length. A shorter plane is filled with 0 rather than read past its
  // end: planes "ab" and "c" give a, c, b, 0.
  for (size_t i = 0; i < planes[0].size(); ++i)
    for (const std::string& p : planes)
      out.push_back(i < p.size() ? p[i] : 0);
  return out;
}

TEST(JpxEncode, QualityHundredIsLossless) {
  if (!vtest::require_tool("opj_decompress")) return;
  struct Case {
    // The sizes lie on both sides of the 256-sample tile: 200 x 200 is one tile, while 257 x 300
    // leaves a second column of tiles one sample wide.
    int width, height;
  } sizes[] = {{1, 1}, {7, 300}, {300, 200}, {200, 200}, {257, 300}};
  for (const Case& c : sizes)
    for (int components : {1, 3, 4}) {
      SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " x " +
                   std::to_string(components));
      const std::string samples = pattern_samples(c.width, c.height, components);
      const std::string j2k = encode(samples, c.width, c.height, components, 100);
      ASSERT_FALSE(j2k.empty());
      EXPECT_EQ(uint8_t(j2k[0]), 0xFF); // a raw code stream
      EXPECT_EQ(uint8_t(j2k[1]), 0x4F);
      // Compared inside EXPECT_TRUE, so that a mismatch does not print both strings, up to 257 x
      // 300 x 4 = 308400 bytes each.
      EXPECT_TRUE(interleaved(j2k) == samples);
    }
}

TEST(JpxEncode, BytesAndFidelityRiseWithQuality) {
  if (!vtest::require_tool("opj_decompress")) return;
  for (int components : {1, 3}) {
    const int w = 300, h = 200;
    const std::string samples = pattern_samples(w, h, components);
    size_t last_bytes = 0;
    // Starting from 0 also catches a failed decode at the first quality, because psnr gives -1
    // when the sizes differ or a string is empty.
    double last_psnr = 0;
    for (int q : {20, 50, 80, 99}) {
      SCOPED_TRACE(std::to_string(components) + " components, quality " + std::to_string(q));
      const std::string j2k = encode(samples, w, h, components, q);
      const double p = psnr(interleaved(j2k), samples);
      EXPECT_GT(j2k.size(), last_bytes);
      EXPECT_GT(p, last_psnr);
      last_bytes = j2k.size();
      last_psnr = p;
    }
    // Lossless is the largest.
    EXPECT_GT(encode(samples, w, h, components, 100).size(), last_bytes);
  }
}

TEST(JpxEncode, CodeStreamLayout) {
  if (!vtest::require_tool("opj_dump")) return;
  struct Case {
    int width, height, components, quality;
    const char* tiles; // opj_dump's tile size
    int resolutions;
    // The expected values follow three patterns: tiles are 256 x 256 once a side exceeds 256 and
    // otherwise the image itself; resolutions are one more than the halvings that bring the
    // shorter side to 1, at most 6 (7, 3, 1 gives 3); mct is 1 for three components and 0 for one
    // or four.
    int mct;
  } cases[] = {
      {300, 200, 3, 80, "tdx=256, tdy=256", 6, 1}, {200, 200, 3, 80, "tdx=200, tdy=200", 6, 1},
      {7, 300, 1, 50, "tdx=256, tdy=256", 3, 0},   {1, 1, 4, 100, "tdx=1, tdy=1", 1, 0},
      {40, 20, 4, 30, "tdx=40, tdy=20", 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    const std::string dump = opj_dump(encode(pattern_samples(c.width, c.height, c.components),
                                             c.width, c.height, c.components, c.quality));
    EXPECT_NE(dump.find(c.tiles), std::string::npos) << dump;
    // The line end belongs to the search, so that a count of 10 does not pass for 1.
    EXPECT_NE(dump.find("numlayers=1\n"), std::string::npos);
    EXPECT_NE(dump.find("numresolutions=" + std::to_string(c.resolutions) + "\n"),
              std::string::npos);
    EXPECT_NE(dump.find("mct=" + std::to_string(c.mct) + "\n"), std::string::npos);
    // Reversible (5-3) wavelet at 100, irreversible (9-7) below.
    EXPECT_NE(dump.find(c.quality == 100 ? "qmfbid=1" : "qmfbid=0"), std::string::npos);
  }
}

TEST(JpxEncode, ResolutionLevelsAndDistortionTargets) {
  struct Case {
    int width, height, levels;
  } cases[] = {{1, 1, 1}, {2, 5, 2}, {7, 300, 3}, {31, 100, 5}, {32, 32, 6}, {5000, 4000, 6}};
  for (const Case& c : cases)
    EXPECT_EQ(jpx_resolutions(c.width, c.height), c.levels) << c.width << " x " << c.height;
  double last = 0;
  // Each target must be strictly above the one before, and the first above 0. The loop stops at 99
  // because 100 is the lossless setting.
  for (int q = 0; q < 100; ++q) {
    EXPECT_GT(jpx_distortion_target(q), last) << q;
    last = jpx_distortion_target(q);
  }
  // Qualities below the range count as 0.
  EXPECT_EQ(jpx_distortion_target(-7), jpx_distortion_target(0));
}

TEST(JpxEncode, RowsMissingAtCloseRepeatTheLastRow) {
  // Untiled, and across a row of tiles.
  for (int h : {5, 300}) {
    const int w = 17;
    const std::string samples = pattern_samples(w, h, 3);
    const size_t row = size_t(w) * 3;
    // With 300 rows the first row of tiles (256) is complete and the second has 4 of its 44 rows,
    // so the filling starts inside a tile.
    const int given = h == 5 ? 3 : 260;
    std::string repeated = samples.substr(0, size_t(given) * row);
    for (int y = given; y < h; ++y)
      repeated += samples.substr(size_t(given - 1) * row, row);
    // Equal code streams prove equal input without a decoder, so this test needs no outside tool.
    EXPECT_EQ(encode(samples, w, h, 3, 100, given), encode(repeated, w, h, 3, 100));
  }
}

TEST(JpxEncode, RefusedSetUps) {
  struct Case {
    int width, height, components, code;
  } cases[] = {{0, 10, 3, RANGECHECK},
               {10, 0, 1, RANGECHECK},
               {-1, 10, 1, RANGECHECK},
               {10, 10, 0, RANGECHECK},
               {10, 10, 5, RANGECHECK}};
  for (const Case& c : cases) {
    int code = 0;
    EXPECT_EQ(encode("", c.width, c.height, c.components, 80, 0, &code), "");
    EXPECT_EQ(code, c.code) << c.width << " x " << c.height << " x " << c.components;
  }
}

TEST(JpxEncode, TargetFailureComesBackAsItsCode) {
  const int w = 300, h = 300;
  const std::string samples = pattern_samples(w, h, 3);
  // Declared before the encoder that points to it, so it is still alive when the encoder is
  // destroyed during unwinding.
  PDFOSTREAM out;
  out.eod = true; // the target has ended: its first growth fails
  int code = 0;
  // Construction, writing and closing are all inside the try, as the test does not depend on which
  // of them first sends bytes to the target.
  try {
    JPXEncode e(&out, w, h, 3, 100);
    e.write(samples.data(), unsigned(samples.size()));
    e.close();
  } catch (const VarnelError& e) {
    code = e.code;
  }
  EXPECT_EQ(code, IOERROR);
}

} // namespace

namespace {

int thread_count() {
  int n = 0;
  const std::string status = vtest::read_file("/proc/self/status");
  const size_t at = status.find("Threads:");
  // atoi skips the blank after the 8 characters of the label. The result stays 0 when there is no
  // such line.
  if (at != std::string::npos) n = std::atoi(status.c_str() + at + 8);
  return n;
}

// OpenJPEG starts worker threads for a codec when OPJ_NUM_THREADS asks for them; the filters
// take them away before any work, so both run on the caller's thread alone.
TEST(JpxCodec, NoWorkerThreadsWhateverTheEnvironmentSays) {
  const int w = 300, h = 260;
  const std::string samples = pattern_samples(w, h, 3);
  // Encoded before the variable is set, as the reference for the run under it.
  const std::string lossless = encode(samples, w, h, 3, 100);
  setenv("OPJ_NUM_THREADS", "4", 1);
  const int before = thread_count();
  {
    PDFOSTREAM out;
    JPXEncode e(&out, w, h, 3, 100);
    // Counted straight after construction, while the codec exists and before any samples reach it.
    EXPECT_EQ(thread_count(), before);
    e.write(samples.data(), unsigned(samples.size()));
    e.close();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()), out.size()), lossless);
  }
  FilterPtr<JPXDecode> d(new JPXDecode(
      new_memory_filter(reinterpret_cast<const uint8_t*>(lossless.data()), lossless.size()), true));
  EXPECT_EQ(thread_count(), before);
  std::string decoded(samples.size(), '\0');
  // One read must deliver the whole image, 300 x 260 x 3 = 234000 bytes.
  EXPECT_EQ(d->read(reinterpret_cast<uint8_t*>(decoded.data()), int(decoded.size())),
            int(samples.size()));
  EXPECT_TRUE(decoded == samples);
  // The environment belongs to the whole process, so later tests would inherit the setting. A
  // failed EXPECT does not return, so this line is still reached.
  unsetenv("OPJ_NUM_THREADS");
}

} // namespace

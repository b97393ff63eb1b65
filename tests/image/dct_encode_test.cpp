// The JPEG encoding filter: bytes and quality against cjpeg on the same pixels, the quality and
// density rules, rows missing at close, CMYK written as YCCK and read back by poppler, MuPDF
// and Ghostscript as they read the uncompressed image, and set-ups libjpeg refuses.
#include <gtest/gtest.h>

#include <string>

#include "core/errors.h"
#include "core/memstream.h"
#include "image/dct_codec.h"
#include "image/jpeg_fixture.h"
#include "support/debug_capture.h"
#include "support/image_support.h"
#include "support/support.h"

using namespace varnel;
using namespace jpegtest;

namespace {

using vtest::cjpeg;

// Both encoders get the same pixels, and both results are decoded by djpeg and measured against
// those pixels. Size may differ by 1 percent and PSNR by 0.1 dB; the bytes need not be identical.
// Size and PSNR must also rise from quality 30 to 60 to 90.
TEST(DctEncode, BytesAndQualityFollowCjpeg) {
  if (!vtest::require_tool("cjpeg") || !vtest::require_tool("djpeg")) return;
  for (int components : {1, 3}) {
    const int w = 320, h = 240;
    const std::string samples = pattern_samples(w, h, components);
    // Reset for each component count, because grey and colour results are not comparable. Starting
    // from zero lets quality 30 pass the rising checks.
    double last_psnr = 0;
    size_t last_bytes = 0;
    for (int q : {30, 60, 90}) {
      SCOPED_TRACE(std::to_string(components) + " components, quality " + std::to_string(q));
      const std::string ours = dct_encode(samples, w, h, components, q, 72);
      const std::string theirs =
          cjpeg(pnm(samples, w, h, components), "-quality " + std::to_string(q));
      ASSERT_FALSE(ours.empty());
      const double ours_psnr = psnr(djpeg_samples(ours), samples);
      const double theirs_psnr = psnr(djpeg_samples(theirs), samples);
      EXPECT_NEAR(double(ours.size()), double(theirs.size()), 0.01 * double(theirs.size()));
      EXPECT_NEAR(ours_psnr, theirs_psnr, 0.1);
      EXPECT_GT(ours.size(), last_bytes);
      EXPECT_GT(ours_psnr, last_psnr);
      last_bytes = ours.size();
      last_psnr = ours_psnr;
    }
  }
}

TEST(DctEncode, QualityOutsideTheRange) {
  const std::string samples = pattern_samples(64, 48, 3);
  struct Case {
    int given, written;
  } cases[] = {{150, 100}, {101, 100}, {-5, 50}, {-1, 50}, {0, 1}, {75, 75}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    // Values above 100 become 100 and negative ones 50. Zero is special: dct_quality hands it on
    // as 0, yet the file equals one written at quality 1, the lowest that libjpeg uses.
    EXPECT_EQ(dct_quality(c.given), c.given == 0 ? 0 : c.written);
    EXPECT_EQ(dct_encode(samples, 64, 48, 3, c.given, 72),
              dct_encode(samples, 64, 48, 3, c.written, 72));
  }
}

// The JFIF density unit and X density of a JPEG written with a JFIF marker.
std::pair<int, int> jfif_density(const std::string& jpeg) {
  // A short file or one without the JFIF name gives -1 -1, which matches no expected pair. The
  // explicit length 5 keeps the closing zero byte in the comparison. The density is stored high
  // byte first, so 01 2C reads as 300.
  if (jpeg.size() < 18 || jpeg.compare(6, 5, std::string("JFIF\0", 5)) != 0) return {-1, -1};
  return {uint8_t(jpeg[13]), uint8_t(jpeg[14]) << 8 | uint8_t(jpeg[15])};
}

// The resolution is rounded to a whole density, 299.6 to 300, and capped at 65535, the most its
// two bytes hold. What rounds to 0 or is negative becomes unit 0 with density 1, which states no
// resolution; identify is not asked about those cases.
TEST(DctEncode, ResolutionBecomesTheJfifDensity) {
  if (!vtest::require_tool("identify")) return;
  const std::string samples = pattern_samples(16, 8, 1);
  struct Case {
    double dpi;
    int unit, density;
    const char* identify; // identify -format %x
  } cases[] = {{299.6, 1, 300, "300"},
               {72, 1, 72, "72"},
               {0.3, 0, 1, nullptr},
               {-4, 0, 1, nullptr},
               {1e12, 1, 65535, "65535"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dpi);
    const std::string jpeg = dct_encode(samples, 16, 8, 1, 75, c.dpi);
    EXPECT_EQ(jfif_density(jpeg), std::make_pair(c.unit, c.density));
    if (!c.identify) continue;
    const std::string path = vtest::temp_dir() + "/d.jpg";
    vtest::write_file(path, jpeg);
    auto r = vtest::run_command("identify -format %x " + vtest::shell_quote(path));
    EXPECT_EQ(r.out, c.identify);
  }
}

// The last argument of the first call is the number of rows written before close, 3 of 5. The
// other image holds rows 0, 1, 2, 2, 2 in full, and the two files must agree byte for byte.
TEST(DctEncode, RowsMissingAtCloseRepeatTheLastRow) {
  const int w = 19, h = 5;
  std::string samples = pattern_samples(w, h, 3);
  const size_t row = size_t(w) * 3;
  std::string repeated = samples.substr(0, 3 * row);
  repeated += samples.substr(2 * row, row) + samples.substr(2 * row, row);
  EXPECT_EQ(dct_encode(samples, w, h, 3, 90, 72, 3), dct_encode(repeated, w, h, 3, 90, 72));
}

TEST(DctEncode, CmykIsWrittenAsYcckAndReadersShowItAsTheInput) {
  for (const char* tool : {"pdftoppm", "mutool", "gs"})
    if (!vtest::require_tool(tool)) return;
  const int w = 120, h = 90;
  const std::string samples = pattern_samples(w, h, 4);
  const std::string jpeg = dct_encode(samples, w, h, 4, 90, 72);
  // An Adobe marker with transform 2 (YCCK).
  const size_t adobe = jpeg.find("Adobe");
  ASSERT_NE(adobe, std::string::npos);
  // After the 5 letters come version and two flag fields of 2 bytes each, so the transform byte is
  // at 5 + 6 = 11.
  EXPECT_EQ(jpeg[adobe + 11], 2);
  // Our own decoder gives the CMYK samples back (inverted or unconverted ones would be far off;
  // the rendered pages below are the measure of quality).
  Decoded d = read_all([&] {
    auto* f = new DCTDecode(
        new_memory_filter(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size()));
    dct_create_decompressor(*f);
    return f;
  }());
  EXPECT_EQ(d.info.components, 4);
  EXPECT_GE(psnr(d.samples, samples), 35);

  const std::string common = "/Width " + std::to_string(w) + " /Height " + std::to_string(h) +
                             " /ColorSpace /DeviceCMYK /BitsPerComponent 8";
  const std::string path = vtest::temp_dir() + "/cmyk.pdf";
  // Page 1 holds the raw samples and page 2 the same image as JPEG. Comparing two renderings by
  // one reader cancels out that reader's own CMYK conversion, leaving the loss from the JPEG.
  vtest::write_file(path, image_pages_pdf({{common, samples, w, h},
                                           {common + " /Filter /DCTDecode", jpeg, w, h}}));
  for (const char* reader : {"pdftoppm", "mutool", "gs"}) {
    SCOPED_TRACE(reader);
    const std::string input = render_samples(reader, path, 1);
    const std::string output = render_samples(reader, path, 2);
    // Two empty renderings would tell nothing about the image, so a failed first one stops the
    // test.
    ASSERT_FALSE(input.empty());
    EXPECT_GE(psnr(output, input), 40);
  }
}

TEST(DctEncode, RefusedSetUpsRaiseIoerrorWithTheCodecMessage) {
  struct Case {
    const char* what;
    int width, height, components;
  } cases[] = {{"no columns", 0, 10, 3},
               {"no rows", 10, 0, 1},
               {"wider than libjpeg codes", 70000, 2, 1},
               {"two components", 10, 10, 2},
               {"negative width", -3, 10, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vtest::DebugCapture capture;
    PDFOSTREAM out;
    int code = 0;
    try {
      // The constructor and close share the try, so a refusal may come from either. The empty
      // output checked below shows that nothing was written before it.
      DCTEncode e(&out, c.width, c.height, c.components, 75, 72);
      e.close();
    } catch (const VarnelError& e) {
      code = e.code;
    }
    EXPECT_EQ(code, IOERROR);
    EXPECT_NE(capture.text().find("% DCTDecode error: "), std::string::npos) << capture.text();
    EXPECT_EQ(out.size(), 0u);
  }
}

TEST(DctEncode, TargetFailureComesBackAsItsCode) {
  const int w = 256, h = 256;
  const std::string samples = pattern_samples(w, h, 3);
  PDFOSTREAM out;
  int code = 0;
  try {
    DCTEncode e(&out, w, h, 3, 100, 72);
    // Half the samples are 98304 bytes, 128 whole rows of 768, so the target fails in the middle
    // of the image. The error may surface in the second write or in close.
    e.write(samples.data(), unsigned(samples.size() / 2));
    out.eod = true; // the target has ended: its next growth fails
    e.write(samples.data() + samples.size() / 2, unsigned(samples.size() / 2));
    e.close();
  } catch (const VarnelError& e) {
    code = e.code;
  }
  EXPECT_EQ(code, IOERROR);
}

} // namespace

// The row pipeline on its own: the steps it assembles for each kind of conversion, Subsample's
// rows and columns at every depth, Average and Bicubic against ImageMagick's Triangle and
// Catrom filters, constant images, RGB to grey against Little CMS's transicc, and a bilevel
// image with /Decode [1 0] averaged to half size, which must still draw what it drew.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "api/options.h"
#include "core/document.h"
#include "core/filter.h"
#include "core/memstream.h"
#include "image/row_pipeline.h"
#include "image_fixture.h"
#include "support/image_support.h"
#include "support/support.h"
#include "support/value_builders.h"

using namespace varnel;
using namespace imagetest;

namespace {

using DocPtr = std::unique_ptr<PDFDOC, DocumentDeleter>;

ROWPLAN plan(int w, int h, int components, int bits, int nw, int nh, int tc, int tb,
             uint32_t method) {
  ROWPLAN p{};
  p.width = w;
  p.height = h;
  p.components = components;
  p.bits = bits;
  p.new_width = nw;
  p.new_height = nh;
  p.target_components = tc;
  p.target_bits = tb;
  p.method = method;
  p.fold_decode = 1;
  p.family = -1;
  return p;
}

struct PipelineRun {
  std::string out;   // the rows written
  int32_t steps = 0; // counted conversions
  bool threshold_after_vertical = false;
  int32_t rows_read = 0;
};

// The pipeline of the plan over an image whose dictionary is dict, fed with rows.
PipelineRun run(PDFDOC& doc, const std::string& dict, const std::string& rows, const ROWPLAN& p) {
  PipelineRun r;
  Value image = vtest::memory_stream(doc, dict, "");
  IMAGEWORK w;
  EXPECT_TRUE(build_row_pipeline(doc, w, image, p));
  r.steps = w.num_conversions;
  r.threshold_after_vertical = w.threshold_after_vertical != 0;
  FilterPtr<> in(new_memory_filter(reinterpret_cast<const uint8_t*>(rows.data()), rows.size()));
  FilterPtr<PDFOSTREAM> out(new PDFOSTREAM);
  r.rows_read = run_row_pipeline(w, *in, *out);
  imagework_release(w);
  r.out.assign(reinterpret_cast<const char*>(out->data()), out->size());
  return r;
}

std::string grey_dict(int w, int h, int bits, const std::string& more = "") {
  return "<< /Width " + std::to_string(w) + " /Height " + std::to_string(h) +
         " /ColorSpace /DeviceGray /BitsPerComponent " + std::to_string(bits) + " " + more + " >>";
}

// The steps each kind of conversion assembles, counted as the pipeline counts them.
TEST(RowPipeline, StepsOfEachConversion) {
  DocPtr doc(document_create());
  struct {
    const char* name;
    std::string dict;
    ROWPLAN p;
    int steps;
    bool after_vertical;
  } cases[] = {
      {"16-bit grey to 8 bits", grey_dict(8, 4, 16), plan(8, 4, 1, 16, 8, 4, 1, 8, 0), 1, false},
      {"identity /Decode adds nothing", grey_dict(8, 4, 8, "/Decode [0 1]"),
       plan(8, 4, 1, 8, 4, 2, 1, 8, kResampleAverage), 1, false},
      // Unpacking, the Decode mapping, the horizontal filter; the threshold after the vertical.
      {"1-bit /Decode [1 0] averaged to 1 bit", grey_dict(8, 4, 1, "/Decode [1 0]"),
       plan(8, 4, 1, 1, 4, 2, 1, 1, kResampleAverage), 3, true},
      {"RGB to grey with Bicubic", "<< /Width 8 /Height 4 /ColorSpace /DeviceRGB >>",
       plan(8, 4, 3, 8, 4, 2, 1, 8, kResampleBicubic), 2, false},
      // 16 to 8 bits, the Decode mapping, colour, the horizontal filter: once each.
      {"16-bit RGB with /Decode to grey, averaged",
       "<< /Width 8 /Height 4 /ColorSpace /DeviceRGB /Decode [1 0 1 0 1 0] >>",
       plan(8, 4, 3, 16, 4, 2, 1, 8, kResampleAverage), 4, false},
      {"Subsample picks before any other step", grey_dict(8, 4, 4),
       plan(8, 4, 1, 4, 4, 2, 1, 4, kResampleSubsample), 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t in = (int64_t(c.p.width) * c.p.components * c.p.bits + 7) / 8 * c.p.height;
    PipelineRun r = run(*doc, c.dict, std::string(size_t(in), '\x5a'), c.p);
    EXPECT_EQ(r.steps, c.steps);
    EXPECT_EQ(r.threshold_after_vertical, c.after_vertical);
    EXPECT_EQ(r.out.size(),
              size_t((int64_t(c.p.new_width) * c.p.target_components * c.p.target_bits + 7) / 8 *
                     c.p.new_height));
  }
}

// 300 rows to 100: rows floor((2j + 1) x 3 / 2) = 1, 4, 7, ...
TEST(RowPipeline, SubsampleKeepsRowsOneFourSeven) {
  DocPtr doc(document_create());
  std::string rows;
  for (int y = 0; y < 300; ++y)
    rows.push_back(char(y % 256));
  PipelineRun r =
      run(*doc, grey_dict(1, 300, 8), rows, plan(1, 300, 1, 8, 1, 100, 1, 8, kResampleSubsample));
  ASSERT_EQ(r.out.size(), 100u);
  for (int j = 0; j < 100; ++j)
    EXPECT_EQ(uint8_t(r.out[j]), (3 * j + 1) % 256) << j;
  // The rows after the last one taken are not read.
  EXPECT_EQ(r.rows_read, 299);
}

// Columns at every depth: output column i takes input column floor((2i + 1) w / (2 nw)), its
// samples copied bit for bit.
TEST(RowPipeline, SubsamplePicksColumnsAtEveryDepth) {
  DocPtr doc(document_create());
  const int w = 37, h = 3, nw = 11, components = 3;
  for (int bits : {1, 2, 4, 8, 16}) {
    SCOPED_TRACE(bits);
    auto value = [](int x, int y, int c) { return x * 7 + y * 3 + c * 5 + (x * x) / 3; };
    std::string rows = packed_samples(w, h, components, bits, value);
    std::string want = packed_samples(nw, h, components, bits, [&](int x, int y, int c) {
      return value(int((2 * x + 1) * w / (2 * nw)), y, c);
    });
    PipelineRun r =
        run(*doc,
            "<< /Width 37 /Height 3 /ColorSpace /DeviceRGB /BitsPerComponent " +
                std::to_string(bits) + " >>",
            rows, plan(w, h, components, bits, nw, h, components, bits, kResampleSubsample));
    EXPECT_TRUE(r.out == want);
  }
}

TEST(RowPipeline, ConstantImageStaysConstant) {
  DocPtr doc(document_create());
  for (uint32_t method : {kResampleAverage, kResampleBicubic})
    for (int components : {1, 3, 4})
      for (int nw : {1, 7, 50}) {
        SCOPED_TRACE(std::to_string(method) + " " + std::to_string(components) + " " +
                     std::to_string(nw));
        const int w = 101, h = 77, nh = nw * h / w + 1;
        std::string rows(size_t(w * h * components), '\0');
        for (size_t i = 0; i < rows.size(); ++i)
          rows[i] = char(200 - 60 * int(i % components));
        const char* cs = components == 1   ? "/DeviceGray"
                         : components == 3 ? "/DeviceRGB"
                                           : "/DeviceCMYK";
        PipelineRun r = run(*doc, "<< /Width 101 /Height 77 /ColorSpace " + std::string(cs) + " >>",
                            rows, plan(w, h, components, 8, nw, nh, components, 8, method));
        ASSERT_EQ(r.out.size(), size_t(nw * nh * components));
        for (size_t i = 0; i < r.out.size(); ++i)
          ASSERT_EQ(uint8_t(r.out[i]), 200 - 60 * int(i % components)) << i;
      }
}

// Our Average and Bicubic against ImageMagick's -filter Triangle and -filter Catrom -resize
// (the same filters): PSNR of 45 dB or more, grey and RGB, at several scales.
TEST(RowPipeline, AverageAndBicubicMatchImageMagick) {
  if (!vtest::require_tool("convert")) return;
  DocPtr doc(document_create());
  const std::string dir = vtest::temp_dir();
  const int w = 240, h = 180;
  for (int components : {1, 3})
    for (uint32_t method : {kResampleAverage, kResampleBicubic})
      for (int nw : {120, 96, 61}) {
        const int nh = nw * h / w;
        SCOPED_TRACE(std::to_string(components) + " components, method " + std::to_string(method) +
                     ", " + std::to_string(nw) + " x " + std::to_string(nh));
        vtest::Pixmap in{w, h, components,
                         packed_samples(w, h, components, 8, [&](int x, int y, int c) {
                           return smooth_sample(x, y, c, w, h);
                         })};
        vtest::write_file(dir + "/in.pnm", vtest::pnm_text(in));
        auto im =
            vtest::run_command(std::string("convert ") + vtest::shell_quote(dir + "/in.pnm") +
                               " -filter " + (method == kResampleAverage ? "Triangle" : "Catrom") +
                               " -resize " + std::to_string(nw) + "x" + std::to_string(nh) + "! " +
                               vtest::shell_quote(dir + "/out.pnm"));
        ASSERT_EQ(im.exit_code, 0);
        vtest::Pixmap theirs = vtest::parse_pnm(vtest::read_file(dir + "/out.pnm"));
        PipelineRun r = run(*doc,
                            std::string("<< /Width 240 /Height 180 /ColorSpace ") +
                                (components == 1 ? "/DeviceGray" : "/DeviceRGB") + " >>",
                            in.samples, plan(w, h, components, 8, nw, nh, components, 8, method));
        vtest::Pixmap ours{nw, nh, components, r.out};
        EXPECT_GE(vtest::psnr(ours, theirs), 45.0);
      }
}

// RGB rows to grey through the document's converter: within 1 of transicc on the same
// profiles (sRGB to gamma 2.2 grey, relative colorimetric, black-point compensation).
TEST(RowPipeline, RgbToGreyMatchesTransicc) {
  if (!vtest::require_tool("transicc")) return;
  DocPtr doc(document_create());
  std::vector<std::vector<double>> colours;
  std::string rows;
  for (int r = 0; r < 256; r += 51)
    for (int g = 0; g < 256; g += 51)
      for (int b = 0; b < 256; b += 17) {
        colours.push_back({double(r), double(g), double(b)});
        rows += {char(r), char(g), char(b)};
      }
  const int n = int(colours.size());
  PipelineRun run_ =
      run(*doc, "<< /Width " + std::to_string(n) + " /Height 1 /ColorSpace /DeviceRGB >>", rows,
          plan(n, 1, 3, 8, n, 1, 1, 8, kResampleNone));
  auto theirs = vtest::run_transicc("-t1 -i'*sRGB' -o'*Gray22' -b", colours);
  ASSERT_EQ(theirs.size(), colours.size());
  ASSERT_EQ(run_.out.size(), colours.size());
  for (int i = 0; i < n; ++i)
    EXPECT_NEAR(double(uint8_t(run_.out[i])), theirs[i][0], 1.0)
        << colours[i][0] << " " << colours[i][1] << " " << colours[i][2];
}

// A bilevel image with /Decode [1 0] (1 is black) averaged from 600 to 300 dpi and thresholded
// back to 1 bit draws the same on 99 % of the image's pixels or more at 300 dpi.
TEST(RowPipeline, BilevelWithDecodeAveragedRendersLikeTheInput) {
  if (!vtest::require_tool("pdftoppm")) return;
  const std::string dir = vtest::temp_dir();
  ImageFile f;
  f.entries = "/Width 600 /Height 600 /ColorSpace /DeviceGray /BitsPerComponent 1 "
              "/Decode [1 0] /Filter /FlateDecode";
  f.data = vtest::flate_bytes(packed_samples(600, 600, 1, 1, [](int x, int y, int) {
    const int dx = x - 300, dy = y - 300;
    const bool ring = dx * dx + dy * dy < 250 * 250 && dx * dx + dy * dy > 200 * 200;
    const bool bars = (x / 12) % 3 == 0 && y > 40 && y < 140;
    const bool text = y > 460 && y < 540 && ((x / 6) % 4 == 1 || (y / 6) % 5 == 2) && x > 60;
    return ring || bars || text ? 1 : 0;
  }));
  f.matrix = "72 0 0 72 72 72"; // on whole pixels at 300 dpi
  vtest::write_file(dir + "/in.pdf", image_pdf(f));
  vtest::SaveResult r = vtest::save_varnel(dir + "/in.pdf", dir + "/out.pdf",
                                           {"BWImages:Average:300", "BWImages:ZIP"});
  ASSERT_EQ(r.code, 0);
  auto listed = vtest::pdfimages_list(dir + "/out.pdf");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].width, 300);
  EXPECT_EQ(listed[0].bpc, 1);
  vtest::Pixmap a = vtest::parse_pnm(vtest::render_page_ppm(dir + "/in.pdf", 300));
  vtest::Pixmap b = vtest::parse_pnm(vtest::render_page_ppm(dir + "/out.pdf", 300));
  ASSERT_EQ(a.samples.size(), b.samples.size());
  ASSERT_EQ(a.width, 1250);
  // The image's square on the page: 72 to 144 points, pixels 300 to 599 at 300 dpi.
  size_t same = 0, inked = 0, all = 0;
  for (int y = 1250 - 600; y < 1250 - 300; ++y)
    for (int x = 300; x < 600; ++x) {
      const size_t i = (size_t(y) * 1250 + size_t(x)) * 3;
      // The input's render is grey where half of a pixel is inked: either is right there.
      const uint8_t va = uint8_t(a.samples[i]);
      const bool ia = va < 128, ib = uint8_t(b.samples[i]) < 128;
      same += ia == ib || (va > 64 && va < 192);
      inked += ia;
      ++all;
    }
  EXPECT_GT(inked, all / 10); // the image draws something
  EXPECT_GE(double(same) / double(all), 0.99);
}

} // namespace

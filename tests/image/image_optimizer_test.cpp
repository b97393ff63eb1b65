// The image optimiser through SaveVarnel on files made here, judged by what pdfimages lists of
// the output and what qpdf shows of the image: depth, colour and codec rules, resampling at the
// resolution of the draw (also rotated and skewed), the images it must leave alone (with the
// reason in the log, data and dictionary as they were), images whose data fail part way, and
// one image drawn on two pages, optimised once for its larger draw.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "image_fixture.h"
#include "support/image_support.h"
#include "support/support.h"

using namespace imagetest;

namespace {

// Samples that change along both axes, at any depth.
std::string pattern(int w, int h, int components, int bits) {
  return packed_samples(w, h, components, bits,
                        [&](int x, int y, int c) { return smooth_sample(x, y, c, w, h) * (bits == 16 ? 257 : 1) >> (bits < 8 ? 8 - bits : 0); });
}

std::string entries(int w, int h, const std::string& rest) {
  return "/Width " + std::to_string(w) + " /Height " + std::to_string(h) + " " + rest;
}

// A w x h image of the components and depth, Flate-compressed.
ImageFile flate_image(int w, int h, int components, int bits, const std::string& colorspace,
                      const std::string& more = "") {
  ImageFile f;
  f.entries = entries(w, h,
                      "/ColorSpace " + colorspace + " /BitsPerComponent " + std::to_string(bits) +
                          " /Filter /FlateDecode " + more);
  f.data = vtest::flate_bytes(pattern(w, h, components, bits));
  return f;
}

ImageFile jpeg_image(int w, int h, const std::string& more = "") {
  vtest::Pixmap p{w, h, 3, pattern(w, h, 3, 8)};
  ImageFile f;
  f.entries = entries(w, h, "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode " + more);
  f.data = vtest::cjpeg(vtest::pnm_text(p), "-quality 90");
  return f;
}

const std::string kIndexed = "[/Indexed /DeviceRGB 3 <FF000000FF000000FFFFFF00>]";
const std::string kDeviceN5 =
    "[/DeviceN [/A /B /C /D /E] /DeviceCMYK 6 0 R]";
const std::string kDeviceN3 = "[/DeviceN [/A /B /C] /DeviceGray 6 0 R]";
std::string tint(int inputs) {
  std::string pops;
  for (int i = 1; i < inputs; ++i)
    pops += "pop ";
  return vtest::stream_object("/FunctionType 4 /Domain [" + std::string(inputs == 5 ? "0 1 0 1 0 1 0 1 0 1" : "0 1 0 1 0 1") + "] /Range [" + (inputs == 5 ? "0 1 0 1 0 1 0 1" : "0 1") + "]", "{" + pops + (inputs == 5 ? "dup dup dup" : "") + "}");
}

// The mean absolute difference of two renders of one page over the pixels that either draws
// (not white), grey compared with the mean of RGB.
double inked_difference(const vtest::Pixmap& a, const vtest::Pixmap& b) {
  if (a.width != b.width || a.height != b.height || a.channels != b.channels || a.width == 0)
    return 1e9;
  double sum = 0;
  size_t inked = 0;
  const size_t n = size_t(a.width) * size_t(a.height), k = size_t(a.channels);
  for (size_t i = 0; i < n; ++i) {
    double ga = 0, gb = 0;
    for (size_t c = 0; c < k; ++c) {
      ga += uint8_t(a.samples[i * k + c]);
      gb += uint8_t(b.samples[i * k + c]);
    }
    if (ga == 255.0 * k && gb == 255.0 * k) continue;
    ++inked;
    sum += std::fabs(ga - gb) / double(k);
  }
  return inked ? sum / double(inked) : 0;
}

struct Expect {
  bool unchanged = false; // raw data as stored in the input
  bool listed = true;     // pdfimages lists the image
  int width = 0, height = 0, components = 0, bpc = 0;
  int x_ppi = 0;
  double max_difference = 4; // of the output's render from the input's (inked_difference)
  std::vector<std::string> has = {}, lacks = {}; // texts of the written dictionary
  std::string log = {}, debug = {}; // texts of the log and the debug output
};

struct Case {
  std::string name;
  ImageFile file;
  std::vector<std::string> items;
  Expect expect;
};

std::vector<Case> cases() {
  std::vector<Case> v;
  auto add = [&](std::string name, ImageFile f, std::vector<std::string> items, Expect e) {
    v.push_back(Case{std::move(name), std::move(f), std::move(items), std::move(e)});
  };
  // Depth and codec rules.
  add("16-bit RGB under PDF14 goes to 8 bits, stored raw", flate_image(40, 30, 3, 16, "/DeviceRGB"),
      {"PDF14"}, {.width = 40, .height = 30, .components = 3, .bpc = 8, .has = {"/BitsPerComponent 8"}, .lacks = {"/Filter"}});
  add("16-bit RGB under PDF14 with ZIPstreams is compressed", flate_image(40, 30, 3, 16, "/DeviceRGB"),
      {"PDF14", "ZIPstreams"}, {.width = 40, .height = 30, .components = 3, .bpc = 8, .has = {"/Filter /FlateDecode"}});
  add("4-bit grey with GrayImages:JPEG is written with Flate", flate_image(40, 30, 1, 4, "/DeviceGray"),
      {"GrayImages:JPEG"}, {.width = 40, .height = 30, .components = 1, .bpc = 4, .has = {"/Filter /FlateDecode"}});
  add("Indexed with ColorImages:JPEG:50 is written with Flate", flate_image(40, 30, 1, 8, kIndexed),
      {"ColorImages:JPEG:50"}, {.width = 40, .height = 30, .components = 1, .bpc = 8, .has = {"/Indexed", "/Filter /FlateDecode"}, .debug = "JPEG vs. Indexed\n"});
  add("JPEG image through ZIP", jpeg_image(64, 48), {"ColorImages:ZIP"},
      {.width = 64, .height = 48, .components = 3, .bpc = 8, .has = {"/Filter /FlateDecode", "/DeviceRGB"}});
  add("ImagesToGray on RGB names the grey target space", flate_image(40, 30, 3, 8, "/DeviceRGB"),
      {"ImagesToGray", "GrayImages:ZIP"}, {.width = 40, .height = 30, .components = 1, .bpc = 8, .max_difference = 30, .has = {"/ColorSpace"}, .lacks = {"/DeviceRGB"}});
  add("ImagesToBW on RGB gives a 1-bit image", flate_image(40, 30, 3, 8, "/DeviceRGB"),
      {"ImagesToBW"}, {.width = 40, .height = 30, .components = 1, .bpc = 1, .max_difference = 128, .has = {"/BitsPerComponent 1"}});
  // Resampling where the image is drawn: 300 x 300 pixels on one inch.
  add("limit 301 leaves a 300 dpi image", flate_image(300, 300, 3, 8, "/DeviceRGB"),
      {"ColorImages:Average:150:301"}, {.unchanged = true, .width = 300, .height = 300});
  add("Average:150 halves a 300 dpi image", flate_image(300, 300, 3, 8, "/DeviceRGB"),
      {"ColorImages:Average:150"}, {.width = 150, .height = 150, .components = 3, .bpc = 8, .x_ppi = 150, .debug = " ---> Resampling to 150 x 150, 150 dpi\n"});
  {
    ImageFile f = flate_image(300, 300, 3, 8, "/DeviceRGB");
    f.matrix = "0 72 -72 0 200 100";
    add("Average:150 halves a rotated 300 dpi image", f, {"ColorImages:Average:150"},
        {.width = 150, .height = 150, .x_ppi = 150});
    f.matrix = "72 0 36 72 100 100";
    add("Bicubic:150 halves a skewed 300 dpi image", f, {"ColorImages:Bicubic:150"},
        {.width = 150, .height = 150, .x_ppi = 150});
  }
  add("Subsample of a 1-bit mask", [] {
        ImageFile f;
        f.entries = entries(300, 300, "/ImageMask true /BitsPerComponent 1 /Decode [1 0]");
        f.data = pattern(300, 300, 1, 1);
        return f;
      }(),
      {"BWImages:Subsample:100", "BWImages:ZIP"}, {.width = 100, .height = 100, .bpc = 1, .has = {"/ImageMask true", "/Decode [ 1 0 ]"}});
  add("Indexed resampled by picking its 4-bit samples", flate_image(300, 300, 1, 4, "[/Indexed /DeviceRGB 15 <" + std::string(96, 'A') + ">]"),
      {"ColorImages:Average:150"}, {.width = 150, .height = 150, .bpc = 4, .has = {"/Indexed"}});
  add("Average folds /Decode into the samples", flate_image(300, 300, 1, 8, "/DeviceGray", "/Decode [1 0]"),
      {"GrayImages:Average:150"}, {.width = 150, .height = 150, .lacks = {"/Decode"}});
  add("a colour-key /Mask stays with Subsample", flate_image(300, 300, 1, 8, "/DeviceGray", "/Mask [0 10]"),
      {"GrayImages:Subsample:150"}, {.width = 150, .height = 150, .has = {"/Mask [ 0 10 ]"}});
  // Left alone: data and dictionary as they were, the reason in the log.
  add("nothing to do", flate_image(40, 30, 3, 8, "/DeviceRGB", "/Name /Im0"), {},
      {.unchanged = true, .lacks = {"/Name"}});
  {
    ImageFile f = flate_image(40, 30, 5, 8, kDeviceN5);
    f.extra = {tint(5)};
    add("5-component DeviceN", f, {"ColorImages:ZIP"},
        {.unchanged = true, .log = "Image 5 0 R left unchanged: 5 colour components"});
  }
  {
    ImageFile f = flate_image(40, 30, 3, 8, kDeviceN3);
    f.extra = {tint(3)};
    add("a space without a transform to grey", f, {"ImagesToGray"},
        {.unchanged = true, .log = "left unchanged: no colour transform from its colour space"});
  }
  auto refiltered = [](const std::string& filter) {
    ImageFile f = flate_image(40, 30, 3, 8, "/DeviceRGB");
    f.entries = entries(40, 30, "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter " + filter);
    return f;
  };
  add("/Filter /Foo", refiltered("/Foo"), {"ColorImages:ZIP"},
      {.unchanged = true, .log = "left unchanged: unknown filter /Foo"});
  add("[/FlateDecode /Foo]", refiltered("[/FlateDecode /Foo]"), {"ColorImages:ZIP"},
      {.unchanged = true, .log = "left unchanged: unknown filter /Foo"});
  add("an abbreviated filter name", refiltered("/Fl"), {"ColorImages:ZIP"},
      {.unchanged = true, .log = "left unchanged: unknown filter /Fl"});
  {
    ImageFile f = jpeg_image(64, 48);
    f.entries = entries(64, 48, "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter [/DCTDecode /FlateDecode]");
    add("an image filter before a general one", f, {"ColorImages:ZIP"},
        {.unchanged = true, .log = "left unchanged: /FlateDecode after the image filter"});
    f = jpeg_image(64, 48);
    f.entries = entries(65, 48, "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode");
    add("a JPEG whose size disagrees with /Width", f, {"ColorImages:ZIP"},
        {.unchanged = true, .log = "left unchanged: the decoder reads 64 x 48, 3 components of 8 bits"});
    f = jpeg_image(64, 48);
    f.entries = entries(64, 48, "/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode");
    add("a JPEG whose components disagree with /ColorSpace", f, {"GrayImages:ZIP"},
        {.unchanged = true, .log = "left unchanged: the decoder reads 64 x 48, 3 components"});
  }
  add("a JBIG2 image before its decoder lands", refiltered("/JBIG2Decode"), {"ColorImages:ZIP"},
      {.unchanged = true, .log = "left unchanged: no /JBIG2Decode decoder"});
  add("a JPEG setting before its encoder lands", flate_image(40, 30, 3, 8, "/DeviceRGB"),
      {"ColorImages:JPEG"}, {.unchanged = true, .log = "left unchanged: no /DCTDecode encoder"});
  add("JPEG2000 under PDF14 falls back to JPEG", flate_image(40, 30, 3, 8, "/DeviceRGB"),
      {"ColorImages:JPEG2000", "PDF14"}, {.unchanged = true, .log = "left unchanged: no /DCTDecode encoder"});
  add("JBIG2 under PDF13 falls back to CCITT fax", flate_image(40, 30, 1, 1, "/DeviceGray"),
      {"BWImages:JBIG2", "PDF13"}, {.unchanged = true, .log = "left unchanged: no /CCITTFaxDecode encoder"});
  add("a colour-key /Mask with Average", flate_image(300, 300, 1, 8, "/DeviceGray", "/Mask [0 10]"),
      {"GrayImages:Average:150"}, {.unchanged = true, .log = "left unchanged: colour-key /Mask"});
  {
    ImageFile f = flate_image(40, 30, 3, 8, "/DeviceRGB", "/SMask 6 0 R");
    f.extra = {vtest::stream_object(
        "/Type /XObject /Subtype /Image /Width 40 /Height 30 /ColorSpace /DeviceGray "
        "/BitsPerComponent 8 /Matte [0 0 0]",
        std::string(1200, '\x80'))};
    add("an /SMask with /Matte when the components change", f, {"ImagesToGray"},
        {.unchanged = true, .log = "left unchanged: /SMask with /Matte"});
  }
  {
    ImageFile f = flate_image(40, 30, 1, 8, "/DeviceGray");
    f.entries = entries(40, 30, "/ColorSpace /DeviceGray /BitsPerComponent 3 /Filter /FlateDecode");
    add("3 bits per component", f, {"GrayImages:ZIP"},
        {.unchanged = true, .log = "left unchanged: 3 bits per component"});
  }
  add("ImagesToBW on Indexed", flate_image(40, 30, 1, 8, kIndexed), {"ImagesToBW"},
      {.unchanged = true, .log = "left unchanged: ImagesToBW on Indexed"});
  // Failures: the image stays, the pass goes on.
  {
    ImageFile f = flate_image(40, 30, 3, 8, "/DeviceRGB");
    for (size_t i = f.data.size() / 2; i < f.data.size() / 2 + 24; ++i)
      f.data[i] = char(0xFF);
    add("Flate damaged mid-image", f, {"ColorImages:ZIP"},
        {.unchanged = true, .log = " of 30 rows"});
    f = flate_image(40, 30, 3, 8, "/DeviceRGB");
    f.entries = "/Width (forty) /Height 30 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode";
    add("a /Width that is no number", f, {"ColorImages:ZIP"},
        {.unchanged = true, .listed = false, .log = "WARNING: 'Image 5 0 R left unchanged: TYPECHECK'"});
  }
  return v;
}

TEST(ImageOptimizer, SaveVarnelTable) {
  for (const char* tool : {"pdfimages", "qpdf", "cjpeg"})
    if (!vtest::require_tool(tool)) return;
  const std::string dir = vtest::temp_dir();
  int n = 0;
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const std::string in = dir + "/in" + std::to_string(++n) + ".pdf";
    const std::string out = dir + "/out" + std::to_string(n) + ".pdf";
    vtest::write_file(in, image_pdf(c.file));
    vtest::SaveResult r = vtest::save_varnel(in, out, c.items);
    ASSERT_EQ(r.code, 0) << r.log;
    // qpdf warns about data that it cannot decode (in the input too), nothing more.
    EXPECT_NE(vtest::run_command("qpdf --check " + vtest::shell_quote(out) + " >/dev/null 2>&1")
                  .exit_code,
              2);
    const Expect& e = c.expect;
    if (!e.listed) {
      EXPECT_NE(r.log.find(e.log), std::string::npos) << r.log;
      continue;
    }
    const WrittenImage before = written_image(in);
    const WrittenImage after = written_image(out);
    if (e.unchanged) {
      EXPECT_TRUE(after.raw == before.raw) << "the data changed";
      EXPECT_EQ(after.listed.width, before.listed.width);
      EXPECT_EQ(after.listed.bpc, before.listed.bpc);
    } else {
      EXPECT_FALSE(after.raw == before.raw) << "the data stayed";
    }
    EXPECT_LE(inked_difference(vtest::parse_pnm(vtest::render_page_ppm(in, 72)),
                               vtest::parse_pnm(vtest::render_page_ppm(out, 72))),
              e.max_difference);
    if (e.width) {
      EXPECT_EQ(after.listed.width, e.width);
    }
    if (e.height) {
      EXPECT_EQ(after.listed.height, e.height);
    }
    if (e.components) {
      EXPECT_EQ(after.listed.components, e.components);
    }
    if (e.bpc) {
      EXPECT_EQ(after.listed.bpc, e.bpc);
    }
    if (e.x_ppi) {
      EXPECT_EQ(after.listed.x_ppi, e.x_ppi);
    }
    for (const std::string& t : e.has)
      EXPECT_NE(after.dictionary.find(t), std::string::npos) << t << " in " << after.dictionary;
    for (const std::string& t : e.lacks)
      EXPECT_EQ(after.dictionary.find(t), std::string::npos) << t << " in " << after.dictionary;
    if (!e.log.empty()) {
      EXPECT_NE(r.log.find(e.log), std::string::npos) << r.log;
    }
    if (e.log.empty()) {
      EXPECT_EQ(r.log.find("left unchanged"), std::string::npos) << r.log;
    }
    if (!e.debug.empty()) {
      EXPECT_NE(r.debug.find(e.debug), std::string::npos);
    }
  }
}

// Drawn on one inch on page 1 (600 dpi) and on two inches on page 2 (300 dpi), the image is
// resampled once, for the larger draw: 100 dpi there is 200 pixels (the first draw alone would
// have made it 100 wide).
TEST(ImageOptimizer, ImageOnTwoPagesIsOptimisedOnceForItsLargerDraw) {
  if (!vtest::require_tool("pdfimages")) return;
  const std::string dir = vtest::temp_dir();
  ImageFile f = flate_image(600, 600, 1, 8, "/DeviceGray");
  f.second_matrix = "144 0 0 144 100 100";
  vtest::write_file(dir + "/in.pdf", image_pdf(f));
  vtest::SaveResult r =
      vtest::save_varnel(dir + "/in.pdf", dir + "/out.pdf", {"GrayImages:Average:100"});
  ASSERT_EQ(r.code, 0);
  std::vector<vtest::ListedImage> list = vtest::pdfimages_list(dir + "/out.pdf");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].object, list[1].object);
  EXPECT_EQ(list[0].width, 200);
  EXPECT_EQ(list[1].x_ppi, 100);
  size_t traces = 0;
  for (size_t at = 0; (at = r.debug.find("---> Resampling", at)) != std::string::npos; ++at)
    ++traces;
  EXPECT_EQ(traces, 1u);
}

} // namespace

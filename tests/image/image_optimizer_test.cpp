// The image optimiser through SaveVarnel on files made here, judged by what pdfimages lists of
// the output and what qpdf shows of the image: depth, colour and codec rules, resampling at the
// resolution of the draw (also rotated and skewed), the images it must leave alone (with the
// reason in the log, data and dictionary as they were), images whose data fail part way, and
// one image drawn on two pages, optimised once for its larger draw.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/options.h"
#include "ccitt_fixture.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/open_document.h"
#include "core/value_access.h"
#include "image/image_optimizer.h"
#include "image_fixture.h"
#include "support/image_support.h"
#include "support/support.h"

using namespace imagetest;
using namespace varnel;

namespace {

// Samples that change along both axes, at any depth.
std::string pattern(int w, int h, int components, int bits) {
  return packed_samples(w, h, components, bits, [&](int x, int y, int c) {
    // The product is taken before the shift. At 16 bits the factor 257 spreads 0..255 over
    // 0..65535; below 8 bits the shift keeps the top bits, so a sample of 200 becomes 12 at 4 bits
    // and 1 at 1 bit.
    return smooth_sample(x, y, c, w, h) * (bits == 16 ? 257 : 1) >> (bits < 8 ? 8 - bits : 0);
  });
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
  // Three 8-bit components fill whole bytes, so the packed rows carry no padding and serve as
  // pixmap samples as they are.
  vtest::Pixmap p{w, h, 3, pattern(w, h, 3, 8)};
  ImageFile f;
  f.entries =
      entries(w, h, "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode " + more);
  f.data = vtest::cjpeg(vtest::pnm_text(p), "-quality 90");
  return f;
}

// The highest index is 3, so the table holds four RGB entries of three bytes each.
const std::string kIndexed = "[/Indexed /DeviceRGB 3 <FF000000FF000000FFFFFF00>]";
// Both DeviceN spaces name object 6 as their tint function. A case that uses one must put tint()
// first in its extras and must have no second page, which would take that number.
const std::string kDeviceN5 = "[/DeviceN [/A /B /C /D /E] /DeviceCMYK 6 0 R]";
const std::string kDeviceN3 = "[/DeviceN [/A /B /C] /DeviceGray 6 0 R]";
// The stream of a PostScript calculator function that keeps the first input and drops the others.
// With 5 inputs, four pops leave /A and three dups make the four CMYK outputs of it; with 3
// inputs, two pops leave /A as the single grey output.
std::string tint(int inputs) {
  std::string pops;
  for (int i = 1; i < inputs; ++i)
    pops += "pop ";
  return vtest::stream_object("/FunctionType 4 /Domain [" +
                                  std::string(inputs == 5 ? "0 1 0 1 0 1 0 1 0 1" : "0 1 0 1 0 1") +
                                  "] /Range [" + (inputs == 5 ? "0 1 0 1 0 1 0 1" : "0 1") + "]",
                              "{" + pops + (inputs == 5 ? "dup dup dup" : "") + "}");
}

// The mean absolute difference of two renders of one page over the pixels that either draws
// (not white), grey compared with the mean of RGB.
double inked_difference(const vtest::Pixmap& a, const vtest::Pixmap& b) {
  // Renders that differ in shape, or are empty, get a value above every max_difference, so the
  // case fails instead of comparing unrelated pixels.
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
    // Only pixels that are white in both renders are skipped. An image of 72 x 72 pixels covers
    // 5,184 of the page's 90,000, so a mean over the whole page would shrink a real difference
    // about 17 times.
    if (ga == 255.0 * k && gb == 255.0 * k) continue;
    ++inked;
    sum += std::fabs(ga - gb) / double(k);
  }
  // Two blank pages count as equal; the test also keeps the division from running on zero pixels.
  return inked ? sum / double(inked) : 0;
}

// What judge() checks for one case. The defaults describe an image that was rewritten, is listed
// by pdfimages and looks nearly the same when rendered, so a case names only what departs from
// that or what it wants checked besides.
struct Expect {
  // When false, the raw data must differ from the input's, so a case cannot pass on an image that
  // was silently kept.
  bool unchanged = false; // raw data as stored in the input
  bool listed = true;     // pdfimages lists the image
  // A zero here or in x_ppi leaves that field unchecked.
  int width = 0, height = 0, components = 0, bpc = 0;
  int x_ppi = 0;
  double max_difference = 4; // of the output's render from the input's (inked_difference)
  std::vector<std::string> has = {}, lacks = {}; // texts of the written dictionary
  // An empty log text is a check too: the log must then not say that an image was left unchanged.
  // An empty debug text checks nothing.
  std::string log = {}, debug = {};              // texts of the log and the debug output
};

// One row of the table: the file to build, the settings handed to save_varnel, and what the output
// must show. The name starts each fault that judge() reports, since the faults of all cases end up
// in one list.
struct Case {
  std::string name;
  ImageFile file;
  std::vector<std::string> items;
  Expect expect;
};

std::vector<Case> cases() {
  std::vector<Case> v;
  // The file is taken by value, so a block below can add a case, change its ImageFile and add the
  // next one without touching the first.
  auto add = [&](std::string name, ImageFile f, std::vector<std::string> items, Expect e) {
    v.push_back(Case{std::move(name), std::move(f), std::move(items), std::move(e)});
  };
  // Depth and codec rules.
  add("16-bit RGB under PDF14 goes to 8 bits, stored raw", flate_image(40, 30, 3, 16, "/DeviceRGB"),
      {"PDF14"},
      {.width = 40,
       .height = 30,
       .components = 3,
       .bpc = 8,
       .has = {"/BitsPerComponent 8"},
       .lacks = {"/Filter"}});
  add("16-bit RGB under PDF14 with ZIPstreams is compressed",
      flate_image(40, 30, 3, 16, "/DeviceRGB"), {"PDF14", "ZIPstreams"},
      {.width = 40, .height = 30, .components = 3, .bpc = 8, .has = {"/Filter /FlateDecode"}});
  // DCT data in a PDF carry 8-bit samples, so the JPEG setting cannot apply to 4-bit grey and a
  // lossless codec takes its place.
  add("4-bit grey with GrayImages:JPEG is written with Flate",
      flate_image(40, 30, 1, 4, "/DeviceGray"), {"GrayImages:JPEG"},
      {.width = 40, .height = 30, .components = 1, .bpc = 4, .has = {"/Filter /FlateDecode"}});
  // Indexed samples are positions in a colour table. A lossy codec that turned index 1 into 2
  // would give another colour altogether, not a slightly different one.
  add("Indexed with ColorImages:JPEG:50 is written with Flate", flate_image(40, 30, 1, 8, kIndexed),
      {"ColorImages:JPEG:50"},
      {.width = 40,
       .height = 30,
       .components = 1,
       .bpc = 8,
       .has = {"/Indexed", "/Filter /FlateDecode"},
       .debug = "JPEG vs. Indexed\n"});
  add("JPEG image through ZIP", jpeg_image(64, 48), {"ColorImages:ZIP"},
      {.width = 64,
       .height = 48,
       .components = 3,
       .bpc = 8,
       .has = {"/Filter /FlateDecode", "/DeviceRGB"}});
  // The empty array must be accepted as no parameters, and it has to go together with the filter
  // it belonged to.
  add("JPEG image with an empty /DecodeParms array", jpeg_image(64, 48, "/DecodeParms []"),
      {"ColorImages:ZIP"},
      {.width = 64, .height = 48, .has = {"/Filter /FlateDecode"}, .lacks = {"/DecodeParms"}});
  // The render loses its colours, hence an allowance of 30 instead of the default 4. /ColorSpace
  // must still be there, but no longer name /DeviceRGB.
  add("ImagesToGray on RGB names the grey target space", flate_image(40, 30, 3, 8, "/DeviceRGB"),
      {"ImagesToGray", "GrayImages:ZIP"},
      {.width = 40,
       .height = 30,
       .components = 1,
       .bpc = 8,
       .max_difference = 30,
       .has = {"/ColorSpace"},
       .lacks = {"/DeviceRGB"}});
  // A mid-grey sample moves by about half the range when it becomes black or white, hence the
  // allowance of 128.
  add("ImagesToBW on RGB gives a 1-bit image", flate_image(40, 30, 3, 8, "/DeviceRGB"),
      {"ImagesToBW"},
      {.width = 40,
       .height = 30,
       .components = 1,
       .bpc = 1,
       .max_difference = 128,
       .has = {"/BitsPerComponent 1"}});
  // Resampling where the image is drawn: 300 x 300 pixels on one inch.
  add("limit 301 leaves a 300 dpi image", flate_image(300, 300, 3, 8, "/DeviceRGB"),
      {"ColorImages:Average:150:301"}, {.unchanged = true, .width = 300, .height = 300});
  // The default matrix draws 300 pixels on 72 units, which is one inch, so 150 dpi leaves 150
  // pixels each way.
  add("Average:150 halves a 300 dpi image", flate_image(300, 300, 3, 8, "/DeviceRGB"),
      {"ColorImages:Average:150"},
      {.width = 150,
       .height = 150,
       .components = 3,
       .bpc = 8,
       .x_ppi = 150,
       .debug = " ---> Resampling to 150 x 150, 150 dpi\n"});
  {
    ImageFile f = flate_image(300, 300, 3, 8, "/DeviceRGB");
    // A quarter turn: both sides of the image are still 72 units long, though the matrix has zeros
    // where an upright draw has its scales. Taking the resolution from those two entries alone
    // would find no size.
    f.matrix = "0 72 -72 0 200 100";
    add("Average:150 halves a rotated 300 dpi image", f, {"ColorImages:Average:150"},
        {.width = 150, .height = 150, .x_ppi = 150});
    // The skew lengthens the second side to about 80.5 units but leaves the area at 72 x 72. The
    // expected 150 x 150 goes with the area; the length of that side alone would ask for about 168
    // rows.
    f.matrix = "72 0 36 72 100 100";
    add("Bicubic:150 halves a skewed 300 dpi image", f, {"ColorImages:Bicubic:150"},
        {.width = 150, .height = 150, .x_ppi = 150});
  }
  // From 300 to 100 dpi one pixel in three is kept each way. The mask's samples are picked and not
  // recalculated, so /Decode still applies and must stay. The texts looked for have the spaces
  // that qpdf puts inside brackets.
  add("Subsample of a 1-bit mask",
      [] {
        ImageFile f;
        f.entries = entries(300, 300, "/ImageMask true /BitsPerComponent 1 /Decode [1 0]");
        // No /Filter is named, so the packed rows go in as they are: 300 bits padded to 38 bytes a
        // row.
        f.data = pattern(300, 300, 1, 1);
        return f;
      }(),
      {"BWImages:Subsample:100", "BWImages:ZIP"},
      {.width = 100, .height = 100, .bpc = 1, .has = {"/ImageMask true", "/Decode [ 1 0 ]"}});
  // The mean of two indices may name an unrelated colour, so Average has to pick samples here. The
  // table needs 16 entries x 3 bytes x 2 hex digits = 96 characters.
  add("Indexed resampled by picking its 4-bit samples",
      flate_image(300, 300, 1, 4, "[/Indexed /DeviceRGB 15 <" + std::string(96, 'A') + ">]"),
      {"ColorImages:Average:150"}, {.width = 150, .height = 150, .bpc = 4, .has = {"/Indexed"}});
  // /Decode [1 0] inverts the image. Once the averaged samples hold the inverted values, the entry
  // must go, or they would be inverted twice; the render comparison would show either mistake.
  add("Average folds /Decode into the samples",
      flate_image(300, 300, 1, 8, "/DeviceGray", "/Decode [1 0]"), {"GrayImages:Average:150"},
      {.width = 150, .height = 150, .lacks = {"/Decode"}});
  // Subsample copies whole samples, so the range 0 to 10 still picks out the same values. Average
  // would mix masked and visible ones, which is why the same mask stops it in a later case.
  add("a colour-key /Mask stays with Subsample",
      flate_image(300, 300, 1, 8, "/DeviceGray", "/Mask [0 10]"), {"GrayImages:Subsample:150"},
      {.width = 150, .height = 150, .has = {"/Mask [ 0 10 ]"}});
  {
    // The colour space is object 6, the first extra. The debug text shows that the reference was
    // followed before the codec was chosen.
    ImageFile f = flate_image(40, 30, 1, 8, "6 0 R");
    f.extra = {kIndexed};
    add("Indexed through a reference with ColorImages:JPEG", f, {"ColorImages:JPEG"},
        {.width = 40, .bpc = 8, .has = {"/Filter /FlateDecode"}, .debug = "JPEG vs. Indexed\n"});
  }
  // CCITT fax codes only black and white pixels, so 8-bit grey needs another codec.
  add("GrayImages:CCITTFax on 8-bit grey is written with Flate",
      flate_image(40, 30, 1, 8, "/DeviceGray"), {"GrayImages:CCITTFax"},
      {.width = 40, .bpc = 8, .has = {"/Filter /FlateDecode"}});
  // Unlike the grey case above, the array must survive here: it maps the samples to L* from 0 to
  // 100 and to a* and b* from -100 to 100.
  add("Lab averaged keeps its /Decode",
      flate_image(300, 300, 3, 8, "[/Lab << /WhitePoint [0.9505 1 1.089] >>]",
                  "/Decode [0 100 -100 100 -100 100]"),
      {"ColorImages:Average:150"}, {.width = 150, .has = {"/Decode [ 0 100 -100 100 -100 100 ]"}});
  add("Average without a resolution", flate_image(300, 300, 1, 8, "/DeviceGray"),
      {"GrayImages:Average"}, {.unchanged = true, .width = 300});
  {
    ImageFile f = flate_image(300, 300, 1, 8, "/DeviceGray");
    // One side is a millionth of a unit, which would put the resolution at about 21,600,000,000
    // dpi. Resampling must be skipped while the ZIP setting still applies. An allowance of 255
    // accepts any pair of renders of equal shape.
    f.matrix = "0.000001 0 0 0.000001 100 100";
    add("a draw of no size is not resampled", f, {"GrayImages:Average:150", "GrayImages:ZIP"},
        {.width = 300, .max_difference = 255});
  }
  // At 300 dpi, 300 pixels brought down to 1 dpi make exactly one; a result of zero would leave no
  // image to write.
  add("Average:1 leaves one pixel at least", flate_image(300, 300, 1, 8, "/DeviceGray"),
      {"GrayImages:Average:1"}, {.width = 1, .height = 1, .max_difference = 255});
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
  // Only the dictionary changes: the data stay Flate-compressed RGB whatever filter is named. The
  // unknown names must therefore be refused by name, and under /JBIG2Decode the decoder meets
  // bytes that are no JBIG2 segments.
  auto refiltered = [](const std::string& filter) {
    ImageFile f = flate_image(40, 30, 3, 8, "/DeviceRGB");
    f.entries = entries(40, 30, "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter " + filter);
    return f;
  };
  add("/Filter /Foo", refiltered("/Foo"), {"ColorImages:ZIP"},
      {.unchanged = true, .log = "left unchanged: unknown filter /Foo"});
  add("[/FlateDecode /Foo]", refiltered("[/FlateDecode /Foo]"), {"ColorImages:ZIP"},
      {.unchanged = true, .log = "left unchanged: unknown filter /Foo"});
  // /Fl is an abbreviation for inline images, so in an image XObject it counts as an unknown name.
  add("an abbreviated filter name", refiltered("/Fl"), {"ColorImages:ZIP"},
      {.unchanged = true, .log = "left unchanged: unknown filter /Fl"});
  {
    ImageFile f = jpeg_image(64, 48);
    f.entries = entries(
        64, 48, "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter [/DCTDecode /FlateDecode]");
    add("an image filter before a general one", f, {"ColorImages:ZIP"},
        {.unchanged = true, .log = "left unchanged: /FlateDecode after the image filter"});
    f = jpeg_image(64, 48);
    // The JPEG is still 64 pixels wide while the dictionary says 65. The sizes must agree before
    // any row is used, as the row length follows from them.
    f.entries = entries(65, 48, "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode");
    add("a JPEG whose size disagrees with /Width", f, {"ColorImages:ZIP"},
        {.unchanged = true,
         .log = "left unchanged: the decoder reads 64 x 48, 3 components of 8 bits"});
    f = jpeg_image(64, 48);
    f.entries = entries(64, 48, "/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode");
    add("a JPEG whose components disagree with /ColorSpace", f, {"GrayImages:ZIP"},
        {.unchanged = true, .log = "left unchanged: the decoder reads 64 x 48, 3 components"});
  }
  add("a JBIG2 image whose data are no segments", refiltered("/JBIG2Decode"), {"ColorImages:ZIP"},
      {.unchanged = true, .log = "left unchanged: IOERROR"});
  add("a JPEG setting writes DCT data", flate_image(40, 30, 3, 8, "/DeviceRGB"),
      {"ColorImages:JPEG"},
      {.width = 40, .height = 30, .components = 3, .bpc = 8, .has = {"/Filter /DCTDecode"}});
  // JPXDecode came with PDF 1.5, so a 1.4 file cannot hold JPEG 2000 data.
  add("JPEG2000 under PDF14 falls back to JPEG", flate_image(40, 30, 3, 8, "/DeviceRGB"),
      {"ColorImages:JPEG2000", "PDF14"},
      {.width = 40, .height = 30, .components = 3, .bpc = 8, .has = {"/Filter /DCTDecode"}});
  // JBIG2Decode came with PDF 1.4, so a 1.3 file needs the older bilevel codec. A /K of -1 stands
  // for Group 4.
  add("JBIG2 under PDF13 falls back to CCITT fax", flate_image(40, 30, 1, 1, "/DeviceGray"),
      {"BWImages:JBIG2", "PDF13"},
      {.width = 40,
       .bpc = 1,
       .has = {"/Filter /CCITTFaxDecode", "/DecodeParms << /Columns 40 /K -1 >>"}});
  {
    ImageFile f;
    f.entries = entries(300, 300, "/ImageMask true /BitsPerComponent 1 /Filter /FlateDecode");
    f.data = vtest::flate_bytes(pattern(300, 300, 1, 1));
    // The mask is 1-bit already, so ImagesToBW has nothing to convert, and it must not cost the
    // image its /ImageMask entry.
    add("an image mask with ImagesToBW and BWImages:CCITTFax is coded with Group 4", f,
        {"ImagesToBW", "BWImages:CCITTFax"},
        {.width = 300,
         .bpc = 1,
         .has = {"/ImageMask true", "/Filter /CCITTFaxDecode",
                 "/DecodeParms << /Columns 300 /K -1 >>"}});
    f.entries = entries(300, 200,
                        "/ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode "
                        "/DecodeParms << /K -1 /Columns 300 /Rows 200 >>");
    f.data =
        ccitttest::libtiff_strip(ccitttest::pattern(ccitttest::Pattern::kChecker, 300, 200), "-g4");
    // The old /DecodeParms describe fax data; left beside /FlateDecode they would be read as
    // parameters of the wrong filter.
    add("a Group 4 image through ZIP", f, {"BWImages:ZIP"},
        {.width = 300, .bpc = 1, .has = {"/Filter /FlateDecode"}, .lacks = {"/DecodeParms"}});
    // Cells of 25 pixels (6 pixels of a 72 dpi render) drawn at 300 dpi, halved by Subsample.
    vtest::PackedBitmap cells = vtest::make_bitmap(300, 200);
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 300; ++x)
        if ((x / 25 + y / 25) & 1) cells.set(x, y);
    f.data = ccitttest::libtiff_strip(cells, "-g4");
    // The 200 rows need 48 units to be drawn at 300 dpi as the 300 columns are on 72. The
    // dictionary is the one set for the case before, as the size and the coding are the same.
    f.matrix = "72 0 0 48 100 100";
    // Halving a 25-pixel cell gives 12.5 pixels, so some cells come out one pixel wider than
    // others.
    add("a Group 4 image subsampled and coded with Group 4 again", f,
        {"BWImages:CCITTFax", "BWImages:Subsample:150"},
        {.width = 150,
         .height = 100,
         .bpc = 1,
         // Cell edges move by up to a quarter of a render pixel: their grey levels differ.
         .max_difference = 20,
         .has = {"/Filter /CCITTFaxDecode", "/DecodeParms << /Columns 150 /K -1 >>"}});
  }
  add("a colour-key /Mask with Average", flate_image(300, 300, 1, 8, "/DeviceGray", "/Mask [0 10]"),
      {"GrayImages:Average:150"}, {.unchanged = true, .log = "left unchanged: colour-key /Mask"});
  {
    ImageFile f = flate_image(40, 30, 3, 8, "/DeviceRGB", "/SMask 6 0 R");
    // /Matte has one value for each component of the image it belongs to, here three. Turning that
    // image to grey would leave it with one component and the entry no longer fitting. The data
    // are 40 x 30 = 1,200 bytes.
    f.extra = {vtest::stream_object(
        "/Type /XObject /Subtype /Image /Width 40 /Height 30 /ColorSpace /DeviceGray "
        "/BitsPerComponent 8 /Matte [0 0 0]",
        std::string(1200, '\x80'))};
    add("an /SMask with /Matte when the components change", f, {"ImagesToGray"},
        {.unchanged = true, .log = "left unchanged: /SMask with /Matte"});
  }
  {
    ImageFile f = flate_image(40, 30, 1, 8, "/DeviceGray");
    // The data remain 8-bit samples; the depth alone is out of the permitted 1, 2, 4, 8 and 16.
    f.entries = entries(40, 30, "/ColorSpace /DeviceGray /BitsPerComponent 3 /Filter /FlateDecode");
    add("3 bits per component", f, {"GrayImages:ZIP"},
        {.unchanged = true, .log = "left unchanged: 3 bits per component"});
  }
  {
    // One row takes 30,000,000 x 3 x 2 = 180,000,000 bytes, which is below 256 MiB (268,435,456),
    // but two such rows are above it. The refusal must come from the buffers taken together.
    ImageFile f;
    f.entries = "/Width 30000000 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 16 "
                "/Filter /FlateDecode";
    f.data = vtest::flate_bytes(std::string(100, '\0'));
    add("row buffers over 256 MiB", f, {"ColorImages:ZIP"},
        {.unchanged = true, .log = " bytes of row buffers"});
  }
  add("ImagesToBW on Indexed", flate_image(40, 30, 1, 8, kIndexed), {"ImagesToBW"},
      {.unchanged = true, .log = "left unchanged: ImagesToBW on Indexed"});
  // Failures: the image stays, the pass goes on.
  {
    ImageFile f = flate_image(40, 30, 3, 8, "/DeviceRGB");
    // The damage starts half way, so the decoder can get some rows out before it fails. The image
    // has to stay whole all the same, not end up with the rows read so far.
    for (size_t i = f.data.size() / 2; i < f.data.size() / 2 + 24; ++i)
      f.data[i] = char(0xFF);
    add("Flate damaged mid-image", f, {"ColorImages:ZIP"},
        {.unchanged = true, .log = " of 30 rows"});
    f = flate_image(300, 300, 1, 8, "/DeviceGray", "/Decode [/Zero 1]");
    // pdfimages does not list an image with such an entry, so this case is judged by the return
    // code, qpdf's check and the log alone.
    add("a /Decode entry that is no number", f, {"GrayImages:Average:150"},
        {.unchanged = true,
         .listed = false,
         .log = "WARNING: 'Image 5 0 R left unchanged: TYPECHECK'"});
    f = flate_image(40, 30, 3, 8, "/DeviceRGB");
    f.entries =
        "/Width (forty) /Height 30 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode";
    add("a /Width that is no number", f, {"ColorImages:ZIP"},
        {.unchanged = true,
         .listed = false,
         .log = "WARNING: 'Image 5 0 R left unchanged: TYPECHECK'"});
  }
  return v;
}

// What the case's output shows against its expectations: a text per fault, none when it
// passes. Runs the outside tools only, so several cases are judged at once.
std::vector<std::string> judge(const Case& c, const std::string& in, const std::string& out,
                               const vtest::SaveResult& r) {
  std::vector<std::string> faults;
  auto fault = [&](const std::string& what) { faults.push_back(c.name + ": " + what); };
  const Expect& e = c.expect;
  // qpdf warns about data that it cannot decode (in the input too), nothing more.
  if (vtest::run_command("qpdf --check " + vtest::shell_quote(out) + " >/dev/null 2>&1")
          .exit_code == 2)
    fault("qpdf --check fails");
  if (!e.log.empty() && r.log.find(e.log) == std::string::npos)
    fault("log lacks \"" + e.log + "\": " + r.log);
  // This also covers the unchanged cases that name no log text: an image that no setting applies
  // to is kept without a message.
  if (e.log.empty() && r.log.find("left unchanged") != std::string::npos) fault("log: " + r.log);
  if (!e.debug.empty() && r.debug.find(e.debug) == std::string::npos)
    fault("debug output lacks \"" + e.debug + "\"");
  // Without a listed image there is no object number to look up, and written_image would add a
  // failure of its own.
  if (!e.listed) return faults;
  const WrittenImage before = written_image(in);
  const WrittenImage after = written_image(out);
  if (e.unchanged && (after.raw != before.raw || after.listed.width != before.listed.width ||
                      after.listed.bpc != before.listed.bpc))
    fault("the image changed");
  // The fields may match without any work done: the Indexed case expects 40 x 30 at 8 bits with
  // Flate, which its input has already.
  if (!e.unchanged && after.raw == before.raw) fault("the data stayed");
  // At 72 dpi one unit is one pixel, so the 300 x 300 page renders to 300 x 300 pixels. Only the
  // look is compared here, whatever the image's new size or codec.
  const double d = inked_difference(vtest::parse_pnm(vtest::render_page_ppm(in, 72)),
                                    vtest::parse_pnm(vtest::render_page_ppm(out, 72)));
  if (d > e.max_difference) fault("renders " + std::to_string(d) + " apart");
  auto field = [&](const char* what, int got, int want) {
    if (want && got != want)
      fault(std::string(what) + " " + std::to_string(got) + ", not " + std::to_string(want));
  };
  field("width", after.listed.width, e.width);
  field("height", after.listed.height, e.height);
  field("components", after.listed.components, e.components);
  field("bits", after.listed.bpc, e.bpc);
  field("x-ppi", after.listed.x_ppi, e.x_ppi);
  for (const std::string& t : e.has)
    if (after.dictionary.find(t) == std::string::npos) fault("no " + t + " in " + after.dictionary);
  for (const std::string& t : e.lacks)
    if (after.dictionary.find(t) != std::string::npos) fault(t + " in " + after.dictionary);
  return faults;
}

TEST(ImageOptimizer, SaveVarnelTable) {
  for (const char* tool : {"pdfimages", "qpdf", "cjpeg", "pdftoppm"})
    if (!vtest::require_tool(tool)) return;
  const std::string dir = vtest::temp_dir();
  const std::vector<Case> table = cases();
  std::vector<vtest::SaveResult> results;
  // The library runs on one thread; the outside tools judge in parallel afterwards.
  for (size_t i = 0; i < table.size(); ++i) {
    const std::string n = std::to_string(i);
    // Each case keeps its own pair of files under its index, because they are all judged after the
    // last save.
    vtest::write_file(dir + "/in" + n + ".pdf", image_pdf(table[i].file));
    results.push_back(
        vtest::save_varnel(dir + "/in" + n + ".pdf", dir + "/out" + n + ".pdf", table[i].items));
    // A failed save ends the test here, before any thread is started that would have to be joined.
    ASSERT_EQ(results.back().code, 0) << table[i].name << "\n" << results.back().log;
  }
  // The counter hands each index to exactly one thread. The table and the results are only read
  // from here on, so the list of faults is all that needs the lock.
  std::atomic<size_t> next{0};
  std::mutex mu;
  std::vector<std::string> faults;
  std::vector<std::thread> pool;
  for (int t = 0; t < 6; ++t)
    pool.emplace_back([&] {
      for (size_t i; (i = next++) < table.size();) {
        const std::string n = std::to_string(i);
        std::vector<std::string> f =
            judge(table[i], dir + "/in" + n + ".pdf", dir + "/out" + n + ".pdf", results[i]);
        // The lock is taken after judge() returns, so the slow outside tools run side by side and
        // only the appending waits.
        std::lock_guard<std::mutex> lock(mu);
        faults.insert(faults.end(), f.begin(), f.end());
      }
    });
  for (auto& t : pool)
    t.join();
  // The threads are joined by now, so the list is complete and can be read without the lock.
  for (const std::string& f : faults)
    ADD_FAILURE() << f;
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
  // pdfimages lists a line for each draw, so one image on two pages gives two lines. The same
  // object number in both shows that it was not split into one copy for each page.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].object, list[1].object);
  EXPECT_EQ(list[0].width, 200);
  EXPECT_EQ(list[1].x_ppi, 100);
  // The final size alone would not tell whether the image was resampled twice, so the traces are
  // counted. Stepping one character past each match lets the search find the next.
  size_t traces = 0;
  for (size_t at = 0; (at = r.debug.find("---> Resampling", at)) != std::string::npos; ++at)
    ++traces;
  EXPECT_EQ(traces, 1u);
}

} // namespace

namespace {

// The log callback below captures nothing, so it reaches its text through this global. Each case
// clears it before the image is optimised.
std::string g_log_text;

// The settings' fallbacks under the conformance targets (the writers clear the targets, the
// checker's page pass keeps them): JPEG 2000 becomes JPEG under PDF/A-1, JBIG2 becomes CCITT
// fax under PDF/X-3.
TEST(ImageOptimizer, CodecFallbacksUnderConformanceTargets) {
  const std::string dir = vtest::temp_dir();
  struct {
    const char* name;
    ImageFile file;
    // Runs after the targets have been cleared; set earlier, a case's own target would be lost.
    void (*setup)(PDFDOC&);
    BUILTIN_NAME filter; // of the data written
  } cases[] = {
      {"JPEG2000 under PDF/A-1", flate_image(40, 30, 3, 8, "/DeviceRGB"),
       [](PDFDOC& d) {
         d.targets.pdfa1 = 1;
         d.options.color_images.compression = kCompressionJPEG2000;
       },
       N_DCTDecode},
      {"JPEG2000 without a target", flate_image(40, 30, 3, 8, "/DeviceRGB"),
       [](PDFDOC& d) { d.options.color_images.compression = kCompressionJPEG2000; }, N_JPXDecode},
      {"JBIG2 under PDF/X-3", flate_image(40, 30, 1, 1, "/DeviceGray"),
       [](PDFDOC& d) {
         d.targets.pdfx1a_or_x3 = 1;
         d.options.bw_images.compression = kCompressionJBIG2;
       },
       N_CCITTFaxDecode},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vtest::write_file(dir + "/in.pdf", image_pdf(c.file));
    std::unique_ptr<PDFDOC, DocumentDeleter> doc(
        open_document_file((dir + "/in.pdf").c_str(), "", 0));
    ASSERT_TRUE(doc);
    doc->targets = TARGETFLAGS{}; // as the writers run: no target (opening sets PDF/A-1)
    c.setup(*doc);
    g_log_text.clear();
    doc->log.callback = [](const char* text) { g_log_text += text; };
    // Object 5 is the image in every file that image_pdf makes.
    Value image = Value::adopt(ref_value(5, 0, doc.get()));
    optimize_image_at(*doc, image, 1.0 / (72 * 72));
    EXPECT_EQ(g_log_text.find("left unchanged"), std::string::npos) << g_log_text;
    // The inputs are all Flate-compressed and no case expects that filter, so an image left as it
    // was cannot pass.
    EXPECT_EQ(name_id(dict_get(image, N_Filter)), c.filter);
  }
}

} // namespace

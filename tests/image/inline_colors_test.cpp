// Inline images in a whole-document colour conversion: the new head and rows (grey against
// transicc, unpacking, Decode, DCT data decoded), what stays as written (masks, grey, CMYK
// without a profile, hostile heads, data that fails), CMYK pass-through and Indexed palettes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "core/dict.h"
#include "core/document.h"
#include "core/names.h"
#include "support/colour_walk_fixture.h"
#include "support/image_support.h"
#include "support/support.h"

using namespace varnel;
using namespace colourtest;

namespace {

std::string head(const char* cs, int w, int h) {
  return "BI/W " + std::to_string(w) + "/H " + std::to_string(h) + "/CS/" + cs + "/BPC 8 ID ";
}

std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values)
    s += char(v);
  return s;
}

// Ten RGB pixels a row, two rows: primaries, mixes and greys.
std::string rgb_pixels() {
  const int px[20][3] = {{255, 0, 0},     {0, 255, 0},   {0, 0, 255},    {255, 255, 0},
                         {0, 255, 255},   {255, 0, 255}, {0, 0, 0},      {255, 255, 255},
                         {128, 128, 128}, {64, 32, 16},  {200, 100, 50}, {10, 20, 30},
                         {30, 200, 90},   {90, 30, 200}, {250, 250, 5},  {1, 2, 3},
                         {120, 60, 240},  {17, 34, 51},  {240, 15, 15},  {100, 100, 100}};
  std::string s;
  for (const auto& p : px)
    s += bytes({p[0], p[1], p[2]});
  return s;
}

class InlineColors : public WalkDoc {
public:
  // Runs the walk over one page whose content is the text (resources as given) and returns the
  // content afterwards.
  std::string convert(const std::string& text, Target target,
                      const std::string& resources = "<< >>") {
    const int32_t c = content(text);
    page_num =
        make_pages({"<< /Contents /@" + std::to_string(c) + " /Resources " + resources + " >>"})[0];
    walk(target);
    return data(c);
  }
  // The same on a fresh document.
  std::string convert_anew(const std::string& text, Target target,
                           const std::string& resources = "<< >>") {
    TearDown();
    SetUp();
    return convert(text, target, resources);
  }
  // The page's resources as text.
  std::string resources() { return text_of(dict_get(object(page_num), N_Resources)); }
  int32_t page_num = 0;
};

TEST_F(InlineColors, RgbBecomesGreyWithinOneOfTransicc) {
  if (!vtest::require_tool("transicc")) return;
  const std::string data = rgb_pixels();
  const std::string out = convert("q BI /W 10 /H 2 /CS /RGB /BPC 8 ID " + data + " EI Q", kGray);
  const std::string h = head("G", 10, 2);
  ASSERT_EQ(out.substr(0, 2 + h.size()), "q " + h) << out.substr(0, 40);
  EXPECT_EQ(out.substr(2 + h.size() + 20), " EI Q");
  const std::string grey = out.substr(2 + h.size(), 20);
  std::vector<std::vector<double>> rows;
  for (size_t i = 0; i < data.size(); i += 3)
    rows.push_back(
        {double(uint8_t(data[i])), double(uint8_t(data[i + 1])), double(uint8_t(data[i + 2]))});
  const auto theirs = vtest::run_transicc("-t1 -i'*sRGB' -o'*Gray22' -b", rows);
  ASSERT_EQ(theirs.size(), 20u);
  // Within one level; near black, where the 16-bit transform's steep gamma 2.2 curve costs a
  // few levels, within one unit of lightness.
  auto lightness = [](double g) {
    const double y = std::pow(g / 255, 2.2);
    return y > 0.008856 ? 116 * std::cbrt(y) - 16 : 903.3 * y;
  };
  for (size_t i = 0; i < 20; ++i) {
    const double ours = uint8_t(grey[i]);
    if (theirs[i][0] >= 32)
      EXPECT_LE(std::fabs(ours - theirs[i][0]), 1.0) << "pixel " << i;
    else
      EXPECT_LE(std::fabs(lightness(ours) - lightness(theirs[i][0])), 1.0) << "pixel " << i;
  }
  // A converted inline image counts as converted colour: the grey is tied to the calibrated
  // space of the resources.
  EXPECT_NE(resources().find("DefaultGray"), std::string::npos) << resources();
}

// Each case: the content before, the target, and how its result is checked: the content after
// exactly, or the grey rows equal to those of a plain 8-bit RGB image of the same colours.
struct Case {
  const char* name;
  WalkDoc::Target target;
  std::string in;
  std::string out;       // exact content after; empty: equals the same-colour reference
  std::string reference; // an 8-bit image whose conversion gives the same rows
  const char* resources;
};

const std::string kRgb8 = bytes({255, 0, 0, 0,   255, 0, 0, 0,   255, 255, 255, 255,
                                 0,   0, 0, 255, 255, 0, 0, 255, 255, 255, 0,   255});

std::vector<Case> cases() {
  std::vector<Case> c;
  // 1-bit RGB: the 8 pixels r, g, b, white, black, yellow, cyan, magenta (24 bits).
  c.push_back({"OneBitRgbUnpacked", WalkDoc::kGray,
               "BI /W 8 /H 1 /CS /RGB /BPC 1 ID " + bytes({0x88, 0xF1, 0x9D}) + " EI", "",
               "BI /W 8 /H 1 /CS /RGB /BPC 8 ID " + kRgb8 + " EI", "<< >>"});
  std::string inverted;
  for (char b : kRgb8)
    inverted += char(255 - uint8_t(b));
  c.push_back({"DecodeInvertsAndIsNotWritten", WalkDoc::kGray,
               "BI /W 8 /H 1 /CS /RGB /BPC 8 /D [1 0 1 0 1 0] ID " + inverted + " EI", "",
               "BI /W 8 /H 1 /CS /RGB /BPC 8 ID " + kRgb8 + " EI", "<< >>"});
  c.push_back({"FlateDataWrittenUnfiltered", WalkDoc::kGray,
               "BI /W 8 /H 1 /CS /RGB /BPC 8 /F /Fl ID " + vtest::deflate_data(kRgb8) + "\nEI", "",
               "BI /W 8 /H 1 /CS /RGB /BPC 8 ID " + kRgb8 + "\nEI", "<< >>"});
  c.push_back({"HexDataEndMarkRead", WalkDoc::kGray,
               "BI /W 2 /H 1 /CS /RGB /BPC 8 /F /AHx ID FF0000 00ff00> EI", "",
               "BI /W 2 /H 1 /CS /RGB /BPC 8 ID " + bytes({255, 0, 0, 0, 255, 0}) + " EI",
               "<< >>"});
  c.push_back({"NamedRgbSpace", WalkDoc::kGray, "BI /W 8 /H 1 /CS /Rgb /BPC 8 ID " + kRgb8 + " EI",
               "", "BI /W 8 /H 1 /CS /RGB /BPC 8 ID " + kRgb8 + " EI",
               "<< /ColorSpace << /Rgb /DeviceRGB >> >>"});
  // Unchanged.
  const std::string mask = "BI /W 8 /H 1 /IM true ID " + bytes({0x5A}) + " EI";
  c.push_back({"MaskUnchanged", WalkDoc::kGray, mask, mask, "", "<< >>"});
  const std::string grey = "BI /W 2 /H 1 /CS /G /BPC 8 ID " + bytes({1, 2}) + " EI";
  c.push_back({"GreyUnchanged", WalkDoc::kGray, grey, grey, "", "<< >>"});
  const std::string cmyk =
      "BI /W 2 /H 1 /CS /CMYK /BPC 8 ID " + bytes({0, 0, 0, 255, 255, 0, 0, 0}) + " EI";
  c.push_back({"CmykWithoutHostProfileUnchanged", WalkDoc::kGray, cmyk, cmyk, "", "<< >>"});
  const std::string two = "BI /W 2 /H 1 /CS /Two /BPC 8 ID " + bytes({1, 2, 3, 4}) + " EI";
  c.push_back({"TwoComponentsUnchanged", WalkDoc::kGray, two, two, "",
               "<< /ColorSpace << /Two [/DeviceN [/A /B] /DeviceGray << /FunctionType 2 /Domain "
               "[0 1] /C0 [0] /C1 [1] /N 1 >>] >> >>"});
  // Hostile and failing data: the image stays as written and the content after it is read.
  const std::string cut = "BI /W 8 /H 4 /CS /RGB /BPC 8 /F /Fl ID " +
                          vtest::deflate_data(kRgb8 + kRgb8 + kRgb8 + kRgb8).substr(0, 12) + " EI";
  c.push_back({"FlateCutMidImage", WalkDoc::kGray, cut, cut, "", "<< >>"});
  const std::string unknown = "BI /W 1 /H 1 /CS /RGB /BPC 8 /F /Lzw ID abc EI";
  c.push_back({"UnknownFilterName", WalkDoc::kGray, unknown, unknown, "", "<< >>"});
  const std::string after_image = "BI /W 1 /H 1 /CS /RGB /BPC 3 ID abcd EI";
  c.push_back({"OddDepthUnchanged", WalkDoc::kGray, after_image, after_image, "", "<< >>"});
  // CMYK target: CMYK data passes unfiltered under CMYK; 4 bits are widened to 8.
  const std::string c8 = bytes({0, 64, 128, 255, 10, 20, 30, 40});
  c.push_back({"CmykPassesUnderCmyk", WalkDoc::kCmyk,
               "BI /W 2 /H 1 /CS /CMYK /BPC 8 /F /AHx ID 004080FF0A141E28> EI",
               head("CMYK", 2, 1) + c8 + " EI", "", "<< >>"});
  c.push_back({"FourBitCmykWidened", WalkDoc::kCmyk,
               "BI /W 2 /H 1 /CS /CMYK /BPC 4 ID " + bytes({0x0F, 0x5A, 0x12, 0x34}) + " EI",
               head("CMYK", 2, 1) + bytes({0, 255, 85, 170, 17, 34, 51, 68}) + " EI", "", "<< >>"});
  const std::string devicen = "BI /W 1 /H 1 /CS /Four /BPC 8 ID abcd EI";
  c.push_back({"FourColorantsAreNoCmyk", WalkDoc::kCmyk, devicen, devicen, "",
               "<< /ColorSpace << /Four [/DeviceN [/A /B /C /D] /DeviceCMYK << /FunctionType 2 "
               "/Domain [0 1] /C0 [0 0 0 0] /C1 [1 1 1 1] /N 1 >>] >> >>"});
  return c;
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class InlineCase : public InlineColors, public ::testing::WithParamInterface<Case> {};

TEST_P(InlineCase, Converts) {
  const Case& k = GetParam();
  const std::string out = convert(k.in, k.target, k.resources);
  if (!k.out.empty()) {
    EXPECT_EQ(out, k.out);
    return;
  }
  if (k.reference.empty()) {
    // Left as written.
    EXPECT_EQ(out, k.in);
    return;
  }
  const std::string expected = convert_anew(k.reference, k.target, k.resources);
  EXPECT_EQ(out, expected);
  EXPECT_EQ(out.find("/D "), std::string::npos);
  EXPECT_EQ(out.find("/F"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Table, InlineCase, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InlineColors, HugeHeadOverTenBytesStaysAndTheRestConverts) {
  const std::string image = "BI /W 100000 /H 100000 /CS /RGB /BPC 8 ID 0123456789 EI";
  const std::string out = convert(image + " 1 0 0 rg", kGray);
  ASSERT_EQ(out.substr(0, image.size() + 1), image + " ");
  EXPECT_EQ(out.substr(out.size() - 2), " g") << out;
  // A row wider than any budget.
  const std::string wide = "BI /W 2147483647 /H 1 /CS /RGB /BPC 16 ID 0123456789 EI";
  const std::string after = convert_anew(wide + " 1 0 0 rg", kGray);
  ASSERT_EQ(after.substr(0, wide.size() + 1), wide + " ");
  EXPECT_EQ(after.substr(after.size() - 2), " g") << after;
}

TEST_F(InlineColors, CmykConversionWinsOverTheHostsImagesToGray) {
  doc().options.images_to_gray = 1;
  const std::string out =
      convert("BI /W 2 /H 1 /CS /RGB /BPC 8 ID " + bytes({255, 0, 0, 0, 0, 0}) + " EI", kCmyk);
  const std::string h = head("CMYK", 2, 1);
  ASSERT_EQ(out.substr(0, h.size()), h) << out;
  EXPECT_EQ(out.size(), h.size() + 8 + 3);
  EXPECT_EQ(out.substr(h.size() + 8), " EI");
}

TEST_F(InlineColors, HostCmykProfileConvertsCmyk) {
  const std::string out =
      convert("BI /W 2 /H 1 /CS /CMYK /BPC 8 ID " + bytes({0, 0, 0, 255, 0, 0, 0, 0}) + " EI",
              kGrayHostCmyk);
  const std::string h = head("G", 2, 1);
  ASSERT_EQ(out.substr(0, h.size()), h);
  const std::string g = out.substr(h.size(), 2);
  EXPECT_LT(uint8_t(g[0]), 40);  // black
  EXPECT_GT(uint8_t(g[1]), 240); // paper white
  EXPECT_EQ(out.substr(h.size() + 2), " EI");
}

TEST_F(InlineColors, DctDataDecodedAndWrittenUnfiltered) {
  if (!vtest::require_tool("cjpeg")) return;
  std::string ppm = "P6\n8 8\n255\n";
  for (int i = 0; i < 64; ++i)
    ppm += bytes({200, 30, 30});
  const std::string jpeg = vtest::cjpeg(ppm, "-quality 95");
  ASSERT_FALSE(jpeg.empty());
  const std::string out = convert("BI /W 8 /H 8 /CS /RGB /BPC 8 /F /DCT ID " + jpeg + " EI", kGray);
  const std::string h = head("G", 8, 8);
  ASSERT_EQ(out.substr(0, h.size()), h);
  ASSERT_EQ(out.size(), h.size() + 64 + 3);
  EXPECT_EQ(out.substr(h.size() + 64), " EI");
  const std::string flat =
      convert_anew("BI /W 1 /H 1 /CS /RGB /BPC 8 ID " + bytes({200, 30, 30}) + " EI", kGray);
  ASSERT_EQ(flat.size(), head("G", 1, 1).size() + 4);
  const int expected = uint8_t(flat[head("G", 1, 1).size()]);
  for (int i = 0; i < 64; ++i)
    EXPECT_LE(std::abs(uint8_t(out[h.size() + i]) - expected), 4) << i;
}

TEST_F(InlineColors, IndexedPaletteConvertedInPlace) {
  const std::string data = bytes({0, 1, 1, 0});
  const std::string out = convert(
      "BI /W 2 /H 2 /CS [/I /RGB 1 <FF0000 0000FF>] /BPC 8 /I true ID " + data + " EI", kGray);
  // Base G, a two-byte palette in hexadecimal, every other key and the data as written.
  ASSERT_EQ(out.substr(0, 22), "BI /W 2 /H 2 /CS [/I/G") << out;
  const size_t lt = out.find('<'), gt = out.find('>');
  ASSERT_NE(gt, std::string::npos);
  EXPECT_EQ(gt - lt - 1, 4u) << out;
  EXPECT_EQ(out.substr(gt + 1), "] /BPC 8 /I true ID " + data + " EI") << out;
  // A palette alone is no converted colour: no DefaultGray.
  EXPECT_EQ(resources().find("DefaultGray"), std::string::npos) << resources();
}

} // namespace

namespace {

// Real files with inline images converted with ConvertToGray: every output passes qpdf
// --check, keeps its inline images, and every one that decodes is grey, Indexed or a mask; the
// ones that do not decode stay as they were written.
TEST(InlineColorsCorpus, ConvertToGrayLeavesNoColourInline) {
  if (vtest::corpus_dir().empty()) GTEST_SKIP() << "no corpus";
  for (const char* tool : {"qpdf", "pdfimages"})
    if (!vtest::require_tool(tool)) return;
  const struct {
    const char* file;
    int undecodable; // inline images whose data fails (they stay RGB)
  } files[] = {
      {"qpdf/large-inline-image.pdf", 0},
      {"qpdf/damaged-inline-image.pdf", 1}, // its first image's data is cut short
      {"qpdf/inline-image-colorspace-lookup.pdf", 0},
      {"qpdf/inline-images.pdf", 0},
      {"qpdf/nested-form-xobjects-inline-images.pdf", 0},
      {"pdfjs/TAMReview.pdf", 0},
      {"pdfjs/issue14256.pdf", 1}, // /F [/AHx] and /Filter [/A85] over hex data
  };
  const std::string dir = vtest::temp_dir();
  for (const auto& f : files) {
    SCOPED_TRACE(f.file);
    const std::string in = vtest::corpus_dir() + "/" + f.file;
    const std::string out = dir + "/gray.pdf";
    EXPECT_EQ(vtest::save_varnel(in, out, {"ConvertToGray"}).code, 0);
    EXPECT_EQ(
        vtest::run_command("qpdf --check " + vtest::shell_quote(out) + " >/dev/null").exit_code, 0);
    int before = 0, after = 0, colour = 0;
    for (const auto& image : vtest::pdfimages_list(in))
      before += image.object == 0 ? 1 : 0;
    for (const auto& image : vtest::pdfimages_list(out)) {
      if (image.object != 0) continue;
      ++after;
      const bool plain = image.color == "gray" || image.color == "index" || image.type == "smask" ||
                         image.type == "stencil";
      colour += plain ? 0 : 1;
    }
    EXPECT_EQ(after, before);
    EXPECT_EQ(colour, f.undecodable);
  }
}

} // namespace

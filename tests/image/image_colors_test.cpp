// Images in a whole-document colour conversion: re-encoded grey (or CMYK under PDF/X-1a) by
// the image optimiser, JPEG 80 for DCT images, Flate otherwise; device CMYK and grey images left
// as they are under PDF/X-3 with the options put back; ICCBased CMYK as DeviceCMYK under
// PDF/X-1a; each image converted once however many pages draw it; and written files as
// pdfimages lists them.
#include <gtest/gtest.h>

#include <cstring>

#include "api/options.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/memstream.h"
#include "core/names.h"
#include "core/resolve.h"
#include "core/stream_open.h"
#include "core/value_access.h"
#include "image/color_convert.h"
#include "image/image_codecs.h"
#include "support/colour_walk_fixture.h"
#include "support/image_support.h"
#include "support/support.h"

using namespace varnel;
using namespace colourtest;

namespace {

// DCT images are re-encoded as JPEG where the library has a JPEG encoder, else with Flate.
bool jpeg_encoder() {
  const IMAGECODEC* c = image_codec_for_compression(kCompressionJPEG);
  return c && c->encoder;
}

// An 8 x 8 RGB picture: a gradient with a red corner.
vtest::Pixmap picture() {
  vtest::Pixmap p{8, 8, 3, ""};
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const bool corner = x < 3 && y < 3;
      p.samples += char(corner ? 255 : x * 30);
      p.samples += char(corner ? 0 : y * 30);
      p.samples += char(corner ? 0 : 128);
    }
  return p;
}

std::string jpeg_of(const vtest::Pixmap& p) {
  return vtest::cjpeg(vtest::pnm_text(p), "-quality 95");
}

class ImageColors : public WalkDoc {
protected:
  std::string r(int32_t num) { return "/@" + std::to_string(num); }
  // An 8 x 8 image whose stream holds the data as stored (its /Filter kept).
  int32_t image(const std::string& entries, const std::string& data) {
    Value dict = pdf("<< /Type /XObject /Subtype /Image /Width 8 /Height 8 /BitsPerComponent 8 " +
                     entries + " >>");
    auto* stored = new PDFOSTREAM();
    stored->write(data.data(), unsigned(data.size()));
    set_stream_memory_data(dict, stored);
    return add(dict);
  }
  // Pages that each draw the images (one page per entry of draws).
  void draw(const std::vector<std::vector<int32_t>>& draws) {
    std::vector<std::string> pages;
    for (const auto& images : draws) {
      std::string names, content_text;
      for (size_t i = 0; i < images.size(); ++i) {
        names += " /Im" + std::to_string(i) + " " + r(images[i]);
        content_text += "q 8 0 0 8 0 0 cm /Im" + std::to_string(i) + " Do Q ";
      }
      pages.push_back("<< /Contents " + r(content(content_text)) + " /Resources << /XObject <<" +
                      names + " >> >> >>");
    }
    make_pages(pages);
  }
  std::string entry(int32_t num, BUILTIN_NAME key) { return text_of(dict_get(object(num), key)); }
  std::string gray() { return text_of(doc().gray_target); }
};

TEST_F(ImageColors, GreyConversionByFilter) {
  const vtest::Pixmap p = picture();
  const std::string jpeg = jpeg_of(p);
  const int32_t raw = image("/ColorSpace /DeviceRGB", p.samples);
  const int32_t flate =
      image("/ColorSpace /DeviceRGB /Filter /FlateDecode", vtest::flate_bytes(p.samples));
  const int32_t dct = image("/ColorSpace /DeviceRGB /Filter /DCTDecode", jpeg);
  const int32_t chain =
      image("/ColorSpace /DeviceRGB /Filter [/FlateDecode /DCTDecode]", vtest::flate_bytes(jpeg));
  const int32_t indexed =
      image("/ColorSpace [/Indexed /DeviceRGB 1 <FF0000 0000FF>] /BitsPerComponent 1",
            std::string(8, '\x0F'));
  draw({{raw, flate, dct, chain, indexed}});
  walk(kGray);
  for (int32_t num : {raw, flate, dct, chain}) {
    SCOPED_TRACE(num);
    EXPECT_EQ(entry(num, N_ColorSpace), gray());
  }
  EXPECT_EQ(entry(raw, N_Filter), "/FlateDecode");
  EXPECT_EQ(entry(flate, N_Filter), "/FlateDecode");
  EXPECT_EQ(entry(dct, N_Filter), jpeg_encoder() ? "/DCTDecode" : "/FlateDecode");
  EXPECT_EQ(entry(chain, N_Filter), "/FlateDecode");
  EXPECT_EQ(data(raw).size(), 64u);
  // The grey of the red corner.
  const auto red = convert_values(pdf("/DeviceRGB"), {1, 0, 0});
  EXPECT_NEAR(uint8_t(data(raw)[0]), red[0] * 255, 1.0);
  // The Indexed image keeps its indices; its table is grey now.
  EXPECT_EQ(data(indexed), std::string(8, '\x0F'));
  Value space = dict_get(object(indexed), N_ColorSpace);
  resolve_ref(space);
  Value table = array_get(space, 3);
  EXPECT_EQ(value_length(table), 2);
}

TEST_F(ImageColors, CmykUnderPdfx1aAndIccCmykBecomesDeviceCmyk) {
  const vtest::Pixmap p = picture();
  const int32_t rgb = image("/ColorSpace /DeviceRGB", p.samples);
  cmyk_profile = add_profile(kCmykIcc, 4);
  const int32_t icc =
      image("/ColorSpace [/ICCBased " + r(cmyk_profile) + "]", std::string(256, '\x20'));
  draw({{rgb, icc}});
  walk(kCmyk);
  EXPECT_EQ(entry(rgb, N_ColorSpace), "/DeviceCMYK");
  EXPECT_EQ(data(rgb).size(), 256u);
  EXPECT_EQ(entry(icc, N_ColorSpace), "/DeviceCMYK");
  EXPECT_EQ(data(icc), std::string(256, '\x20'));
}

TEST_F(ImageColors, Pdfx3KeepsDeviceCmykAndGreyImagesAndTheOptions) {
  const std::string cmyk_data(256, '\x40'), gray_data(64, '\x80');
  const int32_t cmyk = image("/ColorSpace /DeviceCMYK", cmyk_data);
  const int32_t grey =
      image("/ColorSpace /DeviceGray /Filter /FlateDecode", vtest::flate_bytes(gray_data));
  const std::string stored = vtest::flate_bytes(gray_data);
  draw({{cmyk, grey}});
  target(0x13);
  VARNEL_OPTIONS& o = doc().options;
  o.convert_to_gray = 0;
  o.gray_images.compression = kCompressionJPEG;
  o.gray_images.quality = 33;
  o.color_images.resample_method = kResampleBicubic;
  cmyk_profile = add_profile(kCmykIcc, 4);
  assign_value(doc().color.intent_profile, ref(cmyk_profile));
  host_cmyk(kCmykIcc);
  const VARNEL_OPTIONS before = o;
  convert_document_colors(doc());
  EXPECT_EQ(data(cmyk), cmyk_data);
  EXPECT_EQ(entry(cmyk, N_ColorSpace), "/DeviceCMYK");
  EXPECT_EQ(entry(grey, N_Filter), "/FlateDecode");
  EXPECT_EQ(stream_data(object(grey)), gray_data);
  // Every byte but the ones the walk itself sets for the whole document.
  EXPECT_EQ(std::memcmp(&o.gray_images, &before.gray_images, sizeof o.gray_images), 0);
  EXPECT_EQ(std::memcmp(&o.color_images, &before.color_images, sizeof o.color_images), 0);
  EXPECT_EQ(o.images_to_gray, before.images_to_gray);
}

TEST_F(ImageColors, AnImageOnTenPagesIsConvertedOnce) {
  const std::string jpeg = jpeg_of(picture());
  // The same JPEG drawn once in one document and on ten pages in another: the same bytes.
  std::string once;
  for (int pages : {1, 10}) {
    SCOPED_TRACE(pages);
    TearDown();
    SetUp();
    cmyk_profile = srgb_profile = tree = 0;
    const int32_t im = image("/ColorSpace /DeviceRGB /Filter /DCTDecode", jpeg);
    draw(std::vector<std::vector<int32_t>>(size_t(pages), {im}));
    walk(kGray);
    Value stream = object(im);
    Value copy(stream);
    const std::string bytes = stream_data(copy);
    if (pages == 1)
      once = bytes;
    else
      EXPECT_EQ(bytes, once);
    EXPECT_FALSE(bytes.empty());
  }
}

TEST_F(ImageColors, WrittenFilesListGreyImages) {
  if (!vtest::require_tool("pdfimages")) return;
  const vtest::Pixmap p = picture();
  const std::string jpeg = jpeg_of(p);
  auto image_object = [](const std::string& entries, const std::string& data) {
    return vtest::stream_object(
        "/Type /XObject /Subtype /Image /Width 8 /Height 8 /BitsPerComponent 8 " + entries, data);
  };
  const std::string dir = vtest::temp_dir();
  vtest::write_file(
      dir + "/images.pdf",
      vtest::make_pdf(
          {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R /Resources << "
           "/XObject << /A 5 0 R /B 6 0 R /C 7 0 R >> >> >>",
           vtest::stream_object("", "q 30 0 0 30 0 0 cm /A Do Q q 30 0 0 30 30 0 cm /B Do Q "
                                    "q 30 0 0 30 60 0 cm /C Do Q"),
           image_object("/ColorSpace /DeviceRGB", p.samples),
           image_object("/ColorSpace /DeviceRGB /Filter /DCTDecode", jpeg),
           image_object("/ColorSpace /DeviceRGB /Filter [/FlateDecode /DCTDecode]",
                        vtest::flate_bytes(jpeg))}));
  const vtest::SaveResult r =
      vtest::save_varnel(dir + "/images.pdf", dir + "/images-gray.pdf", {"ConvertToGray"});
  ASSERT_EQ(r.code, 0) << r.log;
  auto check =
      vtest::run_command("qpdf --check " + vtest::shell_quote(dir + "/images-gray.pdf"), true);
  EXPECT_EQ(check.exit_code, 0) << check.out;
  const auto list = vtest::pdfimages_list(dir + "/images-gray.pdf");
  ASSERT_EQ(list.size(), 3u);
  const char* encodings[] = {"image", jpeg_encoder() ? "jpeg" : "image", "image"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(list[i].color, "gray") << i;
    EXPECT_EQ(list[i].components, 1) << i;
    EXPECT_EQ(list[i].encoding, encodings[i]) << i << "\n" << r.log;
  }
}

} // namespace

// The JPEG and JPEG 2000 entries of the codec table through SaveVarnel: JPEG qualities as the
// settings give them, damaged JPEG and JPEG 2000 data (the codec's lines on the debug output,
// the image kept as it was, the file written), the opacity of JPEG 2000 data (kept, moved into
// a soft mask or dropped), and the corpus's JPEG 2000 images through ZIP (samples as
// opj_decompress decodes them) and under PDF14 (JPEG, or Flate where JPEG cannot code them).
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "image/jpeg_fixture.h"
#include "image_fixture.h"
#include "support/image_support.h"
#include "support/support.h"

using namespace imagetest;

namespace {

std::string pattern(int w, int h, int components) {
  return packed_samples(w, h, components, 8,
                        [&](int x, int y, int c) { return smooth_sample(x, y, c, w, h); });
}

std::string entries(int w, int h, const std::string& rest) {
  return "/Width " + std::to_string(w) + " /Height " + std::to_string(h) + " " + rest;
}

// The decoded data of an object (qpdf decodes its general filters).
std::string decoded_data(const std::string& pdf, int object) {
  return vtest::run_command("qpdf --show-object=" + std::to_string(object) +
                            " --filtered-stream-data " + vtest::shell_quote(pdf))
      .out;
}

struct Saved {
  vtest::SaveResult result;
  WrittenImage image;
  std::string input, output;
};

Saved save(const ImageFile& f, const std::vector<std::string>& items) {
  Saved s;
  const std::string dir = vtest::temp_dir();
  s.input = dir + "/in.pdf";
  s.output = dir + "/out.pdf";
  vtest::write_file(s.input, image_pdf(f));
  s.result = vtest::save_varnel(s.input, s.output, items);
  EXPECT_EQ(s.result.code, 0) << s.result.log;
  s.image = written_image(s.output);
  return s;
}

TEST(ImageCodecs, JpegQualitiesAsTheSettingsGiveThem) {
  if (!vtest::require_tool("pdfimages") || !vtest::require_tool("qpdf")) return;
  ImageFile f;
  f.entries = entries(120, 90, "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode");
  f.data = vtest::flate_bytes(pattern(120, 90, 3));
  auto jpeg = [&](const std::string& setting) {
    Saved s = save(f, {"ColorImages:" + setting});
    EXPECT_NE(s.image.dictionary.find("/Filter /DCTDecode"), std::string::npos) << setting;
    EXPECT_EQ(s.image.raw.compare(0, 2, "\xFF\xD8"), 0) << setting;
    return s.image.raw;
  };
  EXPECT_EQ(jpeg("JPEG"), jpeg("JPEG:75"));
  EXPECT_EQ(jpeg("JPEG:150"), jpeg("JPEG:100"));
  EXPECT_EQ(jpeg("JPEG:-5"), jpeg("JPEG:50"));
  EXPECT_LT(jpeg("JPEG:30").size(), jpeg("JPEG:60").size());
  EXPECT_LT(jpeg("JPEG:60").size(), jpeg("JPEG:90").size());
}

// Damaged JPEG data under ColorImages:ZIP: data libjpeg cannot start on keeps the image as it
// was; data it can start on is decoded (a short scan filled as libjpeg fills it).
TEST(ImageCodecs, DamagedJpegData) {
  if (!vtest::require_tool("pdfimages") || !vtest::require_tool("cjpeg")) return;
  const int w = 64, h = 48;
  const std::string jpeg = vtest::cjpeg(vtest::pnm_text({w, h, 3, pattern(w, h, 3)}), "");
  std::string twelve = jpeg;
  twelve[twelve.find("\xFF\xC0") + 4] = 12; // frame precision
  struct Case {
    const char* what;
    std::string data;
    int width, height;
    bool processed, message;
  } cases[] = {
      {"start of image alone", "\xFF\xD8", w, h, false, true},
      {"a few bytes under 10000 x 10000", jpeg.substr(0, 12), 10000, 10000, false, true},
      {"12-bit frame", twelve, w, h, false, true},
      {"garbage before the start of image", "garbage\xFF\xFF" + jpeg, w, h, true, false},
      {"scan cut short", jpeg.substr(0, jpeg.size() * 2 / 3), w, h, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImageFile f;
    f.entries =
        entries(c.width, c.height, "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode");
    f.data = c.data;
    Saved s = save(f, {"ColorImages:ZIP"});
    EXPECT_EQ(s.result.debug.find("% DCTDecode error: ") != std::string::npos, c.message)
        << s.result.debug;
    if (c.processed) {
      EXPECT_NE(s.image.dictionary.find("/Filter /FlateDecode"), std::string::npos);
      EXPECT_EQ(decoded_data(s.output, s.image.listed.object).size(), size_t(w * h * 3));
    } else {
      EXPECT_TRUE(s.image.raw == c.data);
      EXPECT_NE(s.result.log.find("left unchanged"), std::string::npos) << s.result.log;
    }
  }
}

// Damaged JPEG 2000 data under ColorImages:ZIP keeps the image as it was, with the codec's
// lines on the debug output.
TEST(ImageCodecs, DamagedJpeg2000Data) {
  if (!vtest::require_tool("pdfimages") || !vtest::require_tool("opj_compress")) return;
  using namespace jpegtest;
  const int w = 64, h = 48;
  const std::string j2k = opj_compress_raw(planar_pattern(w, h, 3, 8), w, h, 3, 8, false, "-n 4");
  const std::string good = jp2(j2k, w, h, 3, "");
  const size_t jp2c = good.find("jp2c") - 4;
  auto with_length = [&](size_t at, uint32_t length) {
    std::string s = good;
    s.replace(at, 4, u32(length));
    return s;
  };
  std::string huge = j2k;
  huge.replace(8, 4, u32(60000)); // the SIZ marker's image and tile sizes
  huge.replace(12, 4, u32(60000));
  huge.replace(24, 4, u32(60000));
  huge.replace(28, 4, u32(60000));
  struct Case {
    const char* what;
    std::string data;
    bool processed;
  } cases[] = {
      {"first box of length 0 (to the end: no code stream)", with_length(0, 0), false},
      {"box length 1 with a short extended length",
       good.substr(0, jp2c) + u32(1) + "jp2c" + u32(0) + u32(12) + j2k, false},
      {"box length 2", with_length(jp2c, 2), false},
      {"box length 7", with_length(jp2c, 7), false},
      {"box past the end", with_length(jp2c, uint32_t(good.size() - jp2c + 1)), false},
      {"truncated code stream", j2k.substr(0, j2k.size() / 2), false},
      {"size over the cap", huge, false},
      {"subsampled components",
       opj_compress_raw(planar_pattern(w, h, 3, 8), w, h, 3, 8, false, "-n 3 -s 2,2"), false},
      {"code stream box of length 0 (the last box)", with_length(jp2c, 0), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImageFile f;
    f.entries = entries(w, h, "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /JPXDecode");
    f.data = c.data;
    Saved s = save(f, {"ColorImages:ZIP"});
    if (c.processed) {
      EXPECT_NE(s.image.dictionary.find("/Filter /FlateDecode"), std::string::npos);
      EXPECT_EQ(s.result.debug.find("%J2K ! "), std::string::npos) << s.result.debug;
      continue;
    }
    EXPECT_NE(s.result.debug.find("%J2K ! "), std::string::npos) << s.result.debug;
    EXPECT_TRUE(s.image.raw == c.data);
    EXPECT_NE(s.result.log.find("Image 5 0 R left unchanged"), std::string::npos) << s.result.log;
  }
}

// JPEG 2000 data with an opacity channel and /SMaskInData 1: kept while the target can keep
// JPEG 2000; under PDF14 written as JPEG with the opacity as an 8-bit grey soft mask; under
// PDF13, which has no soft masks, written without it and a warning.
TEST(ImageCodecs, OpacityOfJpeg2000Data) {
  if (!vtest::require_tool("pdfimages") || !vtest::require_tool("opj_compress")) return;
  using namespace jpegtest;
  const int w = 40, h = 30;
  std::string planar = planar_pattern(w, h, 3, 8), alpha;
  for (int i = 0; i < w * h; ++i)
    alpha.push_back(char(i * 7 % 251));
  const std::string j2k =
      opj_compress_raw(planar + alpha, w, h, 4, 8, false, "-n 3"); // lossless by default
  ImageFile f;
  f.entries = entries(w, h, "/ColorSpace /DeviceRGB /SMaskInData 1 /Filter /JPXDecode");
  f.data = jp2(j2k, w, h, 4, cdef({{0, 0, 1}, {1, 0, 2}, {2, 0, 3}, {3, 1, 0}}));

  Saved kept = save(f, {"ColorImages:ZIP"});
  EXPECT_TRUE(kept.image.raw == f.data);
  EXPECT_NE(kept.result.log.find("left unchanged: opacity in the JPEG 2000 data"),
            std::string::npos)
      << kept.result.log;

  Saved pdf14 = save(f, {"PDF14"});
  EXPECT_NE(pdf14.image.dictionary.find("/Filter /DCTDecode"), std::string::npos);
  EXPECT_EQ(pdf14.image.dictionary.find("/SMaskInData"), std::string::npos);
  const size_t at = pdf14.image.dictionary.find("/SMask ");
  ASSERT_NE(at, std::string::npos) << pdf14.image.dictionary;
  const int smask = std::atoi(pdf14.image.dictionary.c_str() + at + 7);
  EXPECT_TRUE(decoded_data(pdf14.output, smask) == alpha);
  const std::string mask_dict = vtest::run_command("qpdf --show-object=" + std::to_string(smask) +
                                                   " " + vtest::shell_quote(pdf14.output))
                                    .out;
  for (const char* t : {"/ColorSpace /DeviceGray", "/BitsPerComponent 8", "/Filter /FlateDecode",
                        "/Width 40", "/Height 30"})
    EXPECT_NE(mask_dict.find(t), std::string::npos) << mask_dict;
  EXPECT_EQ(vtest::run_command("qpdf --check " + vtest::shell_quote(pdf14.output)).exit_code, 0);

  Saved pdf13 = save(f, {"PDF13"});
  EXPECT_NE(pdf13.image.dictionary.find("/Filter /DCTDecode"), std::string::npos);
  EXPECT_EQ(pdf13.image.dictionary.find("/SMask"), std::string::npos);
  EXPECT_NE(pdf13.result.log.find("WARNING: 'Image 5 0 R: the opacity of its JPEG 2000 data is "
                                  "dropped'"),
            std::string::npos)
      << pdf13.result.log;
}

// JPEG 2000 images under each kind of setting, and JPEG2000:100 data that opj_decompress
// decodes to the source pixels.
TEST(ImageCodecs, Jpeg2000ForEverySetting) {
  for (const char* tool : {"pdfimages", "opj_compress", "opj_decompress"})
    if (!vtest::require_tool(tool)) return;
  using namespace jpegtest;
  const int w = 300, h = 300;
  const std::string rgb = opj_compress_raw(planar_pattern(w, h, 3, 8), w, h, 3, 8, false, "");
  const std::string grey16 = opj_compress_raw(planar_pattern(w, h, 1, 16), w, h, 1, 16, false, "");
  struct Case {
    const char* what;
    std::string data, colorspace;
    std::vector<std::string> items;
    int width, components, bpc;
    const char* encoding; // pdfimages'
  } cases[] = {
      {"ZIP", rgb, "/ColorSpace /DeviceRGB", {"ColorImages:ZIP"}, w, 3, 8, "image"},
      {"Average:150 (stored raw)",
       rgb,
       "/ColorSpace /DeviceRGB",
       {"ColorImages:Average:150"},
       150,
       3,
       8,
       "image"},
      {"Average:150 and ZIP",
       rgb,
       "",
       {"ColorImages:Average:150", "ColorImages:ZIP"},
       150,
       3,
       8,
       "image"},
      {"ImagesToGray", rgb, "", {"ImagesToGray", "GrayImages:ZIP"}, w, 1, 8, "image"},
      {"JPEG", rgb, "/ColorSpace /DeviceRGB", {"ColorImages:JPEG"}, w, 3, 8, "jpeg"},
      {"JPEG2000:50", rgb, "", {"ColorImages:JPEG2000:50"}, w, 3, 8, "jpx"},
      {"16-bit grey through ZIP", grey16, "", {"GrayImages:ZIP"}, w, 1, 8, "image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImageFile f;
    f.entries = entries(w, h, c.colorspace + " /Filter /JPXDecode");
    f.data = c.data;
    f.matrix = "72 0 0 72 100 100"; // 300 dpi
    Saved s = save(f, c.items);
    EXPECT_EQ(s.image.listed.width, c.width) << s.result.log;
    EXPECT_EQ(s.image.listed.components, c.components) << s.result.log << s.result.debug;
    EXPECT_EQ(s.image.listed.bpc, c.bpc);
    EXPECT_EQ(s.image.listed.encoding, c.encoding);
    EXPECT_NE(s.image.dictionary.find("/ColorSpace"), std::string::npos);
  }
  // Lossless: the raw code stream decodes to the source pixels.
  ImageFile f;
  f.entries = entries(w, 200, "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode");
  const std::string pixels = pattern(w, 200, 3);
  f.data = vtest::flate_bytes(pixels);
  Saved s = save(f, {"ColorImages:JPEG2000:100"});
  EXPECT_NE(s.image.dictionary.find("/Filter /JPXDecode"), std::string::npos);
  EXPECT_TRUE(opj_decompress_samples(s.image.raw) == pixels);
}

// The corpus's JPEG 2000 images through ZIP: the written samples are opj_decompress's (colour
// channels at 8 bits; an Indexed image keeps its space and the code stream's indices); under
// PDF14 each is written as JPEG, or with Flate where JPEG cannot code it (Indexed, below 8
// bits), with /ColorSpace from its component count where it had none, and so are their JPEG
// 2000 soft masks.
TEST(ImageCodecs, CorpusJpeg2000ImagesThroughZipAndPdf14) {
  for (const char* tool : {"opj_decompress", "qpdf", "pdfimages"})
    if (!vtest::require_tool(tool)) return;
  if (vtest::corpus_dir().empty()) GTEST_SKIP() << "no corpus";
  const std::vector<jpegtest::CorpusImage> images = jpegtest::corpus_jpx_images();
  std::map<std::string, std::vector<jpegtest::CorpusImage>> by_file;
  for (const auto& image : images)
    by_file[image.file].push_back(image);
  int compared = 0, matched = 0, kept = 0, not_drawn = 0, pdf14_checked = 0;
  const std::string dir = vtest::temp_dir();
  for (const auto& [file, list] : by_file) {
    SCOPED_TRACE(file);
    // Images (not soft masks, which PDF14 may add) in the order drawn.
    auto drawn = [](const std::string& pdf) {
      std::vector<vtest::ListedImage> v;
      for (const vtest::ListedImage& l : vtest::pdfimages_list(pdf))
        if (l.type == "image") v.push_back(l);
      return v;
    };
    const std::vector<vtest::ListedImage> in = drawn(file);
    vtest::SaveResult zip = vtest::save_varnel(
        file, dir + "/zip.pdf", {"ColorImages:ZIP", "GrayImages:ZIP", "BWImages:ZIP"});
    vtest::SaveResult pdf14 = vtest::save_varnel(file, dir + "/pdf14.pdf", {"PDF14"});
    ASSERT_EQ(zip.code, 0) << zip.log;
    ASSERT_EQ(pdf14.code, 0) << pdf14.log;
    const std::vector<vtest::ListedImage> out = drawn(dir + "/zip.pdf");
    const std::vector<vtest::ListedImage> out14 = drawn(dir + "/pdf14.pdf");
    int file_not_drawn = 0;
    ASSERT_EQ(out.size(), in.size());
    ASSERT_EQ(out14.size(), in.size());
    for (const jpegtest::CorpusImage& image : list) {
      size_t k = 0;
      while (k < in.size() && in[k].object != image.object)
        ++k;
      if (k == in.size()) continue; // drawn only as a soft mask, which is not optimised
      SCOPED_TRACE("object " + std::to_string(image.object));
      const std::string data = jpegtest::jpx_data(image);
      const std::string theirs = jpegtest::opj_decompress_samples(data);
      const std::string dict =
          vtest::run_command("qpdf --show-object=" + std::to_string(out[k].object) + " " +
                             vtest::shell_quote(dir + "/zip.pdf"))
              .out;
      auto compare_zip = [&] {
        std::string ours = decoded_data(dir + "/zip.pdf", out[k].object);
        const size_t pixels = size_t(out[k].width) * size_t(out[k].height);
        ASSERT_GT(pixels, 0u);
        ++compared;
        if (theirs.size() == size_t(out[k].components) * pixels && out[k].bpc == 8) {
          EXPECT_TRUE(ours == theirs) << "PSNR " << jpegtest::psnr(ours, theirs);
          matched += ours == theirs;
        } else {
          // An Indexed image: its indices, packed at the code stream's depth, each standing for
          // one colour of opj_decompress's.
          EXPECT_EQ(out[k].color, "index");
          EXPECT_NE(dict.find("/Indexed"), std::string::npos);
          const int bits = out[k].bpc;
          const size_t channels = theirs.size() / pixels,
                       row = (size_t(out[k].width) * bits + 7) / 8;
          std::map<int, std::string> colour;
          bool consistent = ours.size() == row * size_t(out[k].height);
          for (size_t i = 0; consistent && i < pixels; ++i) {
            const size_t y = i / size_t(out[k].width), x = i % size_t(out[k].width);
            const size_t bit = x * size_t(bits);
            const int v =
                uint8_t(ours[y * row + bit / 8]) >> (8 - bits - bit % 8) & ((1 << bits) - 1);
            auto [it, fresh] = colour.emplace(v, theirs.substr(i * channels, channels));
            if (!fresh && it->second != theirs.substr(i * channels, channels)) consistent = false;
          }
          EXPECT_TRUE(consistent);
          matched += consistent;
        }
      };
      // Drawn only in an annotation's appearance, which the page pass does not reach.
      if (dict.find("/JPXDecode") != std::string::npos &&
          zip.log.find("Image " + std::to_string(image.object) + " 0 R") == std::string::npos) {
        ++not_drawn;
        ++file_not_drawn;
        continue;
      }
      // JPEG 2000 opacity stays in the JPEG 2000 data.
      const bool opacity =
          zip.log.find("Image " + std::to_string(image.object) +
                       " 0 R left unchanged: opacity in the JPEG 2000 data") != std::string::npos;
      if (opacity) {
        EXPECT_NE(dict.find("/JPXDecode"), std::string::npos);
        EXPECT_NE(dict.find("/SMaskInData"), std::string::npos);
        ++kept;
      } else {
        EXPECT_NE(dict.find("/Filter /FlateDecode"), std::string::npos) << dict << zip.log;
        compare_zip();
      }
      // Under PDF14.
      const std::string dict14 =
          vtest::run_command("qpdf --show-object=" + std::to_string(out14[k].object) + " " +
                             vtest::shell_quote(dir + "/pdf14.pdf"))
              .out;
      const bool jpeg_codes_it = out[k].color != "index" && out[k].bpc == 8;
      EXPECT_EQ(out14[k].encoding, jpeg_codes_it ? "jpeg" : "image") << dict14;
      if (opacity) EXPECT_NE(dict14.find("/SMask "), std::string::npos) << dict14;
      if (!image.colorspace) {
        const char* expected = out14[k].components == 3   ? "/DeviceRGB"
                               : out14[k].components == 4 ? "/DeviceCMYK"
                                                          : "/ColorSpace";
        EXPECT_NE(dict14.find(expected), std::string::npos) << dict14;
      }
      ++pdf14_checked;
    }
    // Soft masks as well: under PDF14 no JPEG 2000 data is left where pages draw.
    int jpx_left = 0;
    for (const vtest::ListedImage& l : vtest::pdfimages_list(dir + "/pdf14.pdf"))
      jpx_left += l.encoding == "jpx";
    EXPECT_EQ(jpx_left, file_not_drawn);
  }
  EXPECT_GE(compared + kept, 20);
  std::printf("corpus JPEG 2000 images through ZIP as opj_decompress decodes them: %d of %d (%d "
              "kept for their opacity, %d not drawn by page content); under PDF14: %d checked\n",
              matched, compared, kept, not_drawn, pdf14_checked);
}

} // namespace

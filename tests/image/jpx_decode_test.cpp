// The JPEG 2000 decoding filter: the corpus's JPEG 2000 images against opj_decompress, native
// sample values at every depth, palettes and channel definitions with and without a colour
// space in the dictionary, and damaged or hostile data, which must fail with the codec's
// lines and no crash.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include "core/errors.h"
#include "core/limits.h"
#include "core/memstream.h"
#include "image/jpeg_fixture.h"
#include "image/jpx_codec.h"
#include "support/debug_capture.h"
#include "support/support.h"

using namespace varnel;
using namespace jpegtest;

namespace {

FILTER* memory(const std::string& data) {
  return new_memory_filter(reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

// The decoder over the data read to its end, or the code its set-up raised.
Decoded decode(const std::string& data, bool colorspace_given) {
  FILTER* source = memory(data);
  JPXDecode* f;
  try {
    f = new JPXDecode(source, colorspace_given);
  } catch (const VarnelError& e) {
    delete source; // a failed set-up leaves the source to the caller
    Decoded d;
    d.code = e.code;
    return d;
  }
  return read_all(f);
}

// Packed samples of the depth unpacked to one byte each.
std::string unpack(const std::string& packed, int width, int height, int channels, int bits) {
  if (bits == 8) return packed;
  if (bits < 1 || bits > 8) return std::string();
  std::string out;
  const size_t row = (size_t(width) * size_t(channels) * size_t(bits) + 7) / 8;
  for (int y = 0; y < height; ++y)
    for (int i = 0; i < width * channels; ++i) {
      int v = 0;
      for (int k = 0; k < bits; ++k) {
        const size_t bit = size_t(i) * size_t(bits) + size_t(k);
        if (size_t(y) * row + bit / 8 >= packed.size()) return std::string();
        v = v << 1 | (uint8_t(packed[size_t(y) * row + bit / 8]) >> (7 - bit % 8) & 1);
      }
      out.push_back(char(v));
    }
  return out;
}

TEST(JpxDecode, CorpusImagesMatchOpjDecompress) {
  if (!vtest::require_tool("opj_decompress") || !vtest::require_tool("qpdf") ||
      !vtest::require_tool("pdfimages"))
    return;
  const std::vector<CorpusImage> images = corpus_jpx_images();
  if (vtest::corpus_dir().empty()) GTEST_SKIP() << "no corpus";
  EXPECT_GE(images.size(), 25u);
  int matched = 0;
  for (const CorpusImage& image : images) {
    SCOPED_TRACE(image.file + " object " + std::to_string(image.object));
    const std::string data = jpx_data(image);
    vtest::DebugCapture capture;
    // Read as the optimiser reads it: with a colour space in the dictionary, the code stream's
    // components as they are.
    Decoded ours = decode(data, image.colorspace);
    ASSERT_EQ(ours.code, 0) << capture.text();
    const std::string theirs = opj_decompress_samples(data);
    const size_t pixels = size_t(ours.info.width) * size_t(ours.info.height);
    ASSERT_GT(pixels, 0u);
    const std::string samples = unpack(ours.samples, ours.info.width, ours.info.height,
                                       ours.info.components, ours.info.bits_per_component);
    const size_t channels = theirs.size() / pixels;
    if (channels == size_t(ours.info.components)) {
      EXPECT_TRUE(samples == theirs) << ours.info.width << " x " << ours.info.height << " x "
                                     << ours.info.components << ", PSNR " << psnr(samples, theirs);
      matched += samples == theirs;
      continue;
    }
    // A palette left unapplied: the code stream's indices, each standing for one colour of
    // opj_decompress's.
    EXPECT_EQ(ours.info.components, 1);
    std::map<int, std::string> colour;
    bool consistent = true;
    for (size_t i = 0; i < pixels && i < samples.size(); ++i) {
      const std::string c = theirs.substr(i * channels, channels);
      auto [it, fresh] = colour.emplace(uint8_t(samples[i]), c);
      if (!fresh && it->second != c) consistent = false;
    }
    EXPECT_TRUE(consistent);
    EXPECT_GT(colour.size(), 1u);
    matched += consistent;
  }
  std::printf("JPEG 2000 corpus images as opj_decompress decodes them: %d of %zu\n", matched,
              images.size());
}

TEST(JpxDecode, NativeSampleValues) {
  if (!vtest::require_tool("opj_compress") || !vtest::require_tool("opj_decompress")) return;
  struct Case {
    int components, bits;
    bool sgnd;
    int delivered_bits;
  } cases[] = {{1, 1, false, 1},  {1, 2, false, 2}, {1, 4, false, 4},  {3, 4, false, 4},
               {1, 8, false, 8},  {1, 8, true, 8},  {3, 12, false, 8}, {1, 12, true, 8},
               {1, 16, false, 8}, {4, 16, true, 8}, {1, 5, false, 5}};
  const int w = 38, h = 21; // (opj_compress refuses a 1-bit raw file of 37 x 21)
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.components) + " x " + std::to_string(c.bits) +
                 (c.sgnd ? " signed" : ""));
    const std::string j2k = opj_compress_raw(planar_pattern(w, h, c.components, c.bits), w, h,
                                             c.components, c.bits, c.sgnd, "-n 3");
    Decoded d = decode(j2k, true);
    ASSERT_EQ(d.code, 0);
    EXPECT_EQ(d.info.width, w);
    EXPECT_EQ(d.info.height, h);
    EXPECT_EQ(d.info.components, c.components);
    EXPECT_EQ(d.info.bits_per_component, c.delivered_bits);
    EXPECT_EQ(d.info.x_resolution, 96);
    EXPECT_EQ(d.samples.size(),
              size_t(h) * ((size_t(w) * size_t(c.components) * size_t(c.delivered_bits) + 7) / 8));
    // opj_decompress's components, interleaved.
    const std::vector<std::string> planes = opj_decompress_components(j2k);
    ASSERT_EQ(planes.size(), size_t(c.components));
    std::string expected;
    for (size_t i = 0; i < size_t(w) * size_t(h); ++i)
      for (const std::string& p : planes)
        expected.push_back(p[i]);
    EXPECT_TRUE(unpack(d.samples, w, h, c.components, c.delivered_bits) == expected);
  }
}

TEST(JpxDecode, PaletteAndChannelDefinitions) {
  if (!vtest::require_tool("opj_compress")) return;
  const int w = 8, h = 4;
  // Three components 10, 20, 30 + position; the fourth is opacity.
  std::string planar;
  for (int c = 0; c < 4; ++c)
    for (int i = 0; i < w * h; ++i)
      planar.push_back(char(c * 60 + i));
  const std::string rgba = opj_compress_raw(planar, w, h, 4, 8, false, "-n 2");
  // One 2-bit component of indices, for the palette.
  std::string index_plane;
  for (int i = 0; i < w * h; ++i)
    index_plane.push_back(char(i % 4));
  const std::string indices = opj_compress_raw(index_plane, w, h, 1, 2, false, "-n 2");
  const std::string pclr = box("pclr", u16(4) + std::string("\x03\x07\x07\x07", 4) +
                                           std::string("\x00\x00\x00\xFF\x00\x00\x00\xFF\x00"
                                                       "\x00\x00\xFF",
                                                       12));
  const std::string cmap = box("cmap", std::string("\0\0\1\0\0\0\1\1\0\0\1\2", 12));
  struct Case {
    const char* what;
    std::string data;
    bool colorspace;
    int components, bits;
    bool alpha;
    std::string first_pixel;
  } cases[] = {
      {"opacity last, colour space given",
       jp2(rgba, w, h, 4, cdef({{0, 0, 1}, {1, 0, 2}, {2, 0, 3}, {3, 1, 0}})), true, 3, 8, true,
       std::string("\x00\x3C\x78", 3)},
      {"colours reordered, no colour space",
       jp2(rgba, w, h, 4, cdef({{0, 0, 3}, {1, 0, 2}, {2, 0, 1}, {3, 2, 0}})), false, 3, 8, true,
       std::string("\x78\x3C\x00", 3)},
      {"colours reordered, colour space given: as they are",
       jp2(rgba, w, h, 4, cdef({{0, 0, 3}, {1, 0, 2}, {2, 0, 1}, {3, 2, 0}})), true, 3, 8, true,
       std::string("\x00\x3C\x78", 3)},
      {"no channel definition", jp2(rgba, w, h, 4, ""), true, 4, 8, false,
       std::string("\x00\x3C\x78\xB4", 4)},
      {"palette applied", jp2(indices, w, h, 1, pclr + cmap), false, 3, 8, false,
       std::string("\x00\x00\x00", 3)},
      {"palette left for the colour space", jp2(indices, w, h, 1, pclr + cmap), true, 1, 2, false,
       std::string("\x1B", 1)},
      {"palette without mapping is no palette", jp2(indices, w, h, 1, pclr), false, 1, 2, false,
       std::string("\x1B", 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FILTER* source = memory(c.data);
    JPXDecode* f = new JPXDecode(source, c.colorspace);
    EXPECT_EQ(f->has_alpha(), c.alpha);
    uint8_t alpha[w];
    EXPECT_EQ(f->alpha_row(1, alpha), c.alpha);
    if (c.alpha) {
      EXPECT_EQ(alpha[0], 180 + 8);
    }
    Decoded d = read_all(f);
    EXPECT_EQ(d.info.components, c.components);
    EXPECT_EQ(d.info.bits_per_component, c.bits);
    EXPECT_EQ(d.samples.substr(0, c.first_pixel.size()), c.first_pixel);
  }
  // The palette's second entry is red.
  Decoded d = decode(jp2(indices, w, h, 1, pclr + cmap), false);
  EXPECT_EQ(d.samples.substr(3, 3), std::string("\xFF\x00\x00", 3));
}

// Damaged and hostile data: each case fails with "%J2K ! " lines, either when the decoder is
// set up (IOERROR) or when it decodes (no rows).
TEST(JpxDecode, DamagedDataFailsWithTheCodecLines) {
  if (!vtest::require_tool("opj_compress")) return;
  const int w = 64, h = 48;
  const std::string j2k = opj_compress_raw(planar_pattern(w, h, 3, 8), w, h, 3, 8, false, "-n 4");
  const std::string good = jp2(j2k, w, h, 3, "");
  const size_t jp2c = good.find("jp2c") - 4;
  auto with_length = [&](uint32_t length) {
    std::string s = good;
    s.replace(jp2c, 4, u32(length));
    return s;
  };
  // The SIZ marker's image size (Xsiz, Ysiz at 8 bytes after its start).
  auto with_size = [&](uint32_t width, uint32_t height) {
    std::string s = j2k;
    s.replace(8, 4, u32(width));
    s.replace(12, 4, u32(height));
    s.replace(24, 4, u32(width)); // one tile of that size
    s.replace(28, 4, u32(height));
    return s;
  };
  std::string subsampled =
      opj_compress_raw(planar_pattern(w, h, 3, 8), w, h, 3, 8, false, "-n 3 -s 2,2");
  struct Case {
    const char* what;
    std::string data;
  } cases[] = {
      {"empty", ""},
      {"garbage", "this is no JPEG 2000 data at all"},
      {"box length 2", with_length(2)},
      {"box length 7", with_length(7)},
      {"box length past the end", with_length(uint32_t(good.size() - jp2c + 1))},
      {"extended length below its header",
       good.substr(0, jp2c) + u32(1) + "jp2c" + u32(0) + u32(12) + j2k},
      {"extended length past the end",
       good.substr(0, jp2c) + u32(1) + "jp2c" + u32(1) + u32(0) + j2k},
      {"header box length past its parent",
       box("jP  ", "\r\n\x87\n") + box("jp2h", u32(200) + "ihdr") + box("jp2c", j2k)},
      {"no code stream box", box("jP  ", "\r\n\x87\n") + box("free", "xxxx")},
      {"truncated code stream", j2k.substr(0, j2k.size() * 2 / 3)},
      {"truncated code stream in its box", jp2(j2k.substr(0, j2k.size() / 2), w, h, 3, "")},
      {"header only", j2k.substr(0, 60)},
      {"size over the cap", with_size(60000, 60000)},
      {"subsampled components", subsampled},
      {"damaged palette box", jp2(j2k, w, h, 3, box("pclr", u16(0) + "\x01\x07"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vtest::DebugCapture capture;
    Decoded d = decode(c.data, true);
    if (d.code == 0)
      EXPECT_TRUE(d.samples.empty());
    else
      EXPECT_EQ(d.code, IOERROR);
    EXPECT_NE(capture.text().find("%J2K ! "), std::string::npos) << capture.text();
  }
  // Box lengths that hold: 0 runs to the end of the data (the code stream box may be the last
  // one), 1 gives an extended length; a raw code stream needs no boxes.
  const std::string valid[] = {
      with_length(0),
      good.substr(0, jp2c) + u32(1) + "jp2c" + u32(0) + u32(uint32_t(j2k.size() + 16)) + j2k,
      j2k,
  };
  for (const std::string& data : valid) {
    vtest::DebugCapture capture;
    Decoded d = decode(data, true);
    EXPECT_EQ(d.code, 0);
    EXPECT_EQ(d.samples.size(), size_t(w) * h * 3);
    EXPECT_EQ(capture.text(), "");
  }
}

} // namespace

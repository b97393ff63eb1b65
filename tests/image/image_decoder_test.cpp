// The decoder chain of image streams (general filters with the image decoder on top, the
// parameters that go with it, the last filter of /Filter) and the inline pass-through, which
// leaves the content stream right after the image data a decoder took.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/dict.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/filter.h"
#include "core/memstream.h"
#include "core/names.h"
#include "core/value_access.h"
#include "image/dct_codec.h"
#include "image/image_decoder.h"
#include "image/inline_pass.h"
#include "image_fixture.h"
#include "support/image_support.h"
#include "support/support.h"
#include "support/value_builders.h"

using namespace varnel;

namespace {

using DocPtr = std::unique_ptr<PDFDOC, DocumentDeleter>;

std::string jpeg_of(int w, int h) {
  vtest::Pixmap p{w, h, 3, imagetest::packed_samples(w, h, 3, 8, [&](int x, int y, int c) {
                    return imagetest::smooth_sample(x, y, c, w, h);
                  })};
  return vtest::cjpeg(vtest::pnm_text(p), "-quality 90");
}

std::string hex_of(const std::string& bytes) { return vtest::to_hex(bytes) + ">"; }

TEST(ImageDecoder, ChainsOfImageStreams) {
  if (!vtest::require_tool("cjpeg")) return;
  DocPtr doc(document_create());
  const std::string jpeg = jpeg_of(24, 16);
  struct {
    const char* name;
    std::string dict, data;
    bool image_decoder; // the top reports image information
    size_t bytes;       // bytes the chain delivers
  } cases[] = {
      {"/FlateDecode alone", "<< /Filter /FlateDecode >>", vtest::flate_bytes("abcdef"), false, 6},
      {"[/DCTDecode] without /DecodeParms", "<< /Filter [/DCTDecode] >>", jpeg, true, 24 * 16 * 3},
      {"DCT over ASCIIHex, its parameters second",
       "<< /Filter [/ASCIIHexDecode /DCTDecode] /DecodeParms [null << >>] >>", hex_of(jpeg), true,
       24 * 16 * 3},
      {"no /Filter", "<< >>", "raw", false, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Value stream = vtest::memory_stream(*doc, c.dict, c.data);
    FilterPtr<> chain(open_image_decoder(stream));
    IMAGEINFO info{};
    EXPECT_EQ(chain->image_info(info), c.image_decoder);
    if (c.image_decoder) {
      EXPECT_EQ(info.width, 24);
      EXPECT_EQ(info.height, 16);
      EXPECT_EQ(info.components, 3);
    }
    size_t n = 0;
    while (chain->getc() >= 0)
      ++n;
    EXPECT_EQ(n, c.bytes);
  }
}

TEST(ImageDecoder, FilterEntriesAndTheLastFilter) {
  DocPtr doc(document_create());
  struct {
    const char* dict;
    const char* last; // last_filter_name, "" for none
    int index0;       // add_image_decoder at index 0 (-1: TYPECHECK)
  } cases[] = {
      {"<< /Filter /FlateDecode >>", "FlateDecode", kNotImageFilter},
      {"<< /Filter [/FlateDecode /JBIG2Decode] >>", "JBIG2Decode", kNotImageFilter},
      {"<< /Filter /JBIG2Decode >>", "JBIG2Decode", kImageDecoderStacked}, // no page: no rows
      {"<< /Filter [] >>", "", kImageDecoderStacked},
      {"<< >>", "", kImageDecoderStacked},
      {"<< /Filter [(DCTDecode)] >>", "", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dict);
    Value stream = vtest::memory_stream(*doc, c.dict, "");
    Value last = last_filter_name(stream);
    EXPECT_EQ(last.type() == PDF_NAME ? std::string(name_record_text(last->u.name)) : "", c.last);
    FILTER* top = new_memory_filter(nullptr, 0);
    int got;
    try {
      got = add_image_decoder(&top, dict_get(stream, N_Filter), dict_get(stream, N_DecodeParms), 0);
    } catch (const VarnelError& e) {
      got = e.code == TYPECHECK ? -1 : -2;
    }
    filter_release(&top);
    EXPECT_EQ(got, c.index0);
  }
}

// A JPEG followed by more content: the decoder over the pass reads to the end of the image
// and the content stream stands on the byte after it, open and readable.
TEST(ImageDecoder, InlinePassStopsAfterTheImageData) {
  if (!vtest::require_tool("cjpeg")) return;
  const std::string jpeg = jpeg_of(20, 12);
  const std::string content = jpeg + "\nEI Q";
  FilterPtr<> source(
      new_memory_filter(reinterpret_cast<const uint8_t*>(content.data()), content.size()));
  {
    auto* dct = new DCTDecode(new InlinePass(source.get()));
    FilterPtr<> chain(dct);
    dct_create_decompressor(*dct);
    size_t n = 0;
    while (chain->getc() >= 0)
      ++n;
    EXPECT_EQ(n, 20u * 12u * 3u);
  }
  std::string rest;
  for (int b; (b = source->getc()) >= 0;)
    rest.push_back(char(b));
  EXPECT_EQ(rest, "\nEI Q");
}

} // namespace

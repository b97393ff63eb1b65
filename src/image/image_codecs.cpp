#include "image/image_codecs.h"

#include "api/options.h"
#include "core/filter.h"
#include "image/dct_decode.h"

namespace varnel {

namespace {

FILTER* make_dct_decoder(FILTER* source, const PDFVALUE&) {
  auto* f = new DCTDecode(source);
  dct_create_decompressor(*f);
  return f;
}

// JPEG quality 75, JPEG 2000 80 and lossless JBIG2 when a setting names no quality.
const IMAGECODEC kCodecs[] = {
    {N_CCITTFaxDecode, kCompressionCCITT, 0, nullptr, nullptr},
    {N_DCTDecode, kCompressionJPEG, 75, make_dct_decoder, nullptr},
    {N_JBIG2Decode, kCompressionJBIG2, 100, nullptr, nullptr},
    {N_JPXDecode, kCompressionJPEG2000, 80, nullptr, nullptr},
};

} // namespace

const IMAGECODEC* image_codec_for_filter(const PDFNAME* name) {
  if (!name) return nullptr;
  for (const IMAGECODEC& c : kCodecs)
    if (name->id == c.filter) return &c;
  return nullptr;
}

const IMAGECODEC* image_codec_for_compression(uint32_t compression) {
  for (const IMAGECODEC& c : kCodecs)
    if (compression == c.compression) return &c;
  return nullptr;
}

} // namespace varnel

#include "image/image_codecs.h"

#include "api/options.h"
#include "core/dict.h"
#include "core/filter.h"
#include "image/ccitt_decode.h"
#include "image/ccitt_encode.h"
#include "image/dct_decode.h"

namespace varnel {

namespace {

FILTER* make_ccitt_decoder(FILTER* source, const PDFVALUE& params) {
  return new CCITTFaxDecode(source, params);
}

// Group 4 rows of the image's width: << /K -1 /Columns width >>.
ENCODINGFILTER* make_ccitt_encoder(PDFOSTREAM* target, const IMAGEENCODING& e, PDFVALUE& parms) {
  Value p;
  new_dict_value(p, 2);
  dict_put(p, N_K, int_value(-1));
  dict_put(p, N_Columns, int_value(e.width));
  auto* f = new CCITTFaxEncode(target, p);
  assign_value(parms, p);
  return f;
}

FILTER* make_dct_decoder(FILTER* source, const PDFVALUE&) {
  auto* f = new DCTDecode(source);
  dct_create_decompressor(*f);
  return f;
}

// JPEG quality 75, JPEG 2000 80 and lossless JBIG2 when a setting names no quality.
const IMAGECODEC kCodecs[] = {
    {N_CCITTFaxDecode, kCompressionCCITT, 0, make_ccitt_decoder, make_ccitt_encoder},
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

/*
 * Ties each supported image compression to its PDF filter name, a default quality and the
 * functions that build its decoder and encoder. The two lookups search one constant table, by
 * filter name when reading and by compression setting when choosing an encoding, and the caller
 * then calls the makers through the row it gets. The makers share one signature per direction, so
 * some ignore arguments that their codec has no use for.
 */
#include "image/image_codecs.h"

#include "api/options.h"
#include "core/dict.h"
#include "core/filter.h"
#include "core/resolve.h"
#include "image/ccitt_decode.h"
#include "image/ccitt_encode.h"
#include "image/dct_codec.h"
#include "image/jbig2_decode.h"
#include "image/jbig2_encode.h"
#include "image/jpx_codec.h"

namespace varnel {

namespace {

FILTER* make_ccitt_decoder(FILTER* source, const PDFVALUE& params, const PDFVALUE&) {
  return new CCITTFaxDecode(source, params);
}

// Group 4 rows of the image's width: << /K -1 /Columns width >>.
ENCODINGFILTER* make_ccitt_encoder(PDFOSTREAM* target, const IMAGEENCODING& e, PDFVALUE& parms) {
  Value p;
  new_dict_value(p, 2);
  dict_put(p, N_K, int_value(-1));
  dict_put(p, N_Columns, int_value(e.width));
  auto* f = new CCITTFaxEncode(target, p);
  // The dictionary that configured the encoder also goes out through parms, so the parameters a
  // decoder later sees match the encoded rows.
  assign_value(parms, p);
  return f;
}

// /ColorTransform of the parameters decides over the JPEG's markers.
FILTER* make_dct_decoder(FILTER* source, const PDFVALUE& params, const PDFVALUE&) {
  auto* f = new DCTDecode(source, params);
  // Creation is a separate step that can leave the filter without a decompressor; the filter is
  // returned even then.
  dct_create_decompressor(*f);
  return f;
}

ENCODINGFILTER* make_dct_encoder(PDFOSTREAM* target, const IMAGEENCODING& e, PDFVALUE&) {
  return new DCTEncode(target, e.width, e.height, e.components, e.quality, e.resolution);
}

FILTER* make_jpx_decoder(FILTER* source, const PDFVALUE&, const PDFVALUE& image) {
  Value colorspace;
  if (image.type == PDF_DICT) colorspace = dict_get(image, N_ColorSpace);
  // Resolved first, so a reference that leads to null counts as no colour space. The decoder is
  // told only whether the image has one, not which.
  resolve_ref(colorspace);
  return new JPXDecode(source, colorspace.type() != PDF_NULL);
}

ENCODINGFILTER* make_jpx_encoder(PDFOSTREAM* target, const IMAGEENCODING& e, PDFVALUE&) {
  return new JPXEncode(target, e.width, e.height, e.components, e.quality);
}

FILTER* make_jbig2_decoder(FILTER* source, const PDFVALUE& params, const PDFVALUE&) {
  return new JBIG2Decode(source, params);
}

// Embedded segments without globals: no parameters.
ENCODINGFILTER* make_jbig2_encoder(PDFOSTREAM* target, const IMAGEENCODING& e, PDFVALUE&) {
  // The component count is not passed on, since JBIG2 codes bilevel images.
  return new JBIG2Encode(target, e.width, e.height, e.quality, e.resolution);
}

// JPEG quality 75, JPEG 2000 80 and lossless JBIG2 when a setting names no quality.
const IMAGECODEC kCodecs[] = {
    {N_CCITTFaxDecode, kCompressionCCITT, 0, make_ccitt_decoder, make_ccitt_encoder},
    {N_DCTDecode, kCompressionJPEG, 75, make_dct_decoder, make_dct_encoder},
    {N_JBIG2Decode, kCompressionJBIG2, 100, make_jbig2_decoder, make_jbig2_encoder},
    {N_JPXDecode, kCompressionJPEG2000, 80, make_jpx_decoder, make_jpx_encoder},
};

} // namespace

// Null for a missing name and for filters outside the table, such as FlateDecode. The result
// points into the constant table and must not be freed.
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

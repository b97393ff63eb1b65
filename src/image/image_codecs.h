// The image codecs by filter name: for each image filter, the decoder that reads it and the
// encoder that writes it, as far as the library has them. The decoder chain and the image
// optimiser find codecs only here, so a codec plugs in with its entry; a filter whose decoder
// or encoder is missing leaves the images that need it as they are.
#pragma once

#include <cstdint>

#include "core/builtin_names.h"
#include "core/values.h"

namespace varnel {

struct FILTER;
struct ENCODINGFILTER;
struct PDFOSTREAM;

// What an encoder is given: the rows it receives (one component sample of bits_per_component
// bits each, interleaved, rows padded to whole bytes), the quality (never 0: the optimiser
// puts in each codec's default) and where the image is drawn (pixels per inch).
struct IMAGEENCODING {
  int32_t width;
  int32_t height;
  int32_t components;
  int32_t bits_per_component;
  int32_t quality;
  double resolution;
};

// A new decoder over source (owned by the decoder once it is made; left to the caller when the
// maker throws), set up from the filter's parameters (a /DecodeParms dictionary or null) and
// the image's dictionary (null for an inline image): a JPEG 2000 decoder delivers the code
// stream's components as they are when the dictionary names a /ColorSpace.
using IMAGE_DECODER_MAKER = FILTER* (*)(FILTER* source, const PDFVALUE& params,
                                        const PDFVALUE& image);
// A new encoder writing into target (not owned); parms receives the /DecodeParms that the
// written data needs (left null when it needs none).
using IMAGE_ENCODER_MAKER = ENCODINGFILTER* (*)(PDFOSTREAM* target, const IMAGEENCODING& encoding,
                                                PDFVALUE& parms);

struct IMAGECODEC {
  BUILTIN_NAME filter;         // /CCITTFaxDecode, /DCTDecode, /JBIG2Decode, /JPXDecode
  uint32_t compression;        // the IMAGESETTINGS compression that writes this filter
  int32_t default_quality;     // the quality when a setting gives none
  IMAGE_DECODER_MAKER decoder; // null: no decoder yet
  IMAGE_ENCODER_MAKER encoder; // null: no encoder yet
};

// The codec of an image filter name, or null for any other name (general filters included).
const IMAGECODEC* image_codec_for_filter(const PDFNAME* name);
// The codec that a compression setting (CCITTFax, JPEG, JBIG2, JPEG2000) writes; null for
// keep and ZIP.
const IMAGECODEC* image_codec_for_compression(uint32_t compression);

} // namespace varnel

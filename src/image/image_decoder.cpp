/*
 * Puts the decoder of a stream's image filter on top of its general filters. open_image_decoder
 * gets the general chain from open_stream, then stack_image_decoder offers the /Filter entries in
 * order to add_image_decoder until one settles the outcome. All three share the chain through a
 * pointer to its top.
 */
#include "image/image_decoder.h"

#include "core/dict.h"
#include "core/errors.h"
#include "core/filter.h"
#include "core/resolve.h"
#include "core/stream_open.h"
#include "core/value_access.h"
#include "image/image_codecs.h"

namespace varnel {

int add_image_decoder(FILTER** holder, const PDFVALUE& filter_in, const PDFVALUE& params_in,
                      int32_t index, const PDFVALUE& image) {
  Value filter(filter_in);
  resolve_ref(filter);
  Value params(params_in);
  resolve_ref(params);
  Value name;
  if (filter.type() == PDF_NULL) return kImageDecoderStacked;
  if (filter.type() == PDF_ARRAY) {
    if (index >= value_length(filter)) return kImageDecoderStacked;
    name = array_get(filter, index);
    if (params.type() == PDF_ARRAY)
      params = array_get(params, index);
    else
      params = Value();
    resolve_ref(params);
  } else {
    if (index != 0) return kImageDecoderStacked;
    name = filter;
  }
  resolve_ref(name);
  if (name.type() != PDF_NAME) throw_typecheck();
  const IMAGECODEC* codec = image_codec_for_filter(name->u.name);
  if (!codec) return kNotImageFilter;
  if (!codec->decoder) return kImageDecoderMissing;
  *holder = codec->decoder(*holder, params, image);
  // The assignment happens only once the maker has returned, so a throw leaves *holder on the old
  // chain for the caller to release.
  return kImageDecoderStacked;
}

int stack_image_decoder(FILTER** holder, const PDFVALUE& filter, const PDFVALUE& params,
                        const PDFVALUE& image) {
  // Needs no bound, because an index past the last entry returns kImageDecoderStacked. For
  // [/FlateDecode /DCTDecode], index 0 gives kNotImageFilter and index 1 ends the loop.
  for (int32_t i = 0;; ++i) {
    const int r = add_image_decoder(holder, filter, params, i, image);
    if (r != kNotImageFilter) return r;
  }
}

FILTER* open_image_decoder(PDFVALUE& image_in) {
  Value image = Value::adopt(image_in);
  // Cleared before anything below can throw, since image now holds the value.
  image_in = PDFVALUE{};
  resolve_ref(image);
  if (!value_is_stream(image)) throw_typecheck();
  Value copy(image);
  FILTER* top = open_stream(copy, 1);
  try {
    if (stack_image_decoder(&top, dict_get(image, N_Filter), dict_get(image, N_DecodeParms),
                            image) == kImageDecoderMissing)
      throw_undefined();
  } catch (...) {
    // top is a raw pointer, so the chain would leak without this release.
    filter_release(&top);
    throw;
  }
  return top;
}

Value last_filter_name(const PDFVALUE& stream) {
  Value filter = dict_get(stream, N_Filter);
  resolve_ref(filter);
  if (filter.type() == PDF_ARRAY) {
    const int32_t n = value_length(filter);
    if (n == 0) return Value();
    filter = array_get(filter, n - 1);
    resolve_ref(filter);
  }
  return filter;
}

} // namespace varnel

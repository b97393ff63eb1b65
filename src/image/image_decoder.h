// The decoder chain of an image: the general decoding filters that open_stream stacks from the
// front of /Filter, with the stream's image decoder (CCITT fax, JBIG2, DCT, JPEG 2000) on top,
// so that /Filter [/FlateDecode /DCTDecode] reads DCT over Flate over the file. Filters listed
// after the image filter are not applied.
#pragma once

#include <cstdint>

#include "core/values.h"

namespace varnel {

struct FILTER;

// What add_image_decoder did.
enum : int {
  kImageDecoderStacked = 0, // a decoder is the new top (also: nothing at that index)
  kNotImageFilter = 1,      // the entry is no image filter: the caller tries the next index
  kImageDecoderMissing = 2, // an image filter whose decoder the library does not have yet
};

// *holder is the top of a chain. With an array filter the entry at index is the filter name and
// the /DecodeParms element at index its parameters (null when params is no array or is
// shorter); an index at or past the array's end stacks nothing. A single filter is entry 0
// (with params as they are); any other index, or no filter, stacks nothing. The new decoder takes
// the chain over and becomes *holder. image is the image's dictionary (null for an inline
// image). TYPECHECK when the entry is no name; a decoder's set-up failure passes on (the chain
// in *holder is then still whole).
int add_image_decoder(FILTER** holder, const PDFVALUE& filter, const PDFVALUE& params,
                      int32_t index, const PDFVALUE& image = PDFVALUE{});

// Stacks the first image filter's decoder of filter (as add_image_decoder, trying index 0, 1,
// ... while the entries are no image filters) over *holder. Returns kImageDecoderMissing for an
// image filter without a decoder, else kImageDecoderStacked (*holder unchanged when no entry is
// an image filter).
int stack_image_decoder(FILTER** holder, const PDFVALUE& filter, const PDFVALUE& params,
                        const PDFVALUE& image = PDFVALUE{});

// Consumes image (a stream, references followed). Its data through the general filters, with
// the first image filter of /Filter on top when it has one; the caller releases the chain with
// filter_release. TYPECHECK when the value is no stream, UNDEFINED when the image filter has
// no decoder yet.
FILTER* open_image_decoder(PDFVALUE& image);

// /Filter of the stream (references followed), or the last element of a /Filter array; null
// when there is none (an empty array included).
Value last_filter_name(const PDFVALUE& stream);

} // namespace varnel

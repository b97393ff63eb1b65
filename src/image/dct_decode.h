// JPEG (DCT) decoding filter over libjpeg. Every call into libjpeg runs under the filter's
// error manager, which leaves a failing call by a non-local jump back into the filter: libjpeg
// never ends the process, and no C++ exception ever crosses libjpeg's C frames (the source
// manager catches what the source stream throws and hands it on after libjpeg has returned).
#pragma once

#include <cstdint>

#include "core/codec_base.h"

namespace varnel {

// The decompressor record, its error manager and source manager (defined in dct_decode.cpp).
struct DCTDECOMPRESSOR;

struct DCTDecode : DECODINGFILTER {
  // Takes ownership of source. The decompressor is made by dct_create_decompressor.
  explicit DCTDecode(FILTER* source);
  ~DCTDecode() override;

  // Delivers one decoded scanline per fill (width x output components bytes, components
  // interleaved). A codec failure ends the data; the rows already delivered stand.
  void fill() override;
  // Finishes and destroys the decompressor, then closes as DECODINGFILTER.
  void close() override;
  // Reads the header on first use and fills width, height, 8 bits, the component count and
  // the JFIF resolution (unit 1 dots per inch, unit 2 dots per centimetre x 2.54, a zero
  // density 96 for that direction, any other unit 96 x 96). A header that cannot be read gives
  // width and height 0 at 96 x 96 dpi. Always returns true.
  bool image_info(IMAGEINFO& info) override;

  // Aborts and destroys the decompressor (nothing when there is none).
  void destroy_decompressor();

  DCTDECOMPRESSOR* codec = nullptr; // null before creation and once destroyed

  // Where decoding stands: header not yet read, header read, decompression started, failed.
  enum State : uint8_t { kNoHeader, kHeader, kStarted, kFailed };
  State state = kNoHeader;

private:
  // Skips to the start-of-image marker and reads the header; false when that fails (the
  // decompressor is then destroyed).
  bool read_header();
  // Destroys the decompressor after a failure and rethrows what the source threw, if anything.
  void fail();
};

// Creates the filter's decompressor: the error manager, the decompression object (the
// installed libjpeg's library version) and the memory limit. When libjpeg refuses, the filter
// is left without one (its header then reads as unusable).
void dct_create_decompressor(DCTDecode& filter);

} // namespace varnel

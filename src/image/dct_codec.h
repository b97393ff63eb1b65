// JPEG (DCT) filters over libjpeg: DCTDecode reads /DCTDecode data, DCTEncode writes it. Every
// call into libjpeg runs under one error manager, which prints the codec's messages through
// the debug output and leaves a failing call by a non-local jump back into the filter:
// libjpeg never ends the process, and no C++ exception ever crosses libjpeg's C frames (the
// source and destination managers catch what their streams throw and hand it on after
// libjpeg has returned).
#pragma once

#include <cstdint>

#include "core/codec_base.h"
#include "core/values.h"

namespace varnel {

// The decompressor and compressor records with their error manager and source or
// destination manager (defined in dct_codec.cpp).
struct DCTDECOMPRESSOR;
struct DCTCOMPRESSOR;

struct DCTDecode : DECODINGFILTER {
  // Takes ownership of source. The decompressor is made by dct_create_decompressor.
  explicit DCTDecode(FILTER* source);
  // As above, with /ColorTransform read from params (a /DecodeParms dictionary; anything else
  // leaves the colour transform to the markers). When reading params throws (a reference
  // chain too long), the source is the caller's again.
  DCTDecode(FILTER* source, const PDFVALUE& params);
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

  // /ColorTransform of the parameters: 0 the samples are decoded as they are stored, 1 three
  // components are YCbCr and four YCCK; -1 (absent) as the JFIF and Adobe markers say.
  int32_t color_transform = -1;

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

// The quality a JPEG is written at: above 100 becomes 100, below 0 becomes 50 (0 stays 0,
// which libjpeg takes as its lowest quality).
int32_t dct_quality(int32_t quality);

struct DCTEncode : ENCODINGFILTER {
  // Writes a baseline JPEG of width x height pixels into target (not owned): 1 component grey,
  // 3 RGB (coded as YCbCr), 4 CMYK (coded as YCCK with an Adobe marker), at dct_quality of
  // quality. A resolution that rounds to 1 dpi or more is written as the JFIF density in dots
  // per inch. A set-up libjpeg refuses (an empty image, one beyond libjpeg's 65,500 pixels, a
  // bad component count) prints the codec's message and raises IOERROR.
  DCTEncode(PDFOSTREAM* target, int32_t width, int32_t height, int32_t components, int32_t quality,
            double resolution);
  // Closes (errors dropped), then destroys.
  ~DCTEncode() override;

  // Rows come in through write: the buffer holds one scanline. When it is full and scanlines
  // remain, the row is compressed; the buffer is emptied in any case.
  void flush() override;
  // Once: flush, the last row again while fewer scanlines than the height were written, the
  // end of the JPEG, the compressor destroyed. IOERROR when libjpeg fails, or the code the
  // target threw (LIMITCHECK for a memory stream beyond its bound).
  void close() override;

  DCTCOMPRESSOR* codec = nullptr; // null once closed
  int32_t row_bytes = 0;          // width x components

private:
  // Destroys the compressor after a failure and throws what the target threw, else IOERROR.
  [[noreturn]] void fail();
};

} // namespace varnel

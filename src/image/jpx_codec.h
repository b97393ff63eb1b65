// JPEG 2000 filters over OpenJPEG: JPXDecode reads /JPXDecode data (a raw code stream or a JP2
// file), JPXEncode writes a raw code stream. The compressed data pass through memory streams
// of OpenJPEG; its errors and warnings, and the faults this layer finds itself, are printed
// through the debug output as "%J2K ! " lines. OpenJPEG reports failures by its results, so
// nothing here jumps or throws across its frames, and it runs without worker threads.
#pragma once

#include <cstdint>

#include "core/codec_base.h"

namespace varnel {

// The decoder's state and the encoder's (defined in jpx_codec.cpp).
struct JPXDECODER;
struct JPXENCODER;

struct JPXDecode : DECODINGFILTER {
  // Takes ownership of source; reads its data whole, tells a raw code stream (FF 4F FF 51) from
  // a JP2 file (whose boxes must lie within the data) and reads the code stream's header. With
  // colorspace_given (the image dictionary names a /ColorSpace) the code stream's components
  // come as they are; without, a JP2 palette is applied and a channel definition orders the
  // colours. Opacity channels are never delivered as colour. A failure (damaged boxes or
  // header, a component subsampled or of another size, an image beyond the decoder's memory
  // bound) prints its "%J2K ! " lines and raises IOERROR; the source is then the caller's again.
  // The bound is what OpenJPEG may hold of the decoded image (4 bytes a sample of every
  // component).
  JPXDecode(FILTER* source, bool colorspace_given,
            uint64_t memory_limit = limits::kMaxJpxImageBytes);
  ~JPXDecode() override;

  // The image is decoded on the first fill; each fill delivers one row of the colour channels,
  // interleaved, at the image's depth (see image_info): samples below 8 bits packed as they
  // are, deeper ones shifted down to 8 bits, signed ones offset by half their range. A
  // decoding failure prints its lines and ends the data.
  void fill() override;
  // Frees the decoder's state, then closes as DECODINGFILTER.
  void close() override;
  // Width and height of the image, the depth of its first colour channel when below 8 bits
  // (else 8), the number of colour channels, 96 x 96 dpi.
  bool image_info(IMAGEINFO& info) override;

  // Whether the image has an opacity channel (given by its channel definition box).
  bool has_alpha() const;
  // The opacity of row y (0 to height - 1) as 8-bit samples, width bytes; false when there is
  // no opacity or the image could not be decoded.
  bool alpha_row(int32_t y, uint8_t* out);

  JPXDECODER* state = nullptr; // null once closed

private:
  // Decodes the whole image on first use; false when that fails.
  bool decode();
};

// The number of resolution levels an image of that size is coded with: floor(log2(smaller
// side)) + 1, at most 6.
int32_t jpx_resolutions(int32_t width, int32_t height);
// The distortion target (PSNR in dB) of the single quality layer of a lossy code stream.
double jpx_distortion_target(int32_t quality);

struct JPXEncode : ENCODINGFILTER {
  // Writes a raw JPEG 2000 code stream of width x height pixels of 8-bit components into
  // target (not owned): one quality layer, tiles of 256 x 256 when a side exceeds 255 pixels,
  // jpx_resolutions levels, the colour transform for 3 components; quality 100 (or more)
  // codes reversibly (lossless), lower qualities irreversibly at jpx_distortion_target. A
  // set-up OpenJPEG refuses prints its lines and raises IOERROR; sizes below 1 or
  // components outside 1 to 4 raise RANGECHECK.
  JPXEncode(PDFOSTREAM* target, int32_t width, int32_t height, int32_t components, int32_t quality);
  // Closes (errors dropped), then destroys.
  ~JPXEncode() override;

  // Rows come in through write: the buffer holds one row, which is moved into the stripe of
  // rows being gathered; a full stripe (one row of tiles) is coded.
  void flush() override;
  // Once: flush, the last row again for rows never written, the last stripe coded and the
  // code stream ended. IOERROR when OpenJPEG fails, or the code the target threw.
  void close() override;

  JPXENCODER* state = nullptr; // null once closed

private:
  // Codes the rows gathered as one row of tiles.
  void code_stripe();
  // Frees the state after a failure and throws what the target threw, else IOERROR.
  [[noreturn]] void fail();
};

} // namespace varnel

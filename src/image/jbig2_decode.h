// JBIG2 decoding filter: decodes the page of an embedded /JBIG2Decode stream (the segments of
// /JBIG2Globals first, then the image's own) when it is set up, then hands out one row per fill.
#pragma once

#include <cstdint>

#include "core/codec_base.h"
#include "core/values.h"

struct Vek_State;
struct VekImage;

namespace varnel {

struct JBIG2Decode : DECODINGFILTER {
  // Takes ownership of source and decodes the page; params is the /DecodeParms value (its
  // /JBIG2Globals stream, when there is one, is read first). IOERROR when the segments cannot
  // be decoded (the source is then the caller's again). A stream without page information
  // gives no rows.
  JBIG2Decode(FILTER* source, const PDFVALUE& params);
  ~JBIG2Decode() override;

  // Offers the next page row, (width + 7) / 8 bytes with 0 black, or sets end of data after
  // the last one.
  void fill() override;
  // Frees the page, then closes as DECODINGFILTER.
  void close() override;
  // The page's width x height, 1 bit, 1 component, its resolution (72 dpi when unknown). False
  // without a page.
  bool image_info(IMAGEINFO& info) override;

  Vek_State* vek = nullptr;
  VekImage* page = nullptr;
  int32_t next_row = 0;
  int32_t row_bytes = 0;
  uint8_t* row = nullptr; // one output row; also the buffer
  double x_dpi = 72;
  double y_dpi = 72;

private:
  void release();
};

} // namespace varnel

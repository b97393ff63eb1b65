// Predictor stage behind Flate and LZW: TIFF predictor 2 (horizontal differencing) and the
// PNG row filters chosen per row by a tag byte.
#pragma once

#include <cstdint>

#include "core/codec_base.h"

namespace varnel {

// Predictor parameters of a /DecodeParms dictionary (read by read_decode_parms).
struct PREDICTORPARAMS {
  int32_t predictor = 1; // 1 none, 2 TIFF, 10..15 PNG
  int32_t colors = 1;
  int32_t columns = 1;
  int32_t bits_per_component = 8;
  int32_t bytes_per_pixel = 1; // (bits x colours + 7) / 8
  int32_t row_bytes = 1;       // (bits x colours x columns + 7) / 8
};

// Undoes the predictor of the data of its source, row by row. A PNG row tag above 4 raises
// IOERROR; a row cut short by the end of the source is delivered as far as it came.
struct PredictorDecode : DECODINGFILTER {
  // params as read_decode_parms gives them (row bytes at most the predictor row cap).
  PredictorDecode(FILTER* source, const PREDICTORPARAMS& params);
  ~PredictorDecode() override;
  void fill() override;
  // Frees the row buffer, then closes as DECODINGFILTER.
  void close() override;

  int32_t predictor, colors, columns, bits_per_component, bytes_per_pixel, row_bytes;
  uint8_t* row = nullptr; // owned: bytes per pixel of zeros, the row, bytes per pixel spare
  int32_t row_size = 0;   // row bytes + 2 x bytes per pixel
  int32_t bytes_left = 0; // bytes of the current row still to decode
  int32_t tag = 0;        // filter of the current row (0 None .. 4 Paeth; Sub under TIFF)
  int32_t left = 0, current = 0, up = 0; // positions in the row buffer
};

} // namespace varnel

// CCITT fax decoding filter: T.4 one-dimensional (Modified Huffman), T.4 two-dimensional
// (Modified READ) and T.6 (Group 4) data, one decoded row per fill. The code tables are the
// MMR codec's of the JBIG2 library.
#pragma once

#include <cstdint>

#include "core/codec_base.h"
#include "image/ccitt_params.h"

namespace varnel {

struct CCITTFaxDecode : DECODINGFILTER, CCITTFaxParams {
  // Takes ownership of source and sets up from params (a /DecodeParms dictionary, or anything
  // else for every default). RANGECHECK for Columns outside 1 to the widest fax row; the
  // source is then the caller's again.
  CCITTFaxDecode(FILTER* source, const PDFVALUE& params);
  ~CCITTFaxDecode() override;

  // Decodes one row and offers its row length bytes (white 1, black 0; swapped under
  // BlackIs1), or sets end of data: after Rows rows, at two end-of-line codes in a row, or
  // when the source has ended. A damaged row beyond the DamagedRowsBeforeError allowance
  // raises IOERROR. Every whole byte the code reader holds unused goes back to the source, so
  // the source stands right after the last byte from which a bit was used.
  void fill() override;
  // Frees the rows, then closes as DECODINGFILTER.
  void close() override;
  // Columns x Rows (-1 without a row limit), 1 bit, 1 component, 96 x 96 dpi.
  bool image_info(IMAGEINFO& info) override;

  int32_t row_length = 0;           // bytes per row
  uint8_t* current_row = nullptr;   // row length + guard; also the output buffer
  uint8_t* reference_row = nullptr; // the last complete row (first: all white)
  int32_t rows_decoded = 0;
  int32_t bit_count = 0;  // bits held in the accumulator
  uint32_t bits = 0;      // held bits, from the most significant end
  int32_t empty_rows = 0; // rows that ended before their first pixel
  bool skip_to_first_eol = false;

  int32_t source_bits = 0; // held bits read from the source (below them: end-of-line fill)
  int fill_phase = 0;      // the next fill byte after the source's end: 0 for 00, 1 for 01
  int white = 1;           // the value of a white pixel
  bool finished = false;   // no more rows

private:
  void need(int n);
  uint32_t peek(int n) const { return bits >> (32 - n); }
  void consume(int n);
  void push_back();
  void finish();
  void skip_to_eol();
  bool skip_zeros_to_eol();
  bool read_eol();
  void damaged_row();
  bool bad_run(int32_t result, int colour);
  int32_t decode_run(int colour, int32_t limit, bool at_start);
  bool decode_row(int32_t& a0);
  bool decode_row_1d(int32_t& a0, bool at_start);
  bool decode_row_2d(int32_t& a0);
};

} // namespace varnel

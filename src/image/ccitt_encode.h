// CCITT fax encoding filter: writes T.4 one-dimensional, T.4 two-dimensional or T.6 (Group 4)
// data for /CCITTFaxDecode, row by row, into a memory stream. The code tables are the MMR
// codec's of the JBIG2 library.
#pragma once

#include <cstdint>

#include "core/codec_base.h"
#include "image/ccitt_params.h"

namespace varnel {

struct CCITTFaxEncode : ENCODINGFILTER, CCITTFaxParams {
  // Writes into target (not owned), set up from params (a parameter dictionary, or anything
  // else for every default). RANGECHECK for Columns outside 1 to the widest fax row.
  CCITTFaxEncode(PDFOSTREAM* target, const PDFVALUE& params);
  // Closes (errors dropped), then destroys.
  ~CCITTFaxEncode() override;

  // Rows come in through write: the buffer holds one row (white 1, black 0; swapped under
  // BlackIs1, pad bits ignored). Nothing happens until it holds a whole row, which is then
  // encoded and the buffer emptied.
  void flush() override;
  // Once: encodes a last whole row (the bytes of an incomplete one are dropped), writes the
  // end-of-block codes when EndOfBlock is set, pads the last byte with 0 bits and frees the
  // rows. IOERROR when the target is in its error state (at its end).
  void close() override;

  int32_t row_length = 0;
  uint8_t* current_row = nullptr;   // row length + guard; also the input buffer
  uint8_t* reference_row = nullptr; // the last row encoded (first: all white)
  int32_t rows_encoded = 0;
  int32_t bit_count = 0; // bits waiting in the accumulator (0 to 7)
  uint32_t bits = 0;     // the waiting bits, in the low bit_count bits
  int white = 1;         // the value of a white pixel

private:
  void put_bits(uint32_t code, int length);
  void pad_to(int bit_in_byte);
  void put_run(int colour, int32_t run);
  void encode_row();
  void encode_1d();
  void encode_2d();
};

} // namespace varnel

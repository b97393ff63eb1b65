// What the CCITT fax decoding and encoding filters share: the parameters of /DecodeParms and
// the row operations both run on rows of packed pixels (most significant bit first, one guard
// byte 0x55 after the row's last byte).
#pragma once

#include <cstdint>

#include "core/filter.h"
#include "core/values.h"

namespace varnel {

struct CCITTFaxParams {
  int32_t k = 0; // < 0 two-dimensional (Group 4); 0 one-dimensional; > 0 mixed
  int32_t columns = 1728;
  int32_t rows = 0; // the decoder turns 0 or below into -1: no row limit
  int32_t damaged_rows_before_error = 0;
  bool end_of_line = false;
  bool uncompressed = false; // read, not used
  bool encoded_byte_align = false;
  bool end_of_block = true;
  bool black_is_1 = false;
};

// Reads the parameters from a /DecodeParms dictionary (anything else gives every default):
// numbers are integers or reals rounded with floor(x + 0.5), other types keep the default;
// booleans are true (EndOfBlock: false) only for that exact value. RANGECHECK when Columns is
// outside 1 to the widest fax row.
void read_ccitt_params(CCITTFaxParams& out, const PDFVALUE& params);

// Bytes of a row of columns pixels.
inline int32_t ccitt_row_length(int32_t columns) { return (columns + 7) / 8; }

// The set-up both filters share: reads the parameters into out (read_ccitt_params), then
// allocates the current and the reference row, row length + 1 bytes each, white with the
// guard byte, and makes the current row the stream's buffer (its old buffer freed). Returns
// the row length. When it throws nothing is allocated.
int32_t ccitt_set_up(FILTER& stream, CCITTFaxParams& out, const PDFVALUE& params,
                     uint8_t*& current_row, uint8_t*& reference_row);
// Frees both rows and clears the pointers.
void ccitt_free_rows(uint8_t*& current_row, uint8_t*& reference_row);

// The pixel at x (0 or 1).
inline int ccitt_pixel(const uint8_t* row, int32_t x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

// The first position at or after from whose pixel is bit, columns when there is none. Bytes
// that hold no pixel of that value are skipped whole; the guard byte, which holds both values,
// stops the scan at the row's end. A position beyond columns is traced and gives columns.
int32_t ccitt_find_run(const uint8_t* row, int32_t columns, int32_t from, int bit);

// The changing element b1 of a reference row: the first pixel of the value other than colour
// (the value at a0) whose left neighbour has value colour, strictly right of a0 or, at the
// start of a row (the imaginary a0 before pixel 0, white), at or after 0. columns when none.
int32_t ccitt_find_b1(const uint8_t* row, int32_t columns, int32_t a0, int colour, bool start);

// Sets pixels [from, to) to bit; to is clamped to columns.
void ccitt_fill_run(uint8_t* row, int32_t columns, int32_t from, int32_t to, int bit);

} // namespace varnel

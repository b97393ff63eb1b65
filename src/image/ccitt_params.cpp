/*
 * Turns a parameter dictionary into checked fax settings, gives a filter its two pixel rows, and
 * finds and paints runs of equal pixels in such rows. Set-up reads the parameters first, since the
 * column count fixes the size of both rows. The run searches rely on the guard byte that set-up
 * stores behind each row: it ends their scan, so it must stay intact for as long as the rows are
 * in use.
 */
#include "image/ccitt_params.h"

#include <cstdlib>
#include <cstring>

#include "core/alloc.h"
#include "core/debug.h"
#include "core/dict.h"
#include "core/errors.h"
#include "core/limits.h"
#include "core/resolve.h"
#include "core/value_access.h"

namespace varnel {

namespace {

void read_number(const PDFVALUE& params, BUILTIN_NAME key, int32_t& out) {
  Value v = dict_get(params, key);
  value_as_int(v, out); // other types keep the default
}

// The boolean value under key, or none (other types and absent keys).
int read_boolean(const PDFVALUE& params, BUILTIN_NAME key) {
  Value v = dict_get(params, key);
  resolve_ref(v);
  if (v.type() != PDF_BOOLEAN) return -1;
  return value_bool(v) ? 1 : 0;
}

} // namespace

void read_ccitt_params(CCITTFaxParams& out, const PDFVALUE& params_in) {
  out = CCITTFaxParams{};
  Value params(params_in);
  resolve_ref(params);
  if (params.type() == PDF_DICT) {
    read_number(params, N_K, out.k);
    read_number(params, N_Columns, out.columns);
    read_number(params, N_Rows, out.rows);
    read_number(params, N_DamagedRowsBeforeError, out.damaged_rows_before_error);
    out.end_of_line = read_boolean(params, N_EndOfLine) == 1;
    out.uncompressed = read_boolean(params, N_Uncompressed) == 1;
    out.encoded_byte_align = read_boolean(params, N_EncodedByteAlign) == 1;
    // The default here is true, so an absent key (-1) must count as set; only an explicit false
    // (0) clears it.
    out.end_of_block = read_boolean(params, N_EndOfBlock) != 0;
    out.black_is_1 = read_boolean(params, N_BlackIs1) == 1;
  }
  // Checked before any row length is computed, so every allocated row holds at least one byte.
  if (out.columns < 1 || out.columns > limits::kMaxFaxColumns) throw_rangecheck();
}

int32_t ccitt_set_up(FILTER& stream, CCITTFaxParams& out, const PDFVALUE& params,
                     uint8_t*& current_row, uint8_t*& reference_row) {
  read_ccitt_params(out, params);
  const int32_t length = ccitt_row_length(out.columns);
  uint8_t* current = static_cast<uint8_t*>(checked_malloc(uint64_t(length) + 1));
  uint8_t* reference;
  try {
    reference = static_cast<uint8_t*>(checked_malloc(uint64_t(length) + 1));
  } catch (...) {
    std::free(current);
    throw;
  }
  std::memset(current, out.black_is_1 ? 0x00 : 0xFF, size_t(length));
  current[length] = 0x55;
  std::memcpy(reference, current, size_t(length) + 1);
  // The old buffer goes only after both allocations have succeeded, so a throw leaves the stream's
  // buffer as it was.
  if (stream.owns_buffer) std::free(stream.buf_start);
  // The row is freed through ccitt_free_rows, so the stream must not free it as its own buffer.
  stream.owns_buffer = false;
  stream.buf_start = stream.rptr = stream.dend = current;
  // The end excludes the guard byte, which is not part of the buffer.
  stream.buf_end = current + length;
  current_row = current;
  reference_row = reference;
  return length;
}

void ccitt_free_rows(uint8_t*& current_row, uint8_t*& reference_row) {
  std::free(current_row);
  std::free(reference_row);
  current_row = reference_row = nullptr;
}

int32_t ccitt_find_run(const uint8_t* row, int32_t columns, int32_t from, int bit) {
  if (from >= columns) {
    if (from > columns) debug_print("from: %d in find_run\n", from);
    return columns;
  }
  // The pixels searched for become 1 bits; those left of from are masked off.
  const uint8_t flip = bit ? 0x00 : 0xFF;
  int32_t i = from >> 3;
  unsigned b = unsigned(row[i] ^ flip) & (0xFFu >> (from & 7));
  while (b == 0)
    b = unsigned(row[++i] ^ flip);
  // The count is over 32 bits, hence the 24: b = 0x10 has 27 leading zeros and gives pixel 3 of
  // its byte.
  int32_t x = i * 8 + __builtin_clz(b) - 24;
  // A match in the pad bits or the guard byte lies at or beyond columns and counts as none.
  return x < columns ? x : columns;
}

int32_t ccitt_find_b1(const uint8_t* row, int32_t columns, int32_t a0, int colour, bool start) {
  int32_t q = start ? 0 : a0 + 1;
  if (q >= columns) return columns;
  // Left of q the colour must be a0's: step over a run of the other value that covers q - 1.
  if (q > 0 && ccitt_pixel(row, q - 1) != colour) q = ccitt_find_run(row, columns, q, colour);
  // With row 11100111, a0 = 0 and colour 0, q moves from 1 to 3 and the result is 5.
  return ccitt_find_run(row, columns, q, colour ^ 1);
}

void ccitt_fill_run(uint8_t* row, int32_t columns, int32_t from, int32_t to, int bit) {
  if (to > columns) to = columns;
  if (from < 0) from = 0;
  if (from >= to) return;
  int32_t first = from >> 3, last = (to - 1) >> 3;
  uint8_t head = uint8_t(0xFFu >> (from & 7));
  uint8_t tail = uint8_t(0xFFu << (7 - ((to - 1) & 7)));
  auto put = [&](int32_t i, uint8_t mask) {
    row[i] = bit ? uint8_t(row[i] | mask) : uint8_t(row[i] & ~mask);
  };
  if (first == last) {
    // Within one byte both masks apply: pixels 3 to 5 (to = 6) give 0x1F & 0xFC = 0x1C.
    put(first, uint8_t(head & tail));
    return;
  }
  put(first, head);
  if (last - first > 1) std::memset(row + first + 1, bit ? 0xFF : 0x00, size_t(last - first - 1));
  put(last, tail);
}

} // namespace varnel

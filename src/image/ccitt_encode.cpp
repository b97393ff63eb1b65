/*
 * Compresses one-bit rows into CCITT fax codes. The row being filled is itself the filter's write
 * buffer: once it is full, flush has it coded, the two rows change places so that it becomes the
 * reference, and the buffer moves to the other one. Codes pass through a bit accumulator that
 * hands whole bytes to the target. Closing codes the last full row, adds the end codes, pads the
 * final byte and frees the rows.
 */
#include "image/ccitt_encode.h"

#include <limits>
#include <utility>

#include "core/errors.h"
#include "core/memstream.h"
#include "jbig2/g4/g4_codes.h"

namespace varnel {

CCITTFaxEncode::CCITTFaxEncode(PDFOSTREAM* t, const PDFVALUE& params) : ENCODINGFILTER(t) {
  try {
    // The reference row starts white; the current row takes the rows written.
    row_length = ccitt_set_up(*this, *this, params, current_row, reference_row);
  } catch (...) {
    // A failed constructor leaves the target with the caller, so it is detached before the base
    // part is destroyed.
    target = nullptr;
    throw;
  }
  white = black_is_1 ? 0 : 1;
}

CCITTFaxEncode::~CCITTFaxEncode() {
  // An exception leaving a destructor would end the program; callers who need to learn of write
  // errors must call close themselves.
  try {
    CCITTFaxEncode::close();
  } catch (...) {
  }
}

// ---- Code writer ----------------------------------------------------------------------------

void CCITTFaxEncode::put_bits(uint32_t code, int length) {
  bits = (bits << length) | code;
  bit_count += length;
  // Fewer than 8 bits stay pending between calls: 3 pending bits and a 13-bit code make two bytes
  // and leave none.
  while (bit_count >= 8) {
    bit_count -= 8;
    const uint8_t byte = uint8_t(bits >> bit_count);
    if (target->write_mode && target->dend < target->rptr)
      *target->dend++ = byte;
    else
      target->write(&byte, 1); // grows the target; IOERROR once it has ended
  }
  bits &= (1u << bit_count) - 1;
}

// 0 bits until the bit count within the current byte is bit_in_byte (0 or 4).
void CCITTFaxEncode::pad_to(int bit_in_byte) {
  // Adding 8 keeps the remainder from going negative: from 6 pending bits to 4 takes 6 zeros,
  // which complete one byte and leave 4.
  const int n = (bit_in_byte - bit_count + 8) % 8;
  if (n > 0) put_bits(0, n);
}

// A run: 2,560 make-up codes while it is that long, the make-up code of its multiple of 64,
// then the terminating code of the rest.
void CCITTFaxEncode::put_run(int colour, int32_t run) {
  const G4Code* makeup = CodeTable(colour, G4_MAKEUP);
  while (run >= G4_MAX_MAKEUP) {
    put_bits(makeup[G4_MAKEUP_CODES - 1].code, makeup[G4_MAKEUP_CODES - 1].length);
    run -= G4_MAX_MAKEUP;
  }
  if (run >= 64) {
    // Entry i stands for 64 * (i + 1). A run of 2700 gives the 2560 code, then 140 left: entry 1
    // for 128 and terminating code 12. A multiple of 64 still ends with terminating code 0,
    // because the decoder adds up until it meets one.
    const G4Code& c = makeup[run / 64 - 1];
    put_bits(c.code, c.length);
  }
  const G4Code& t = CodeTable(colour, G4_TERMINATING)[run % 64];
  put_bits(t.code, t.length);
}

// ---- Rows -----------------------------------------------------------------------------------

void CCITTFaxEncode::encode_1d() {
  int colour = 0;
  // A row starts with a white run, so one that begins with black gets a white run of length 0
  // first.
  for (int32_t pos = 0; pos < columns; colour ^= 1) {
    const int32_t next = ccitt_find_run(current_row, columns, pos, white ^ colour ^ 1);
    put_run(colour, next - pos);
    pos = next;
  }
}

void CCITTFaxEncode::encode_2d() {
  int colour = 0;
  bool start = true;
  for (int32_t a0 = 0; a0 < columns; start = false) {
    const int bit = white ^ colour;
    const int32_t a1 = ccitt_find_run(current_row, columns, a0, bit ^ 1);
    int32_t b1 = ccitt_find_b1(reference_row, columns, a0, bit, start);
    int32_t b2 = ccitt_find_run(reference_row, columns, b1, bit);
    int passes = 0;
    // Passes are only counted here, not written, so that horizontal mode can still code the whole
    // stretch from a0.
    while (b2 < a1 && passes < 8) {
      ++passes;
      b1 = ccitt_find_b1(reference_row, columns, b2, bit, false);
      b2 = ccitt_find_run(reference_row, columns, b1, bit);
    }
    const int32_t offset = a1 - b1;
    // Vertical mode reaches 3 pixels either way. Three to seven passes are worth it only for a run
    // of 64 or more; at eight the search may have stopped early, so b1 is not used.
    if ((passes > 2 && (passes > 7 || a1 - a0 < 64)) || offset < -3 || offset > 3) {
      const int32_t a2 = ccitt_find_run(current_row, columns, a1, bit);
      put_bits(G4_HORIZONTAL.code, G4_HORIZONTAL.length);
      put_run(colour, a1 - a0);
      put_run(colour ^ 1, a2 - a1);
      // Two runs were written, so the colour at the new a0 is the same as before.
      a0 = a2;
    } else {
      for (int i = 0; i < passes; ++i)
        put_bits(G4_PASS.code, G4_PASS.length);
      // The table runs from -3 to 3: a1 = 60 against b1 = 62 is offset -2, entry 1.
      const G4Code& v = G4_VERTICAL[offset + 3];
      put_bits(v.code, v.length);
      a0 = a1;
      colour ^= 1;
    }
  }
}

void CCITTFaxEncode::encode_row() {
  if (!target || target->eod) throw_ioerror();
  if (end_of_line) {
    if (encoded_byte_align) pad_to(4); // the code then ends on a byte boundary
    put_bits(G4_EOL.code, G4_EOL.length);
  }
  bool two_d = k < 0;
  if (k > 0) {
    // One row in k is coded without a reference: for K = 4 these are rows 0, 4 and 8, tagged 1.
    two_d = rows_encoded % k != 0;
    put_bits(two_d ? 0 : 1, 1);
  }
  if (two_d)
    encode_2d();
  else
    encode_1d();
  // The coded row becomes the next reference. The buffer pointers still name it until flush resets
  // them.
  std::swap(current_row, reference_row);
  if (rows_encoded < std::numeric_limits<int32_t>::max()) ++rows_encoded;
  if (encoded_byte_align) pad_to(end_of_line ? 4 : 0);
}

void CCITTFaxEncode::flush() {
  if (!current_row) {
    FILTER::flush();
    return;
  }
  // Only a full row is coded; a partly filled one stays in the buffer and can take the rest.
  if (write_mode && dend - buf_start == row_length) {
    encode_row();
    buf_start = dend = current_row;
    buf_end = current_row + row_length;
  }
  write_mode = true;
  saved_end = nullptr;
  pushback = 0;
  rptr = buf_start + row_length;
}

void CCITTFaxEncode::close() {
  if (!current_row) { // closed already
    FILTER::close();
    return;
  }
  // Shared by both ways out, so a failed write also frees the rows and lets go of the target
  // before the exception goes on.
  auto release = [this] {
    ccitt_free_rows(current_row, reference_row);
    write_mode = false;
    target = nullptr;
    FILTER::close();
  };
  try {
    // The last full row may still be waiting in the buffer and must come before the end codes.
    flush();
    if (!target || target->eod) throw_ioerror();
    if (end_of_block) {
      if (bit_count % 4 != 0) put_bits(0, 4 - bit_count % 4);
      // End of facsimile block (two end-of-line codes) or return to control (six, each with
      // a 1 bit under K > 0).
      const int count = k < 0 ? 2 : 6;
      for (int i = 0; i < count; ++i) {
        put_bits(G4_EOL.code, G4_EOL.length);
        if (k > 0) put_bits(1, 1);
      }
    }
    // put_bits passes on whole bytes only, so zeros push out the last partial one.
    pad_to(0);
  } catch (...) {
    release();
    throw;
  }
  release();
}

} // namespace varnel

#include "image/ccitt_decode.h"

#include <array>
#include <cstring>

#include "core/debug.h"
#include "core/errors.h"
#include "jbig2/g4/g4_codes.h"

namespace varnel {

namespace {

// Results of decode_run besides a run length.
constexpr int32_t kEndOfLine = -1;   // eight 0 bits: an end-of-line code (or fill before one)
constexpr int32_t kInvalidCode = -2; // bits that are no code of the colour
constexpr int32_t kRunTooLong = -3;  // the run would pass the row's end

// Two-dimensional modes, found by the next 7 bits.
enum Mode : uint8_t {
  kModeVertical = 1, // 1 to 7: VL3, VL2, VL1, V0, VR1, VR2, VR3 (offset mode - 4)
  kModePass = 8,
  kModeHorizontal = 9,
  kModeExtension = 10,
  kModeZeros = 11, // seven 0 bits: the start of an end-of-line code, or damage
};

struct ModeEntry {
  uint8_t mode;
  uint8_t length;
};

// The mode table, made from the MMR codec's mode codes: every 7-bit value starts with one
// code (the seven 0 bits included).
constexpr std::array<ModeEntry, 128> make_mode_table() {
  std::array<ModeEntry, 128> table{};
  auto add = [&table](G4Code c, uint8_t mode) {
    const int spare = 7 - c.length;
    for (int i = 0; i < (1 << spare); ++i)
      table[size_t((c.code << spare) | i)] = {mode, c.length};
  };
  add(G4_PASS, kModePass);
  add(G4_HORIZONTAL, kModeHorizontal);
  for (int i = 0; i < 7; ++i)
    add(G4_VERTICAL[i], uint8_t(kModeVertical + i));
  // The extension codes of two-dimensional coding share their first 7 bits, 0000001.
  add(G4Code{uint16_t(G4_EXTENSION_UNCOMPRESSED.code >> (G4_EXTENSION_UNCOMPRESSED.length - 7)), 7},
      kModeExtension);
  table[0] = {kModeZeros, 7};
  return table;
}
constexpr std::array<ModeEntry, 128> kModes = make_mode_table();

constexpr bool covers_every_value(const std::array<ModeEntry, 128>& table) {
  for (const ModeEntry& e : table)
    if (e.mode == 0) return false;
  return true;
}
static_assert(covers_every_value(kModes));

// Leading 0 bits of a value that holds n valid bits from its top (n when they are all 0).
int leading_zeros(uint32_t v, int n) {
  int z = v ? __builtin_clz(v) : 32;
  return z < n ? z : n;
}

} // namespace

CCITTFaxDecode::CCITTFaxDecode(FILTER* src, const PDFVALUE& params) : DECODINGFILTER(src) {
  try {
    // Both rows start as the imaginary white row above the first one.
    row_length = ccitt_set_up(*this, *this, params, current_row, reference_row);
  } catch (...) {
    disown_source();
    throw;
  }
  white = black_is_1 ? 0 : 1;
  if (rows <= 0) rows = -1;
  skip_to_first_eol = end_of_line;
  if (end_of_line) encoded_byte_align = false; // the end-of-line codes carry the alignment
  BuildDecodeTables();
}

CCITTFaxDecode::~CCITTFaxDecode() {
  try {
    CCITTFaxDecode::close();
  } catch (...) {
  }
}

void CCITTFaxDecode::close() {
  ccitt_free_rows(current_row, reference_row);
  DECODINGFILTER::close();
}

bool CCITTFaxDecode::image_info(IMAGEINFO& info) {
  info.width = columns;
  info.height = rows;
  info.bits_per_component = 1;
  info.components = 1;
  info.x_resolution = info.y_resolution = 96;
  return true;
}

// ---- Code reader --------------------------------------------------------------------------

// Holds at least n bits (n at most 17, so that at most three whole bytes are ever held).
// Past the source's end the bytes 00 01 are appended in turn: end-of-line codes.
void CCITTFaxDecode::need(int n) {
  while (bit_count < n) {
    int b = source ? source->getc() : -1;
    if (b >= 0) {
      source_bits += 8;
    } else {
      b = fill_phase;
      fill_phase ^= 1;
    }
    bits |= uint32_t(b) << (24 - bit_count);
    bit_count += 8;
  }
}

void CCITTFaxDecode::consume(int n) {
  bits = n < 32 ? bits << n : 0;
  bit_count -= n;
  source_bits = source_bits > n ? source_bits - n : 0;
}

// Gives every whole byte read from the source and not yet used back to it, most recent
// first; the end-of-line fill appended after the source's end is dropped with them (it comes
// again after those bytes are read again).
void CCITTFaxDecode::push_back() {
  const int whole = source_bits / 8;
  if (whole == 0 || !source) return;
  const int keep = source_bits - whole * 8; // unused bits of the byte partly used
  for (int i = whole - 1; i >= 0; --i)
    source->unget(int((bits >> (24 - keep - 8 * i)) & 0xFF));
  bits = keep ? bits & (~0u << (32 - keep)) : 0;
  bit_count = source_bits = keep;
  fill_phase = 0;
}

void CCITTFaxDecode::finish() {
  push_back();
  finished = true;
}

// Skips any bits until the next 12 are an end-of-line code (not consumed).
void CCITTFaxDecode::skip_to_eol() {
  for (;;) {
    need(17);
    int z = leading_zeros(bits, bit_count);
    if (z >= 11) {
      consume(z - 11);
      if (z < bit_count) return; // eleven 0 bits and a 1
      continue;
    }
    // The first place where eleven known 0 bits start; none: every place that has eleven
    // known bits is passed.
    uint32_t zeros = ~bits & (~0u << (32 - bit_count));
    uint32_t run = zeros;
    for (int i = 1; i < 11; ++i)
      run &= zeros << i;
    consume(run ? __builtin_clz(run) : bit_count - 10);
  }
}

// Skips 0 bits; true when the next 12 bits are then an end-of-line code (not consumed), false
// when a 1 bit comes too early.
bool CCITTFaxDecode::skip_zeros_to_eol() {
  for (;;) {
    need(13);
    int z = leading_zeros(bits, bit_count);
    if (z < 11) return false;
    consume(z - 11);
    if (z < bit_count) return true;
  }
}

// At 0 bits: skips them; true, with the code consumed, when at least eleven came before the
// 1 that ends them (an end-of-line code, with fill); false (the 0 bits consumed) otherwise.
bool CCITTFaxDecode::read_eol() {
  int zeros = 0;
  for (;;) {
    need(13);
    int z = leading_zeros(bits, bit_count);
    consume(z);
    zeros += z;
    if (bit_count > 0 && (bits >> 31) != 0) break;
  }
  if (zeros < 11) return false;
  consume(1);
  return true;
}

// A damaged row: IOERROR once the allowance is spent; otherwise the reader moves on to the
// next end-of-line code.
void CCITTFaxDecode::damaged_row() {
  if (damaged_rows_before_error <= 0) throw_ioerror();
  --damaged_rows_before_error;
  skip_to_eol();
}

// A run that could not be decoded (result below -1): traced with its colour (1 white,
// 0 black); the row is damaged. Returns false.
bool CCITTFaxDecode::bad_run(int32_t result, int colour) {
  debug_print("rv: %d in decode_run(%d)\n", result, colour == 0 ? 1 : 0);
  damaged_row();
  return false;
}

// ---- Rows -----------------------------------------------------------------------------------

// The next run of colour (0 white, 1 black): make-up codes add up until a terminating code;
// the run may not pass limit. At the start of a row an end-of-line code is consumed.
int32_t CCITTFaxDecode::decode_run(int colour, int32_t limit, bool at_start) {
  const G4DecodeEntry* short_codes = DecodeTable(colour, G4_SHORT);
  const G4DecodeEntry* long_codes = DecodeTable(colour, G4_LONG);
  int32_t run = 0;
  for (;;) {
    need(13);
    const uint32_t w = peek(13);
    if ((w >> 5) == 0) { // eight 0 bits: no run code starts so
      if (!at_start) return kEndOfLine;
      return read_eol() ? kEndOfLine : kInvalidCode;
    }
    const G4DecodeEntry& e = (w >> 9) != 0 ? short_codes[w >> 4] : long_codes[w & 0x1FF];
    if (e.length == 0) return kInvalidCode;
    consume(e.length);
    if (int32_t(e.run) > limit - run) return kRunTooLong;
    run += e.run;
    if (e.run < 64) return run;
    at_start = false;
  }
}

// Runs of alternating colours from a0 = 0; false when the row was damaged (already handled).
bool CCITTFaxDecode::decode_row_1d(int32_t& a0, bool at_start) {
  int colour = 0;
  while (a0 < columns) {
    int32_t run = decode_run(colour, columns - a0, at_start);
    at_start = false;
    if (run == kEndOfLine) return true;
    if (run < 0) return bad_run(run, colour);
    ccitt_fill_run(current_row, columns, a0, a0 + run, white ^ colour);
    a0 += run;
    colour ^= 1;
  }
  return true;
}

// Mode codes against the reference row from a0 = 0; false when the row was damaged.
bool CCITTFaxDecode::decode_row_2d(int32_t& a0) {
  int colour = 0;
  bool start = true;
  while (a0 < columns) {
    const int bit = white ^ colour;
    const int32_t b1 = ccitt_find_b1(reference_row, columns, a0, bit, start);
    need(13);
    const ModeEntry m = kModes[peek(7)];
    if (m.mode == kModeZeros) {
      // At the start an end-of-line code ends the row with no pixel; inside a row the code
      // is left for the next row and this one ends short.
      if (!start) return true;
      if (read_eol()) return true;
      damaged_row();
      return false;
    }
    consume(m.length);
    if (m.mode == kModePass) {
      const int32_t b2 = ccitt_find_run(reference_row, columns, b1, bit);
      ccitt_fill_run(current_row, columns, a0, b2, bit);
      a0 = b2;
    } else if (m.mode == kModeHorizontal) {
      for (int i = 0; i < 2; ++i) {
        const int c = colour ^ i;
        int32_t run = decode_run(c, columns - a0, false);
        if (run == kEndOfLine) return true;
        if (run < 0) return bad_run(run, c);
        ccitt_fill_run(current_row, columns, a0, a0 + run, white ^ c);
        a0 += run;
      }
    } else if (m.mode < kModePass) {
      const int32_t a1 = b1 + (m.mode - kModeVertical - 3);
      if (a1 < a0 || a1 > columns) { // it would move a0 back, or past the row
        damaged_row();
        return false;
      }
      ccitt_fill_run(current_row, columns, a0, a1, bit);
      a0 = a1;
      colour ^= 1;
    } else { // extension codes (uncompressed mode) are not decoded
      damaged_row();
      return false;
    }
    start = false;
  }
  return true;
}

// The tag bit (K > 0) and the row; false when it was damaged.
bool CCITTFaxDecode::decode_row(int32_t& a0) {
  bool two_d = k < 0;
  if (k >= 0) {
    need(13);
    // Only an end-of-line code starts with eight 0 bits: it is read here.
    if (peek(8) == 0 && !read_eol()) {
      damaged_row();
      return false;
    }
    if (k > 0) {
      need(1);
      two_d = peek(1) == 0;
      consume(1);
    }
  }
  return two_d ? decode_row_2d(a0) : decode_row_1d(a0, true);
}

void CCITTFaxDecode::fill() {
  uint8_t* out = begin_fill();
  if (finished || !current_row) {
    end_fill(out, true);
    return;
  }
  if (skip_to_first_eol) {
    skip_to_first_eol = false;
    skip_to_eol();
  }
  bool after_empty = false;
  for (;;) {
    if (rows >= 0 && rows_decoded >= rows) break;
    // Each row starts with an end-of-line code, unless an empty row has just read it.
    if (end_of_line && !after_empty) {
      if (!skip_zeros_to_eol()) damaged_row(); // leaves the reader at one
      consume(12);
    }
    after_empty = false;
    int32_t a0 = 0;
    const bool intact = decode_row(a0);
    if (intact && a0 == 0) {
      // No pixel: a second end-of-line code in a row ends the data.
      ++empty_rows;
      for (;;) {
        need(13);
        int z = leading_zeros(bits, bit_count);
        if (z < 12) break;
        consume(z - 11);
      }
      if (peek(12) == 1) {
        consume(12);
        break;
      }
      after_empty = true;
      continue;
    }
    ++rows_decoded;
    if (intact) {
      if (a0 == columns) {
        std::memcpy(reference_row, current_row, size_t(row_length));
        if (encoded_byte_align) consume(bit_count & 7);
      } else {
        damaged_row(); // short: offered as it is, not a reference
      }
    }
    push_back();
    end_fill(current_row + row_length, false);
    return;
  }
  finish();
  end_fill(out, true);
}

} // namespace varnel

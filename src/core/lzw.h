// LZW decoder: variable code width 9 to 12 bits, most significant bit first, clear code 256,
// end code 257, with the early-change rule of /EarlyChange.
#pragma once

#include <cstdint>

#include "core/codec_base.h"

namespace varnel {

// Codes beyond the table end the data; nothing is allocated while decoding.
struct LZWDecode : DECODINGFILTER {
  LZWDecode(FILTER* source, int32_t early_change = 1);
  void fill() override;

  int32_t early_change;
  int32_t inbyte = 0;    // current input byte
  int32_t bits_left = 0; // bits of it not yet taken
  int32_t width = 9;     // current code width
  int32_t limit = 511;   // next code at which the width grows
  int32_t next_code = 257;
  int32_t prefix[4096];
  uint8_t suffix[4096];
  uint8_t first = 0; // first byte of the last string
  int32_t previous = 256;
  uint8_t expansion[4096];
  int32_t pending = 0; // bytes at the end of the expansion area still to deliver

private:
  // The next code of the current width; 257 at the end of the source.
  int32_t read_code();
};

} // namespace varnel

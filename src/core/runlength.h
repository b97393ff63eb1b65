// Run-length decoder: a length byte L below 128 starts L + 1 literal bytes, above 128 one byte
// repeated 257 - L times; 128 ends the data.
#pragma once

#include <cstdint>

#include "core/codec_base.h"

namespace varnel {

struct RunLengthDecode : DECODINGFILTER {
  explicit RunLengthDecode(FILTER* source) : DECODINGFILTER(source) {}
  void fill() override;

  int32_t run = 0; // above 0: literal bytes left; below 0: repeats left
  uint8_t repeat_byte = 0;
};

} // namespace varnel

// ASCII hexadecimal decoder: digit pairs make bytes, '>' ends, an odd last digit is the high
// half of a byte.
#pragma once

#include "core/codec_base.h"

namespace varnel {

// IOERROR for any byte that is neither a digit, white space nor '>'.
struct ASCIIHexDecode : DECODINGFILTER {
  explicit ASCIIHexDecode(FILTER* source) : DECODINGFILTER(source) {}
  void fill() override;
};

} // namespace varnel

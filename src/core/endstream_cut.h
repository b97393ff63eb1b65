// Cuts stream data read straight from the file at the line end before the keyword endstream,
// so that a decoder never reads the keyword as data.
#pragma once

#include "core/codec_base.h"

namespace varnel {

// Passes its source's bytes up to LF "endstream" followed by CR or LF (the end text itself is
// not delivered). The text followed by anything else stays in the data.
struct endstreamcut : DECODINGFILTER {
  explicit endstreamcut(FILTER* source) : DECODINGFILTER(source) {}
  void fill() override;

  int32_t matched = 0; // bytes of the end text matched so far; 11 once the end is found
};

} // namespace varnel

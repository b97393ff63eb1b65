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

// Passes its source's bytes and ends them after length bytes when the keyword endstream
// follows there (after optional white space), confirming /Length; when it does not, /Length is
// taken as wrong and every further byte passes (the decoders' own ends and endstreamcut then
// find the end of the data).
struct lengthcut : DECODINGFILTER {
  static constexpr int kTailSize = 32;

  lengthcut(FILTER* source, int64_t length) : DECODINGFILTER(source), remaining(length) {}
  void fill() override;

  int64_t remaining; // bytes before the check
  bool checked = false;
  uint8_t tail[kTailSize]; // bytes read for the check that turned out to be data
  int32_t tail_length = 0, tail_pos = 0;
};

} // namespace varnel

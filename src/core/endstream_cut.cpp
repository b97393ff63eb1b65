#include "core/endstream_cut.h"

namespace varnel {

namespace {
constexpr char kEndText[] = "\nendstream"; // 10 bytes, then CR or LF
constexpr int32_t kEndTextLength = 10;
} // namespace

void endstreamcut::fill() {
  uint8_t* out = begin_fill();
  if (!source || matched > kEndTextLength) {
    end_fill(out, true);
    return;
  }
  // The partial match withheld by the last fill comes first.
  for (int32_t i = 0; i < matched; ++i)
    *out++ = uint8_t(kEndText[i]);
  bool source_ended = false;
  while (out < buf_end) {
    int c = source->getc();
    if (c < 0) {
      source_ended = true;
      break;
    }
    *out++ = uint8_t(c);
    if (matched == kEndTextLength) {
      if (c == '\r' || c == '\n') {
        matched = kEndTextLength + 1;
        break;
      }
      matched = 0;
    } else if (c == uint8_t(kEndText[matched])) {
      ++matched;
    } else {
      matched = 0;
    }
  }
  if (source_ended) {
    matched = 0;
    end_fill(out, true);
    return;
  }
  end_fill(out - matched, matched > kEndTextLength);
}

} // namespace varnel

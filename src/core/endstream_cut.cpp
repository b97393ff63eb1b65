#include "core/endstream_cut.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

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
    if (matched == 0) {
      // Outside a match only a line feed can start one: the bytes before it are copied at
      // once, straight from the source's buffer as getc would deliver them.
      const uint8_t* run = source->rptr;
      const ptrdiff_t avail = source->dend - run - 1;
      if (avail > 0) {
        // A line feed not followed by 'e' leaves no match (nor does the byte after it, even a
        // second line feed), so the copy goes on past it.
        const size_t n = size_t(std::min<ptrdiff_t>(avail, buf_end - out));
        size_t take = n;
        for (size_t at = 0; at < n;) {
          const void* lf = std::memchr(run + at, '\n', n - at);
          if (!lf) break;
          const size_t i = size_t(static_cast<const uint8_t*>(lf) - run);
          if (i + 1 == n) {
            take = n;
            matched = 1;
            break;
          }
          if (run[i + 1] == 'e') {
            take = i + 2;
            matched = 2;
            break;
          }
          at = i + 2;
        }
        std::memcpy(out, run, take);
        out += take;
        source->rptr += take;
        continue;
      }
    }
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

#include "core/endstream_cut.h"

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

void lengthcut::fill() {
  uint8_t* out = begin_fill();
  if (!source) {
    end_fill(out, true);
    return;
  }
  int64_t room = buf_end - out;
  if (!checked) {
    int want = int(remaining < room ? remaining : room);
    int n = source->read(out, want);
    remaining -= n;
    out += n;
    if (n < want) {
      end_fill(out, true);
      return;
    }
    if (remaining > 0) {
      end_fill(out, false);
      return;
    }
    checked = true;
    tail_length = source->read(tail, kTailSize);
    int i = 0;
    while (i < tail_length && (tail[i] == 0 || tail[i] == 9 || tail[i] == 10 || tail[i] == 12 ||
                               tail[i] == 13 || tail[i] == 32))
      ++i;
    static const char kKeyword[] = "endstream";
    if (tail_length - i >= 9 && std::memcmp(tail + i, kKeyword, 9) == 0) {
      tail_length = 0;
      end_fill(out, true);
      return;
    }
    room = buf_end - out;
  }
  if (tail_pos < tail_length) {
    int m = tail_length - tail_pos < room ? tail_length - tail_pos : int(room);
    std::memcpy(out, tail + tail_pos, size_t(m));
    tail_pos += m;
    out += m;
    room -= m;
  }
  int n = room > 0 ? source->read(out, int(room)) : 0;
  out += n;
  end_fill(out, n < room);
}

} // namespace varnel

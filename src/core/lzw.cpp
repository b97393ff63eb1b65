/*
 * Expands LZW codes into the filter's output buffer, one fill at a time. fill takes codes from
 * read_code, follows each code's prefix chain backwards to build its string, and adds a table
 * entry per string until the table is full. Table, code width and the undelivered tail of a string
 * live in the object, so a fill can stop in mid-string and the next one carries on.
 */
#include "core/lzw.h"

#include <cstring>

namespace varnel {

LZWDecode::LZWDecode(FILTER* src, int32_t early) : DECODINGFILTER(src), early_change(early) {
  std::memset(prefix, 0, sizeof prefix);
  std::memset(suffix, 0, sizeof suffix);
  for (int i = 0; i < 256; ++i)
    suffix[i] = uint8_t(i);
}

int32_t LZWDecode::read_code() {
  int32_t code = 0;
  int32_t need = width;
  while (need > 0) {
    if (bits_left == 0) {
      int c = source->getc();
      if (c < 0) return 257;
      inbyte = c;
      bits_left = 8;
    }
    // Takes what the current byte still holds, high bits first. At width 9 the bytes 0x80 0x0B
    // give 0x80 and then the top bit 0 of 0x0B: code 0x100, a clear.
    int32_t take = need < bits_left ? need : bits_left;
    code = (code << take) | ((inbyte >> (bits_left - take)) & ((1 << take) - 1));
    bits_left -= take;
    need -= take;
  }
  return code;
}

void LZWDecode::fill() {
  uint8_t* out = begin_fill();
  if (!source) {
    end_fill(out, true);
    return;
  }
  constexpr int32_t kArea = int32_t(sizeof expansion);
  // Bytes of a string that did not fit last time.
  if (pending > 0) {
    // If the tail fills the whole buffer, the loop below is not entered, so the rest of it in
    // expansion is not overwritten.
    int32_t n = pending < int32_t(buf_end - out) ? pending : int32_t(buf_end - out);
    std::memcpy(out, expansion + kArea - pending, size_t(n));
    out += n;
    pending -= n;
  }
  bool at_end = false;
  while (out < buf_end) {
    int32_t code = read_code();
    if (code == 257) {
      at_end = true;
      break;
    }
    if (code == 256) {
      width = 9;
      limit = 511;
      // The first code after a clear fills slot 257, which is never looked up because 257 is the
      // end code; real strings start at 258.
      next_code = 257;
      pending = 0;
      code = read_code();
      if (code >= 256) {
        at_end = true;
        break;
      }
      previous = code;
    }
    // The string of the code, stored at the end of the expansion area.
    int32_t start = kArea;
    if (code < 256) {
      expansion[--start] = uint8_t(code);
    } else if (code <= next_code && code >= 258) {
      int32_t c = code;
      // The code may name the entry about to be added: after a clear, 65 then 258 gives "A" and
      // then "AA".
      if (code == next_code) {
        // The previous string followed by its own first byte.
        expansion[--start] = first;
        c = previous;
      }
      bool bad = false;
      while (c >= 258) {
        if (start == 0 || c >= next_code) {
          bad = true;
          break;
        }
        expansion[--start] = suffix[c];
        c = prefix[c];
      }
      if (bad || c >= 256 || start == 0) { // a chain that does not end in a byte
        at_end = true;
        break;
      }
      expansion[--start] = uint8_t(c);
    } else {
      at_end = true; // beyond the table
      break;
    }
    uint8_t head = expansion[start];
    if (next_code < 4096) {
      prefix[next_code] = previous;
      suffix[next_code] = head;
      ++next_code;
      // With early change the width becomes 10 when next_code reaches 511, otherwise at 512.
      if (width < 12 && (early_change ? next_code >= limit : next_code > limit)) {
        ++width;
        limit = (1 << width) - 1;
      }
    }
    previous = code;
    first = head;
    int32_t len = kArea - start;
    int32_t room = int32_t(buf_end - out);
    int32_t n = len < room ? len : room;
    std::memcpy(out, expansion + start, size_t(n));
    out += n;
    pending = len - n;
  }
  end_fill(out, at_end);
}

} // namespace varnel

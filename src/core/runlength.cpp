/*
 * Expands encoded runs into the output buffer, keeping an unfinished run in run and repeat_byte so
 * that the next fill resumes it.
 */
#include "core/runlength.h"

namespace varnel {

void RunLengthDecode::fill() {
  uint8_t* out = begin_fill();
  if (!source) {
    end_fill(out, true);
    return;
  }
  bool at_end = false;
  while (out < buf_end) {
    if (run == 0) {
      int len = source->getc();
      // A source that ends without the end marker finishes the data the same way.
      if (len < 0 || len == 128) {
        at_end = true;
        break;
      }
      if (len < 128) {
        run = len + 1;
      } else {
        int b = source->getc();
        if (b < 0) { // a repeat without its byte
          at_end = true;
          break;
        }
        repeat_byte = uint8_t(b);
        // Negative marks a repeat: length byte 254 gives -3, three copies counted up to zero.
        run = -(257 - len);
      }
    }
    if (run > 0) {
      while (run > 0 && out < buf_end) {
        int b = source->getc();
        *out++ = b < 0 ? 0xFF : uint8_t(b); // a literal run cut short is padded with 0xFF
        --run;
      }
    } else {
      while (run < 0 && out < buf_end) {
        *out++ = repeat_byte;
        ++run;
      }
    }
  }
  end_fill(out, at_end);
}

} // namespace varnel

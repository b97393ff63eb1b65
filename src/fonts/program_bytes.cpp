/*
 * Drains a stream into a vector in chunks of up to 16384 bytes, under a size limit.
 */
#include "fonts/program_bytes.h"

#include "core/errors.h"
#include "core/filter.h"
#include "core/limits.h"

namespace varnel {

void read_program_bytes(FILTER& stream, std::vector<uint8_t>& out) {
  uint8_t buf[16384];
  int n;
  while ((n = stream.read(buf, sizeof buf)) > 0) {
    // Checked before the insert, so out never grows past the limit here; bytes already in out
    // count.
    if (int64_t(out.size()) + n > limits::kMaxFontProgramBytes) throw_invalidfont();
    out.insert(out.end(), buf, buf + n);
  }
}

} // namespace varnel

/*
 * Clears every option to zero, then sets the version range, which does not start at zero.
 */
#include <cstring>

#include "api/options.h"

namespace varnel {

void reset_options(VARNEL_OPTIONS& options) {
  std::memset(&options, 0, sizeof options);
  options.min_version = kMinOutputVersion;
  options.max_version = kMaxOutputVersion;
}

} // namespace varnel

// The predefined CMap names that a conforming reader knows without an embedded CMap.
#pragma once

#include <cstdint>

#include "core/values.h"

namespace varnel {

// 1 when the value (references followed) is one of the 59 predefined CMap names (Identity-H
// and Identity-V are not among them), else 0.
int32_t is_predefined_cmap(const PDFVALUE& value);

} // namespace varnel

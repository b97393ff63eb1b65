// Short text rendering of a value for traces and messages.
#pragma once

#include "core/values.h"

namespace varnel {

// Renders v (null pointer: "no value"). The text lives in one of eight rotating buffers and
// stays valid until eight further renderings, so up to eight can appear in one message.
const char* value_to_text(const PDFVALUE* v);
inline const char* value_to_text(const PDFVALUE& v) { return value_to_text(&v); }

} // namespace varnel

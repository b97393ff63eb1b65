// ASCII base-85 decoder: five digits '!'..'u' make four bytes, 'z' four zero bytes, "~>" ends.
#pragma once

#include "core/codec_base.h"

namespace varnel {

// IOERROR for a character outside the alphabet, 'z' inside a group, '~' without '>' and a
// final group of one digit.
struct ASCII85Decode : DECODINGFILTER {
  explicit ASCII85Decode(FILTER* source) : DECODINGFILTER(source) {}
  void fill() override;
};

} // namespace varnel

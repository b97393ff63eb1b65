// InlinePass: the pass-through under the decoders of an inline image. It reads its source (the
// content stream being parsed, borrowed) one byte per fill, so a decoder above it takes no byte
// beyond what it asks for and the content stream stands right after the image data the
// decoders consumed when they stop.
#pragma once

#include "core/codec_base.h"

namespace varnel {

struct InlinePass : DECODINGFILTER {
  // The source is borrowed: the pass never closes or deletes it.
  explicit InlinePass(FILTER* source);
  // Forgets the source, then closes.
  ~InlinePass() override;

  // One byte of the source; end of data at the source's end.
  void fill() override;
  // Forgets the source without closing it, then closes as FILTER.
  void close() override;
};

} // namespace varnel

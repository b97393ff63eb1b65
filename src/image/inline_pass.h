// InlinePass: the pass-through under the decoders of an inline image. It reads its source (the
// content stream being parsed, borrowed) one byte per fill, so a decoder above it takes no byte
// beyond what it asks for; the byte a stream reads ahead, and any the decoder pushed back, go
// back to the source when the pass closes, so the content stream then stands right after the
// image data the decoders consumed.
#pragma once

#include "core/codec_base.h"

namespace varnel {

struct InlinePass : DECODINGFILTER {
  // The source is borrowed: the pass never closes or deletes it.
  explicit InlinePass(FILTER* source);
  // Closes (errors dropped).
  ~InlinePass() override;

  // One byte of the source; end of data at the source's end.
  void fill() override;
  // Gives the unread bytes back to the source and forgets it without closing it, then closes as
  // FILTER. IOERROR when the source cannot take them back (more than three pending).
  void close() override;

private:
  void give_back();
};

} // namespace varnel

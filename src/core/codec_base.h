// Bases of every stream codec. A decoder reads the stream below it (its source, which it owns)
// and produces its output one 256-byte buffer per fill; an encoder takes bytes through
// FILTER::write and encodes them into a PDFOSTREAM that it does not own.
#pragma once

#include <cstdint>

#include "core/filter.h"
#include "core/limits.h"

namespace varnel {

struct PDFOSTREAM;

struct DECODINGFILTER : FILTER {
  static constexpr int kBufferSize = 256;

  // Takes ownership of source. When a constructor (this one or a subclass's) throws, the
  // source is left to the caller.
  explicit DECODINGFILTER(FILTER* source);
  // Closes as below (errors dropped).
  ~DECODINGFILTER() override;

  // Closes and deletes the source chain (detaching its descriptor first, so that a window
  // sharing the document's file never closes it), then closes as FILTER.
  void close() override;

  FILTER* source = nullptr;
  // Most decoded bytes this decoder delivers; beyond it a fill raises LIMITCHECK.
  int64_t output_limit = limits::kMaxDecodedStreamBytes;
  // Set by a decoder whose encoded data proved broken (its output ended before the data's own
  // end, without an error raised).
  bool data_broken = false;

protected:
  // Start of a fill: read pointer and data end at the buffer start, no push-back. Returns the
  // buffer start.
  uint8_t* begin_fill();
  // End of a fill: the output runs from the buffer start to end; adds its size to position
  // (LIMITCHECK beyond output_limit); sets end of data when at_end.
  void end_fill(uint8_t* end, bool at_end);
  // The source is given back to the caller (used by constructors that fail).
  void disown_source() { source = nullptr; }
};

// Whether a decoder of the chain from top down through the decoders' sources found its encoded
// data broken.
bool decoding_chain_broken(const FILTER* top);

struct ENCODINGFILTER : FILTER {
  static constexpr int kBufferSize = 256;

  // Writes through a buffer of buffer_size bytes of its own.
  explicit ENCODINGFILTER(PDFOSTREAM* target, int buffer_size = kBufferSize);
  ~ENCODINGFILTER() override;

  // Enters write mode as FILTER (bytes still buffered raise IOERROR: only subclasses encode),
  // then flushes the target.
  void flush() override;
  // Flush (virtual), then close as FILTER.
  void close() override;

  PDFOSTREAM* target = nullptr;

protected:
  // For encoders that take one row per flush: the buffer emptied for the next row of row_bytes
  // bytes, in write mode.
  void start_next_row(int64_t row_bytes);
  // The end of an encoder's close: write mode left (nothing is flushed again), the target
  // forgotten, then FILTER's close.
  void close_without_target();
};

} // namespace varnel

// Streams over memory: a plain FILTER over bytes someone else holds, MEMSTREAM over a buffer
// (borrowed or owned) and PDFOSTREAM, the growing output buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/dynarray.h"
#include "core/filter.h"

namespace varnel {

// Reads a buffer through the buffered path of FILTER: end of data set from the start,
// position = length, so tell gives the offset from the first byte. Seeks inside the bytes (or
// to their end) work; any other seek raises IOERROR. The bytes are not copied and must
// outlive the stream.
FILTER* new_memory_filter(const uint8_t* data, size_t length);

struct MEMSTREAM : FILTER {
  // A stream with no buffer.
  MEMSTREAM() = default;
  // Over length bytes at data, which the stream does not own (they must outlive it).
  MEMSTREAM(uint8_t* data, size_t length);
  // Over a zero-filled buffer of length bytes that the stream allocates and owns.
  explicit MEMSTREAM(size_t length);
  ~MEMSTREAM() override;

  // Nothing more can come: read pointer to the data end, end of data set.
  void fill() override;
  // Frees an owned buffer; the stream is left without a buffer and at end of data.
  void close() override;
  // 0 < offset <= size: there; offset <= 0: the start; beyond the data: the end. End of data
  // is set exactly when the read pointer is at the data end. Pending push-back is dropped.
  void seek(int64_t offset) override;
  // min(read pointer, data end) - buffer start.
  int64_t tell() override;
};

// Output into memory: written with write, printf and copy_from; the bytes written are those
// from buf_start to dend (data() and size()). Capacity runs 32, 64, 128, ... and the bytes
// stay in one array through every growth. Growing beyond 2^30 bytes raises LIMITCHECK.
struct PDFOSTREAM : MEMSTREAM {
  PDFOSTREAM() = default;
  ~PDFOSTREAM() override;

  // Growth: the capacity doubles (at least 32); nothing is written anywhere.
  void flush() override;
  // Frees the storage; the stream is left empty without a buffer.
  void close() override;

  const uint8_t* data() const { return buf_start; }
  size_t size() const { return size_t(dend - buf_start); }

  DYNARRAY<uint8_t> storage; // the buffer's storage
};

} // namespace varnel

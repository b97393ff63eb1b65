// Flate (zlib format) decoder and encoder over zlib's inflate and deflate.
#pragma once

#include <cstdint>

#include "core/codec_base.h"

typedef struct z_stream_s z_stream;

namespace varnel {

struct PDFOSTREAM;

// Inflates the zlib-format data of its source. Broken data never raises: an inflate error,
// the end of the compressed data or 65,536 inflate calls in one fill end the output (a data
// error also sets data_broken).
struct FlateDecode : DECODINGFILTER {
  static constexpr int kMaxInflateCallsPerFill = 65536;
  static constexpr int kOutputBuffer = 16384; // bytes inflated per fill, at most

  // IOERROR when inflate cannot be initialised (the source then stays the caller's).
  explicit FlateDecode(FILTER* source);
  ~FlateDecode() override;
  void fill() override;
  // Ends the inflate stream, then closes as DECODINGFILTER.
  void close() override;
  // Sets data_broken for an inflate result that leaves the rest of the data unread: a data
  // error other than a wrong checksum, or a preset dictionary asked for.
  void note_data_error(int ret);

  z_stream* zs = nullptr; // owned
};

// Deflates the bytes written to it into the target (level 9, window 15, memory level 8,
// default strategy); close finishes the compressed data and lets go of the target, which
// is not closed.
struct FlateEncode : ENCODINGFILTER {
  // UNDEFINEDRESULT when deflate cannot be initialised. Bytes are deflated buffer_size at a
  // time.
  explicit FlateEncode(PDFOSTREAM* target, int buffer_size = kBufferSize);
  ~FlateEncode() override;
  // Compresses the buffered bytes into the target; the buffer is empty afterwards.
  void flush() override;
  void close() override;

  z_stream* zs = nullptr; // owned
};

// The zlib-format compression of n bytes (FlateEncode's settings), appended to out.
void flate_compress_bytes(const uint8_t* data, size_t n, PDFOSTREAM& out);

} // namespace varnel

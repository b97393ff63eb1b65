// FILTER: the buffered byte stream under every file, memory buffer, decoder and encoder.
//
// The stream is a buffer with two middle pointers whose roles depend on the mode:
//   reading: [buf_start, rptr) consumed, [rptr, dend) unread; position = offset after dend;
//   writing: [buf_start, dend) bytes to write, [dend, rptr) free space (rptr is the limit);
//            position = offset at which buf_start is to be written.
// File streams read and write whole 4096-byte blocks aligned to 4096 in the file. Bytes
// written through a file stream are digested (MD5) as they are flushed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/md5.h"

namespace varnel {

// What an image decoder reports about the image it decodes.
struct IMAGEINFO {
  int32_t width;
  int32_t height;
  int32_t bits_per_component;
  int32_t components;
  double x_resolution; // dots per inch
  double y_resolution;
};

struct FILTER {
  static constexpr int kBlockSize = 4096;

  // A stream with no buffer and no descriptor.
  FILTER();
  FILTER(const FILTER&) = delete;
  FILTER& operator=(const FILTER&) = delete;
  // Closes as a plain FILTER (errors are dropped: call close first to see them).
  virtual ~FILTER();

  // Refills the read buffer (files: the aligned block holding position).
  virtual void fill();
  // Writes out the buffer and enters write mode.
  virtual void flush();
  // Flushes pending output, closes the descriptor, frees an owned buffer; sets end of data.
  virtual void close();
  // Moves the read or write position to an absolute offset.
  virtual void seek(int64_t offset);
  // The logical position.
  virtual int64_t tell();
  // Length of the file, or of the buffer when there is no descriptor.
  virtual int64_t length();
  // Image decoders fill info and return true; every other stream returns false.
  virtual bool image_info(IMAGEINFO& info);

  // Next byte 0-255, or -1 at end of data.
  int getc() {
    if (dend - rptr > 1) return *rptr++;
    return getc_slow();
  }
  // Pushes back the byte just read (-1 is ignored). Up to three bytes can wait across a
  // refill; a fourth raises IOERROR.
  void unget(int byte) {
    if (byte != -1 && rptr <= dend && rptr > buf_start) {
      --rptr;
      return;
    }
    unget_slow(byte);
  }
  // Bytes delivered; fewer than count only at end of data. A count of 0 or less reads nothing.
  int read(uint8_t* dest, int count);
  // Writes count bytes; returns count. IOERROR when the stream has ended (closed).
  int write(const void* source, unsigned count) {
    // The common case inline: the bytes fit in the free space of a writing stream.
    if ((write_mode || fd < 0) && rptr > dend && size_t(rptr - dend) >= count) {
      if (count) std::memcpy(dend, source, count);
      dend += count;
      return int(count);
    }
    return write_slow(source, count);
  }
  // Copies up to count bytes from source by reading straight into this stream's buffer;
  // returns the count copied (fewer when the source ended). 0x7fffffff copies all of it.
  int copy_from(FILTER* source, int count);
  // Formatted output through a 1024-byte buffer: longer text is cut to 1023 bytes.
  int printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // MD5 of the bytes flushed to the file so far, from a copy of the running digest.
  void written_digest(uint8_t out[16]) const;

  // Fields, set directly by the users that lay streams over memory (core/memstream.h).
  MD5CTX digest;                // running digest of the bytes written to the descriptor
  uint8_t* buf_start;           // first byte of the buffer
  uint8_t* rptr;                // read pointer / write limit
  uint8_t* dend;                // data end / write pointer
  uint8_t* buf_end;             // end of the allocation; == buf_start without a buffer
  uint8_t* saved_end = nullptr; // the real data end while pushed-back bytes are pending
  uint32_t pushback = 0;        // pending bytes, most recent lowest, sentinel bit above
  bool eod = false;             // no more data will come
  bool owns_buffer = false;     // buf_start was allocated by this stream
  int32_t fd = -1;              // descriptor, -1 for none
  int64_t position = 0;         // see the comment at the top
  bool write_mode = false;      // the buffer holds bytes to be written
  // A descriptor the library opened read-only: nothing written through it can change the
  // file's length, so length() measures it once (an fstat per object load costs otherwise).
  bool read_only = false;
  int64_t known_length = -1; // the length measured, -1 before the first measure

  // Lets go of the descriptor without closing it (a stream sharing another's descriptor is
  // detached before it is closed). Only for streams that are not writing.
  void detach_descriptor() { fd = -1; }

  // Puts the stream in the no-buffer state (all four pointers at one address owning nothing).
  void clear_buffer();

protected:
  // Allocates an owned buffer of kBlockSize bytes when the stream has none.
  void ensure_buffer();

private:
  int getc_slow();
  int write_slow(const void* source, unsigned count);
  // unget at the buffer start, at end of data and for -1.
  void unget_slow(int byte);
  // Free space for writing at dend.
  int64_t write_space() const;
  // Delivers the most recent pending byte, restoring the data end after the last one.
  int take_pending();
};

// Closes and deletes the stream in the slot and clears the slot; an empty slot is left alone.
// The stream is deleted even when closing fails; the failure is then rethrown.
void filter_release(FILTER** slot);

// Owning handle that releases its stream with filter_release (close errors are dropped on
// this path: writers call filter_release or close themselves to see them).
struct FilterReleaser {
  void operator()(FILTER* f) const noexcept;
};
template <typename T = FILTER> using FilterPtr = std::unique_ptr<T, FilterReleaser>;

} // namespace varnel

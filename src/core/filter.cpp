#include "core/filter.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/alloc.h"
#include "core/c_locale.h"
#include "core/errors.h"
#include "core/file_io.h"
#include "core/streamrec.h"

namespace varnel {

namespace {

// The address that streams without a buffer point at; never read or written.
uint8_t g_no_buffer[1];

int pending_count(uint32_t reg) { return reg < 0x10000 ? 1 : reg < 0x1000000 ? 2 : 3; }

// A stream record whose data live in a memory stream deletes that stream with it. Installed
// before main: any program that makes a stream links this file.
void release_stream_source(FILTER* source) noexcept {
  try {
    filter_release(&source);
  } catch (...) {
  }
}
const bool g_stream_source_hook = (set_streamrec_source_free(release_stream_source), true);

} // namespace

FILTER::FILTER() {
  md5_init(digest);
  clear_buffer();
}

FILTER::~FILTER() {
  try {
    FILTER::close();
  } catch (...) {
  }
}

void FILTER::clear_buffer() {
  buf_start = rptr = dend = buf_end = g_no_buffer;
  saved_end = nullptr;
  pushback = 0;
}

void FILTER::ensure_buffer() {
  if (buf_start != buf_end) return;
  if (owns_buffer && buf_start != g_no_buffer) std::free(buf_start);
  uint8_t* b = static_cast<uint8_t*>(checked_malloc(kBlockSize));
  buf_start = rptr = dend = b;
  buf_end = b + kBlockSize;
  saved_end = nullptr;
  owns_buffer = true;
}

void FILTER::fill() {
  if (write_mode) {
    flush();
    write_mode = false;
    rptr = dend = buf_start;
    saved_end = nullptr;
  }
  // Without a descriptor the buffered bytes are all there is: keep them, so that a stream
  // over memory can still seek back inside them after reading to their end.
  if (fd < 0) {
    eod = true;
    return;
  }
  ensure_buffer();
  rptr = dend = buf_start;
  saved_end = nullptr;
  int64_t size = buf_end - buf_start;
  int64_t k = position & (kBlockSize - 1);
  int64_t block = position - k;
  int c = fd_read_at(fd, block, buf_start, unsigned(size));
  if (c < 0) throw_ioerror();
  if (c > size) c = int(size); // a host that claims more than was asked
  if (c < size) eod = true;
  dend = buf_start + c;
  position = block + c;
  rptr = buf_start + k;
}

void FILTER::flush() {
  if (write_mode && dend > buf_start) {
    if (fd < 0) throw_ioerror();
    // A failed seek answers -1: the bytes are never written at the wrong place.
    unsigned n = unsigned(dend - buf_start);
    int c = fd_write_at(fd, position, buf_start, n);
    md5_update(digest, buf_start, n);
    if (c > 0) position += c;
    if (c < 0 || unsigned(c) != n) throw_ioerror();
  }
  write_mode = true;
  ensure_buffer();
  dend = buf_start;
  saved_end = nullptr;
  pushback = 0;
  rptr = buf_end;
}

void FILTER::close() {
  bool failed = false;
  if (write_mode) {
    try {
      flush();
    } catch (...) {
      failed = true;
    }
    write_mode = false;
  }
  if (fd >= 0) {
    fd_close(fd);
    fd = -1;
  }
  if (owns_buffer && buf_start != g_no_buffer) std::free(buf_start);
  owns_buffer = false;
  clear_buffer();
  eod = true;
  if (failed) throw_ioerror();
}

void FILTER::seek(int64_t offset) {
  if (write_mode) {
    flush();
    write_mode = false;
  } else if (!saved_end && rptr <= dend) {
    int64_t first = position - (dend - buf_start);
    // Streams over memory may also seek to the very end of their bytes.
    int64_t last = fd < 0 ? position : position - 1;
    if (first <= offset && offset <= last) {
      rptr = buf_start + (offset - first);
      eod = false;
      return;
    }
  }
  rptr = dend = buf_start;
  saved_end = nullptr;
  pushback = 0;
  position = offset;
  if (fd < 0) throw_ioerror();
  // The fill or flush that follows reads or writes at position.
  eod = false;
}

int64_t FILTER::tell() {
  if (write_mode) return position + (dend - buf_start);
  if (!saved_end) return position - (dend - rptr);
  return position - (saved_end - rptr) - pending_count(pushback);
}

int64_t FILTER::length() {
  if (fd >= 0 && read_only) {
    if (known_length < 0) known_length = fd_length(fd);
    return known_length;
  }
  if (fd >= 0) return fd_length(fd);
  return buf_end - buf_start;
}

bool FILTER::image_info(IMAGEINFO&) { return false; }

int FILTER::take_pending() {
  int c = int(pushback & 0xff);
  pushback >>= 8;
  if (pushback < 0x100) {
    dend = saved_end;
    saved_end = nullptr;
    pushback = 0;
  }
  return c;
}

int FILTER::getc_slow() {
  while (!(rptr < dend)) {
    if (saved_end) return take_pending();
    if (eod) return -1;
    fill();
  }
  int c = *rptr++;
  // Read ahead, so that end of data is known right after the last byte.
  if (rptr == dend && !eod) fill();
  return c;
}

void FILTER::unget_slow(int byte) {
  if (byte == -1 || rptr > dend) return;
  if (rptr > buf_start) {
    --rptr;
    return;
  }
  // At the buffer start (as after a read-ahead refill) the byte is kept in the register.
  if (!saved_end) {
    saved_end = dend;
    dend = buf_start;
    pushback = 0x100 | uint32_t(byte & 0xff);
    return;
  }
  if (pushback & 0xff000000u) throw_ioerror();
  pushback = pushback << 8 | uint32_t(byte & 0xff);
}

int FILTER::read(uint8_t* dest, int count) {
  if (count <= 0) return 0;
  int done = 0;
  for (;;) {
    int64_t avail = dend - rptr;
    if (avail > 0) {
      int m = avail < count - done ? int(avail) : count - done;
      std::memcpy(dest + done, rptr, size_t(m));
      rptr += m;
      done += m;
      if (done == count) {
        if (rptr == dend && !eod) fill();
        return count;
      }
      continue;
    }
    if (saved_end) {
      dest[done++] = uint8_t(take_pending());
      if (done == count) return count;
      continue;
    }
    if (eod) return done;
    fill();
  }
}

int64_t FILTER::write_space() const {
  // A file stream writes only in write mode; in read mode its pointers bound unread data.
  if (fd >= 0 && !write_mode) return 0;
  return rptr > dend ? rptr - dend : 0;
}

int FILTER::write_slow(const void* source, unsigned count) {
  const uint8_t* src = static_cast<const uint8_t*>(source);
  unsigned left = count;
  while (left > 0) {
    int64_t space = write_space();
    if (space > 0) {
      unsigned m = space < int64_t(left) ? unsigned(space) : left;
      std::memcpy(dend, src, m);
      dend += m;
      src += m;
      left -= m;
      if (left == 0) break;
    }
    if (eod) throw_ioerror();
    flush();
  }
  return int(count);
}

int FILTER::copy_from(FILTER* source, int count) {
  if (!source || count <= 0) return 0;
  int copied = 0;
  while (copied < count) {
    int64_t space = write_space();
    if (space <= 0) {
      if (eod) throw_ioerror();
      flush();
      continue;
    }
    int want = space < int64_t(count - copied) ? int(space) : count - copied;
    int got = source->read(dend, want);
    dend += got;
    copied += got;
    if (got < want) break;
  }
  return copied;
}

int FILTER::printf(const char* format, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, format);
  int n = c_vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  if (n < 0) return 0;
  if (n > int(sizeof text) - 1) n = int(sizeof text) - 1;
  return write(text, unsigned(n));
}

void FILTER::written_digest(uint8_t out[16]) const {
  MD5CTX copy = digest;
  md5_final(out, copy);
}

void filter_release(FILTER** slot) {
  if (!slot || !*slot) return;
  FILTER* f = *slot;
  try {
    f->close();
  } catch (...) {
    if (*slot == f) delete f;
    *slot = nullptr;
    throw;
  }
  if (*slot == f) delete f;
  *slot = nullptr;
}

void FilterReleaser::operator()(FILTER* f) const noexcept {
  try {
    filter_release(&f);
  } catch (...) {
  }
}

} // namespace varnel

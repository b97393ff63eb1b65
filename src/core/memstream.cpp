/*
 * Implements reading and writing over memory by setting the buffer pointers of FILTER. The readers
 * have all their bytes in the buffer from the start, so a refill only reports the end. PDFOSTREAM
 * keeps its bytes in storage, and flush enlarges that array and sets the pointers anew.
 */
#include "core/memstream.h"

#include <cstdlib>
#include <cstring>

#include "core/alloc.h"
#include "core/errors.h"
#include "core/limits.h"

namespace varnel {

FILTER* new_memory_filter(const uint8_t* data, size_t length) {
  if (length > size_t(INT64_MAX)) throw_limitcheck();
  FILTER* f = new FILTER();
  if (length > 0 && data) {
    f->buf_start = f->rptr = const_cast<uint8_t*>(data);
    f->dend = f->buf_end = f->buf_start + length;
    f->position = int64_t(length);
  }
  f->eod = true;
  return f;
}

MEMSTREAM::MEMSTREAM(uint8_t* data, size_t length) {
  if (length > 0 && data) {
    buf_start = rptr = data;
    dend = buf_end = data + length;
  }
}

MEMSTREAM::MEMSTREAM(size_t length) {
  if (length == 0) return;
  if (length > limits::kMaxMemoryStreamBytes) throw_limitcheck();
  uint8_t* p = static_cast<uint8_t*>(checked_calloc(length, 1));
  buf_start = rptr = p;
  dend = buf_end = p + length;
  owns_buffer = true;
}

MEMSTREAM::~MEMSTREAM() {
  // An exception leaving a destructor would end the program.
  try {
    MEMSTREAM::close();
  } catch (...) {
  }
}

void MEMSTREAM::fill() {
  rptr = dend;
  eod = true;
}

void MEMSTREAM::close() {
  if (owns_buffer) std::free(buf_start);
  owns_buffer = false;
  clear_buffer();
  eod = true;
}

void MEMSTREAM::seek(int64_t offset) {
  // Push-back has moved dend aside, so the real end must return before size is taken from it.
  if (saved_end) {
    dend = saved_end;
    saved_end = nullptr;
    pushback = 0;
  }
  int64_t size = dend - buf_start;
  if (offset > 0 && offset <= size)
    rptr = buf_start + offset;
  else if (offset > size)
    rptr = dend; // beyond the data: the end, never back to the start
  else
    rptr = buf_start;
  eod = rptr == dend;
}

// PDFOSTREAM::flush leaves rptr at buf_end, past dend; the minimum then gives the bytes written.
int64_t MEMSTREAM::tell() { return (rptr < dend ? rptr : dend) - buf_start; }

PDFOSTREAM::~PDFOSTREAM() { PDFOSTREAM::close(); }

void PDFOSTREAM::flush() {
  // Both offsets are taken before the array grows, since growth may move it and leave the old
  // pointers dangling.
  int64_t c = buf_end - buf_start;
  int64_t written = dend - buf_start;
  int64_t size = c * 2 > 32 ? c * 2 : 32;
  dynarray_grow_byte(storage, size - 1);
  if (owns_buffer && buf_start != storage.ptr) std::free(buf_start);
  owns_buffer = false;
  buf_start = storage.ptr;
  buf_end = buf_start + size;
  dend = buf_start + written;
  rptr = buf_end;
  saved_end = nullptr;
}

void PDFOSTREAM::close() {
  if (owns_buffer && buf_start != storage.ptr) std::free(buf_start);
  // With ownership cleared, the MEMSTREAM destructor that runs next does not free the buffer a
  // second time.
  owns_buffer = false;
  dynarray_free(storage);
  clear_buffer();
  position = 0;
}

} // namespace varnel

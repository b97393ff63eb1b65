/*
 * Gives decoders and encoders their buffer, their fill bookkeeping and their closing order. A
 * decoder's fill calls begin_fill, writes from the returned pointer and hands the new end to
 * end_fill, which advances position; closing it also closes and deletes its source. An encoder
 * flushes on close and does not delete its target.
 */
#include "core/codec_base.h"

#include <cstdlib>

#include "core/alloc.h"
#include "core/errors.h"
#include "core/memstream.h"

namespace varnel {

DECODINGFILTER::DECODINGFILTER(FILTER* src) {
  uint8_t* b = static_cast<uint8_t*>(checked_malloc(kBufferSize));
  buf_start = rptr = dend = b;
  buf_end = b + kBufferSize;
  owns_buffer = true;
  source = src;
}

DECODINGFILTER::~DECODINGFILTER() {
  try {
    DECODINGFILTER::close();
  } catch (...) {
  }
}

void DECODINGFILTER::close() {
  if (source) {
    FILTER* s = source;
    // Cleared first, so that a second close, such as the destructor's, cannot delete the source
    // again.
    source = nullptr;
    s->detach_descriptor();
    try {
      s->close();
    } catch (...) {
      delete s;
      FILTER::close();
      throw;
    }
    delete s;
  }
  FILTER::close();
}

uint8_t* DECODINGFILTER::begin_fill() {
  rptr = dend = buf_start;
  saved_end = nullptr;
  pushback = 0;
  return buf_start;
}

void DECODINGFILTER::end_fill(uint8_t* end, bool at_end) {
  int64_t n = end - buf_start;
  // End of data is set before the error, and dend stays at the buffer start, so none of this
  // output is handed on.
  if (position + n > output_limit) {
    eod = true;
    throw_limitcheck();
  }
  dend = end;
  position += n;
  if (at_end) eod = true;
}

ENCODINGFILTER::ENCODINGFILTER(PDFOSTREAM* t, int buffer_size) {
  uint8_t* b = static_cast<uint8_t*>(checked_malloc(size_t(buffer_size)));
  buf_start = rptr = dend = b;
  buf_end = b + buffer_size;
  owns_buffer = true;
  target = t;
}

// The subclass part is already gone here, so close reaches ENCODINGFILTER's own flush; a subclass
// with bytes left to encode must be closed earlier.
ENCODINGFILTER::~ENCODINGFILTER() {
  try {
    ENCODINGFILTER::close();
  } catch (...) {
  }
}

void ENCODINGFILTER::flush() {
  FILTER::flush();
  if (target) target->flush();
}

void ENCODINGFILTER::start_next_row(int64_t row_bytes) {
  write_mode = true;
  dend = buf_start;
  saved_end = nullptr;
  pushback = 0;
  rptr = buf_start + row_bytes;
}

void ENCODINGFILTER::close_without_target() {
  write_mode = false;
  target = nullptr;
  FILTER::close();
}

void ENCODINGFILTER::close() {
  if (buf_start == buf_end) { // already closed
    FILTER::close();
    return;
  }
  try {
    flush();
  } catch (...) {
    write_mode = false;
    FILTER::close();
    throw;
  }
  write_mode = false; // the buffer is flushed: FILTER's close must not flush again
  FILTER::close();
}

bool decoding_chain_broken(const FILTER* top) {
  for (int depth = 0; top && depth < 64; ++depth) {
    const auto* d = dynamic_cast<const DECODINGFILTER*>(top);
    if (!d) return false;
    if (d->data_broken) return true;
    top = d->source;
  }
  return false;
}

} // namespace varnel

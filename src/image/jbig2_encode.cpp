#include "image/jbig2_encode.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/debug.h"
#include "core/errors.h"
#include "core/limits.h"
#include "core/memstream.h"
#include "jbig2/err/vek_state.h"
#include "textcomp/page_encode.h"
#include "textcomp/pixr.h"

namespace varnel {

void jbig2_print_error(void* user, const char* file, const char* func, int line, int code,
                       const char* format, ...) {
  (void)user;
  char message[1024];
  va_list args;
  // The short form (user, code, format, ...) puts the code where the file name goes.
  if (reinterpret_cast<uintptr_t>(file) < 0x10000) {
    const int short_code = static_cast<int>(reinterpret_cast<uintptr_t>(file));
    const char* short_format = func; // printed as it stands: its arguments cannot be reached
    if (short_code == VEK_ERR_READ || short_code == VEK_ERR_DEDAVI) return;
    std::snprintf(message, sizeof message, "%s", short_format ? short_format : "");
    debug_print("JB2Error %d (%s)\n", short_code, message);
    return;
  }
  if (code == VEK_ERR_READ || code == VEK_ERR_DEDAVI) return;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format ? format : "", args);
  va_end(args);
  debug_print("JB2Error at %s.%d(%s) %d (%s)\n", file, line, func ? func : "", code, message);
}

JBIG2Encode::JBIG2Encode(PDFOSTREAM* t, int32_t w, int32_t h, int32_t q, double dpi)
    : ENCODINGFILTER(t, w > 0 && w <= limits::kMaxMmrWidth ? (w + 7) / 8 : 1) {
  if (w <= 0 || h <= 0 || w > limits::kMaxMmrWidth || q < 1 || q > 100) {
    target = nullptr;
    throw_rangecheck();
  }
  // The page holds a 32-pixel frame on every side.
  const uint64_t page_bytes = (uint64_t(w) + 64 + 31) / 32 * 4 * (uint64_t(h) + 64);
  if (page_bytes > limits::kMaxJbig2ImageBytes) {
    target = nullptr;
    throw_limitcheck();
  }
  width = w;
  height = h;
  quality = q;
  row_bytes = (w + 7) / 8;
  last_mask = w % 8 ? uint8_t(0xFF << (8 - w % 8)) : 0xFF;
  const double ppm = dpi > 0 && dpi < 1e6 ? dpi * 1000 / 25.4 + 0.999 : 0;
  resolution = uint32_t(ppm);
  const int32_t int_dpi = dpi > 0 && dpi < 1e6 ? int32_t(dpi) : 0;
  if (Vek_InitVekState(&vek, nullptr, nullptr, nullptr, jbig2_print_error, 1, 0) != 0 ||
      PIXR_Create(vek->ipw, w, h, int_dpi, int_dpi, &page) != 0 ||
      PIXR_GetImageData(vek->ipw, page, &page_row) != 0 ||
      PIXR_GetBytesPerLine(vek->ipw, page, &stride) != 0) {
    release();
    target = nullptr;
    throw std::bad_alloc();
  }
}

JBIG2Encode::~JBIG2Encode() {
  try {
    JBIG2Encode::close();
  } catch (...) {
  }
}

void JBIG2Encode::release() {
  if (page) PIXR_Free(vek->ipw, &page);
  page = nullptr;
  page_row = nullptr;
  if (vek) Vek_FreeVekState(&vek);
  vek = nullptr;
}

// One input row (0 black) into the page row: native 32-bit words, the leftmost pixel in the most
// significant bit, 1 black; the pixels past the width stay 0.
void JBIG2Encode::store_row() {
  for (int32_t i = 0; i < row_bytes; i += 4) {
    uint32_t word = 0;
    for (int32_t k = 0; k < 4; ++k) {
      uint8_t b = i + k < row_bytes ? uint8_t(~buf_start[i + k]) : 0;
      if (i + k == row_bytes - 1) b &= last_mask;
      word |= uint32_t(b) << (24 - 8 * k);
    }
    std::memcpy(page_row + i, &word, 4);
  }
  page_row += stride;
  ++rows;
}

void JBIG2Encode::flush() {
  if (!page) {
    ENCODINGFILTER::flush();
    return;
  }
  if (write_mode && dend - buf_start == row_bytes && rows < height) store_row();
  start_next_row(row_bytes);
}

void JBIG2Encode::close() {
  if (!page) { // closed already
    ENCODINGFILTER::close();
    return;
  }
  uint8_t* bytes = nullptr;
  uint64_t length = 0;
  int rc = 0;
  try {
    flush();
    rc = jbig2_encode_page(vek, nullptr, page, quality, &bytes, &length, nullptr, kTcMatchWork,
                           resolution);
  } catch (...) {
    rc = -1;
  }
  // A page that is not coded whole gives no stream at all: the image stays as it was.
  bool written = false;
  if (rc == 0 && bytes && target && !target->eod && length <= limits::kMaxMemoryStreamBytes) {
    try {
      target->write(bytes, unsigned(length));
      written = true;
    } catch (...) {
    }
  }
  if (bytes) vek->free_fn(bytes);
  release();
  write_mode = false;
  dend = buf_start;
  target = nullptr;
  ENCODINGFILTER::close();
  if (!written) throw_ioerror();
}

} // namespace varnel

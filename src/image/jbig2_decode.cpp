#include "image/jbig2_decode.h"

#include <cstdlib>
#include <vector>

#include "core/alloc.h"
#include "core/dict.h"
#include "core/errors.h"
#include "core/filter.h"
#include "core/limits.h"
#include "core/resolve.h"
#include "core/stream_open.h"
#include "image/jbig2_encode.h"
#include "jbig2/err/vek_state.h"
#include "jbig2/image/vek_image.h"
#include "jbig2/jbig2/jb2_page.h"

namespace varnel {

namespace {

// Every byte of a stream, up to the most a decoded stream may hold (IOERROR beyond it).
std::vector<uint8_t> read_all(FILTER& in) {
  std::vector<uint8_t> bytes;
  uint8_t block[FILTER::kBlockSize];
  for (;;) {
    const int n = in.read(block, int(sizeof block));
    if (n <= 0) break;
    if (bytes.size() + size_t(n) > uint64_t(limits::kMaxDecodedStreamBytes)) throw_ioerror();
    bytes.insert(bytes.end(), block, block + n);
  }
  return bytes;
}

// The data of the /JBIG2Globals stream of the parameters; false when they name none.
bool read_globals(const PDFVALUE& params, std::vector<uint8_t>& out) {
  if (params.type != PDF_DICT) return false;
  Value globals = dict_get(params, N_JBIG2Globals);
  resolve_ref(globals);
  if (!value_is_stream(globals)) return false;
  FilterPtr<> chain(open_stream(globals, 1));
  out = read_all(*chain);
  return true;
}

} // namespace

JBIG2Decode::JBIG2Decode(FILTER* src, const PDFVALUE& params) : DECODINGFILTER(src) {
  try {
    std::vector<uint8_t> globals;
    const bool have_globals = read_globals(params, globals);
    const std::vector<uint8_t> data = read_all(*source);
    if (Vek_InitVekState(&vek, nullptr, nullptr, nullptr, jbig2_print_error, 0, 0) != 0)
      throw std::bad_alloc();
    const uint8_t empty = 0;
    if (jb2DecodeEmbeddedPage(
            vek, have_globals ? (globals.empty() ? &empty : globals.data()) : nullptr,
            globals.size(), data.empty() ? &empty : data.data(), data.size(), &page) != 0)
      throw_ioerror();
    if (page) {
      row_bytes = int32_t((int64_t(page->header.width) + 7) / 8);
      row = static_cast<uint8_t*>(checked_malloc(uint64_t(row_bytes) + 1));
      if (owns_buffer) std::free(buf_start);
      owns_buffer = false;
      buf_start = rptr = dend = row;
      buf_end = row + row_bytes;
    }
  } catch (...) {
    release();
    disown_source();
    throw;
  }
}

JBIG2Decode::~JBIG2Decode() {
  try {
    JBIG2Decode::close();
  } catch (...) {
  }
}

void JBIG2Decode::release() {
  if (page) VekImage_free(page);
  page = nullptr;
  if (vek) Vek_FreeVekState(&vek);
  vek = nullptr;
}

void JBIG2Decode::fill() {
  uint8_t* out = begin_fill();
  if (!page || row_bytes == 0 || next_row >= page->header.height) {
    end_fill(out, true);
    return;
  }
  // Page rows are native 32-bit words, the leftmost pixel in the most significant bit, 1 black.
  const uint32_t* words = VekImage_packedRow(page, next_row++);
  for (int32_t i = 0; i < row_bytes; ++i)
    out[i] = uint8_t(~(words[i / 4] >> (24 - 8 * (i % 4))));
  // Pad bits are 0 whatever the page holds beyond its width.
  const int32_t width = page->header.width;
  if (width % 8) out[row_bytes - 1] &= uint8_t(0xFF << (8 - width % 8));
  end_fill(out + row_bytes, false);
}

void JBIG2Decode::close() {
  release();
  if (row) {
    // The buffer is the row, which the stream does not own.
    std::free(row);
    row = nullptr;
    clear_buffer();
  }
  DECODINGFILTER::close();
}

bool JBIG2Decode::image_info(IMAGEINFO& info) {
  if (!page) return false;
  info.width = page->header.width;
  info.height = page->header.height;
  info.bits_per_component = 1;
  info.components = 1;
  info.x_resolution = info.y_resolution = 72;
  return true;
}

} // namespace varnel

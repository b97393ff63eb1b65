/*
 * Turns predicted bytes from the source back into plain row bytes, one output buffer per fill. The
 * constructor allocates a single row buffer, which fill shifts and overwrites for each row and
 * close releases. Tag, positions and remaining count persist, so a row may span several fills.
 */
#include "core/predictor.h"

#include <cstdlib>
#include <cstring>

#include "core/alloc.h"
#include "core/errors.h"
#include "core/limits.h"

namespace varnel {

PredictorDecode::PredictorDecode(FILTER* src, const PREDICTORPARAMS& p)
    : DECODINGFILTER(src), predictor(p.predictor), colors(p.colors), columns(p.columns),
      bits_per_component(p.bits_per_component), bytes_per_pixel(p.bytes_per_pixel),
      row_bytes(p.row_bytes) {
  if (row_bytes < 1 || row_bytes > limits::kMaxPredictorRowBytes || bytes_per_pixel < 1 ||
      bytes_per_pixel > row_bytes) {
    // The base destructor still runs when this constructor throws, so the source is let go first.
    disown_source();
    throw_rangecheck();
  }
  row_size = row_bytes + 2 * bytes_per_pixel;
  try {
    row = static_cast<uint8_t*>(checked_calloc(uint64_t(row_size), 1));
  } catch (...) {
    disown_source();
    throw;
  }
}

PredictorDecode::~PredictorDecode() {
  try {
    PredictorDecode::close();
  } catch (...) {
  }
}

void PredictorDecode::close() {
  std::free(row);
  row = nullptr;
  DECODINGFILTER::close();
}

namespace {
// Ties favour a, then b. With a=10, b=20, c=15, p is 15 and the distances are 5, 5, 0, so c wins.
inline int paeth(int a, int b, int c) {
  int p = a + b - c;
  int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  if (pb <= pc) return b;
  return c;
}
} // namespace

void PredictorDecode::fill() {
  uint8_t* out = begin_fill();
  if (!source || !row) {
    end_fill(out, true);
    return;
  }
  bool source_ended = false;
  while (out < buf_end && !source_ended) {
    if (bytes_left == 0) {
      if (predictor == 2) {
        tag = 1;
      } else {
        int c = source->getc();
        if (c < 0) break;
        if (c > 4) throw_ioerror();
        tag = c;
      }
      // The previous row moves to up; bytes per pixel zeros sit before the new row.
      std::memmove(row + bytes_per_pixel, row, size_t(bytes_per_pixel + row_bytes));
      // With 3 bytes per pixel these start at 0, 3 and 6. Until it is overwritten, row[current]
      // holds the previous row's byte one pixel back, which Paeth needs as its upper-left
      // neighbour.
      left = 0;
      current = bytes_per_pixel;
      up = 2 * bytes_per_pixel;
      bytes_left = row_bytes;
    }
    while (bytes_left > 0 && out < buf_end) {
      int x = source->getc();
      if (x < 0) {
        source_ended = true;
        break;
      }
      int p;
      switch (tag) {
      case 0:
        p = 0;
        break;
      case 1:
        p = row[left];
        break;
      case 2:
        p = row[up];
        break;
      case 3:
        p = (row[left] + row[up]) >> 1;
        break;
      default:
        p = paeth(row[left], row[up], row[current]);
        break;
      }
      uint8_t v = uint8_t(x + p);
      row[current] = v;
      *out++ = v;
      ++left;
      ++current;
      ++up;
      --bytes_left;
    }
  }
  // Bytes of a short row go out first; the end is reported by a fill that yields nothing.
  end_fill(out, out == buf_start);
}

} // namespace varnel

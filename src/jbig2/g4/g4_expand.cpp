// MMR expander: mode codes against the reference row's changing elements, run-length codes
// by two 9-bit table look-ups, and the row's black runs ORed into the destination.
#include "jbig2/g4/g4_expand.h"

#include <initializer_list>

#include "jbig2/err/vek_state.h"
#include "jbig2/g4/g4_compress.h"

#define VEK_FILE "jbig2/g4/g4_expand"

namespace {

// Loads bytes below the bits in the buffer until it holds at least need (at most 24) bits;
// past the end of the data zero bytes are shifted in without moving the position.
inline void need(G4ExpandState* s, int n) {
  while (s->bitCount < n) {
    const uint32_t byte = s->position < s->dataLength ? s->data[s->position++] : 0;
    s->bitBuffer |= byte << (24 - s->bitCount);
    s->bitCount = static_cast<uint8_t>(s->bitCount + 8);
  }
}

inline uint32_t peek(G4ExpandState* s, int n) {
  need(s, n);
  return s->bitBuffer >> (32 - n);
}

inline void consume(G4ExpandState* s, int n) {
  s->bitBuffer = n < 32 ? s->bitBuffer << n : 0;
  s->bitCount = static_cast<uint8_t>(s->bitCount - n);
  s->bitsUsed += static_cast<uint64_t>(n);
}

inline bool dataExhausted(const G4ExpandState* s) {
  return s->bitsUsed >= uint64_t{s->dataLength} * 8;
}

// Entry i of a line, the width past its end.
inline int32_t at(const TransList& line, uint32_t i, int32_t width) {
  return i < line.count ? line.entries[i] : width;
}

// Appends a changing element, keeping room for the two closing width entries.
inline bool append(TransList* line, int32_t column) {
  if (line->count + 2 >= line->capacity) return false;
  line->entries[line->count++] = column;
  return true;
}

// The first reference element at or after index start, right of a0, whose colour is opposite
// to colour (odd entries start black runs; entry 0 is the imaginary -1).
uint32_t findB1(const G4ExpandState* s, uint32_t start, int32_t a0, int colour) {
  const TransList& ref = s->reference;
  uint32_t i = start < 1 ? 1 : start;
  if (static_cast<int>(i & 1) != (colour ^ 1)) ++i;
  while (i < ref.count && ref.entries[i] <= a0)
    i += 2;
  return i;
}

enum : int32_t { kNoCode = -1, kRunTooLong = -2 };

// A run of a colour: makeup codes while the decoded length is 64 or more, then a terminating
// code. kNoCode when the bits match no code, kRunTooLong when the run exceeds the row.
int32_t readRun(G4ExpandState* s, int colour) {
  int64_t run = 0;
  const G4DecodeEntry* shortTable = DecodeTable(colour, G4_SHORT);
  const G4DecodeEntry* longTable = DecodeTable(colour, G4_LONG);
  for (;;) {
    const uint32_t window = peek(s, 13);
    const G4DecodeEntry e =
        (window >> 9) != 0 ? shortTable[window >> 4] : longTable[window & 0x1FF];
    if (e.length == 0) return kNoCode;
    consume(s, e.length);
    run += e.run;
    if (run > s->width) return kRunTooLong;
    if (e.run < 64) return static_cast<int32_t>(run);
  }
}

int reportRow(const Vek_State* state, const char* func, int line, int code, const char* format,
              int row) {
  if (state != nullptr && state->err != nullptr && state->err->callback != nullptr)
    state->err->callback(state->err->user, VEK_FILE, func, line, code, format, row);
  return code;
}

int transitionError(const G4ExpandState* s, const char* func) {
  return VEK_REPORT_MSG(s->state, func, VEK_ERR_COMPRESSION, "error in line transitions");
}

// Sets bits from to to - 1 of a packed row.
void setBits(uint32_t* row, int64_t from, int64_t to) {
  if (from >= to) return;
  int64_t w0 = from / 32, w1 = (to - 1) / 32;
  const uint32_t first = 0xFFFFFFFFu >> (from % 32);
  const uint32_t last = 0xFFFFFFFFu << (31 - (to - 1) % 32);
  if (w0 == w1) {
    row[w0] |= first & last;
    return;
  }
  row[w0] |= first;
  for (int64_t w = w0 + 1; w < w1; ++w)
    row[w] = 0xFFFFFFFFu;
  row[w1] |= last;
}

} // namespace

int DecodeCreate(G4ExpandState** out, Vek_State* state) {
  if (state == nullptr) return VEK_ERR_PARAM;
  BuildDecodeTables();
  auto* s = static_cast<G4ExpandState*>(state->calloc_fn(1, sizeof(G4ExpandState)));
  if (s == nullptr) return VEK_REPORT(state, "DecodeCreate", VEK_ERR_NOMEM);
  s->state = state;
  *out = s;
  return 0;
}

int DecodeInit(G4ExpandState* s, const uint8_t* data, uint32_t dataLength, int32_t width,
               int32_t K) {
  Vek_State* state = s->state;
  const auto capacity = static_cast<uint32_t>(width) + 4;
  for (TransList* line : {&s->reference, &s->coding}) {
    if (line->capacity >= capacity) continue;
    auto* entries = static_cast<int32_t*>(state->calloc_fn(capacity, sizeof(int32_t)));
    if (entries == nullptr) return VEK_REPORT(state, "DecodeInit", VEK_ERR_NOMEM);
    state->free_fn(line->entries);
    line->entries = entries;
    line->capacity = capacity;
  }
  s->width = width;
  s->data = data;
  s->dataLength = dataLength;
  s->position = 0;
  s->bitBuffer = 0;
  s->bitCount = 0;
  s->bitsUsed = 0;
  s->K = K;
  s->uncompressed = 0;
  s->oneDimensional = K == 0 ? 1 : 0;
  s->colour = 0;
  s->endOfBlock = 0;
  for (TransList* line : {&s->reference, &s->coding}) {
    line->entries[0] = -1;
    line->entries[1] = width;
    line->entries[2] = width;
    line->count = 3;
  }
  return 0;
}

void DecodeFree(G4ExpandState** ps) {
  if (ps == nullptr || *ps == nullptr) return;
  G4ExpandState* s = *ps;
  *ps = nullptr;
  s->state->free_fn(s->reference.entries);
  s->state->free_fn(s->coding.entries);
  s->state->free_fn(s);
}

uint32_t DecodeConsumed(const G4ExpandState* s) {
  // Whole bytes from the bits consumed: the bit buffer may have loaded bytes ahead.
  const uint64_t bytes = (s->bitsUsed + 7) / 8;
  return bytes < s->dataLength ? static_cast<uint32_t>(bytes) : s->dataLength;
}

int Scan2D(G4ExpandState* s, int32_t a0, int32_t* position) {
  static const char kFunc[] = "Scan2D";
  const int32_t width = s->width;
  int colour = s->colour;
  uint32_t bi = findB1(s, 1, a0, colour);
  while (a0 < width) {
    const uint32_t bits = peek(s, 7);
    int d = 0, length = 0;
    if (bits & 0x40) {
      length = 1; // V0
    } else if ((bits >> 4) == 0x3) {
      d = 1, length = 3;
    } else if ((bits >> 4) == 0x2) {
      d = -1, length = 3;
    } else if ((bits >> 4) == 0x1) {
      // Horizontal: a run in a0's colour, then one in the other.
      consume(s, 3);
      const int32_t run1 = readRun(s, colour);
      const int32_t run2 = run1 >= 0 ? readRun(s, colour ^ 1) : run1;
      if (run2 == kNoCode && peek(s, 11) == 0) break; // the data ends inside the code
      if (run1 < 0 || run2 < 0) return VEK_REPORT(s->state, kFunc, VEK_ERR_COMPRESSION);
      const int64_t a1 = int64_t{a0 < 0 ? 0 : a0} + run1;
      const int64_t a2 = a1 + run2;
      const int32_t end = a2 < width ? static_cast<int32_t>(a2) : width;
      if (end <= a0) return VEK_REPORT(s->state, kFunc, VEK_ERR_COMPRESSION); // no progress
      if ((a1 < width && !append(&s->coding, static_cast<int32_t>(a1))) ||
          (a2 < width && !append(&s->coding, static_cast<int32_t>(a2))))
        return transitionError(s, kFunc);
      a0 = end;
      if (a0 < width) bi = findB1(s, bi, a0, colour);
      continue;
    } else if ((bits >> 3) == 0x1) {
      // Pass: a0 moves under b2 without a changing element. A reference line of hostile
      // data may repeat a column, so b2 must still lie right of a0.
      const int32_t b2 = at(s->reference, bi + 1, width);
      if (b2 <= a0) return VEK_REPORT(s->state, kFunc, VEK_ERR_COMPRESSION);
      consume(s, 4);
      a0 = b2;
      if (a0 < width) bi = findB1(s, bi + 2, a0, colour);
      continue;
    } else if ((bits >> 1) == 0x3) {
      d = 2, length = 6;
    } else if ((bits >> 1) == 0x2) {
      d = -2, length = 6;
    } else if (bits == 0x3) {
      d = 3, length = 7;
    } else if (bits == 0x2) {
      d = -3, length = 7;
    } else if (bits == 0x1) {
      if (peek(s, 10) == G4_EXTENSION_UNCOMPRESSED.code) {
        consume(s, 10);
        s->uncompressed = 1;
      }
      break; // any other extension is not decoded
    } else {
      break; // 0000000: an EOL, the end of the data or bad data
    }
    // Vertical: a1 = b1 + d, which must lie right of a0 (at or right of column 0 at the start).
    const int32_t a1 = at(s->reference, bi, width) + d;
    if (a0 < 0 ? a1 < 0 : a1 <= a0) break;
    consume(s, length);
    if (a1 < width && !append(&s->coding, a1)) return transitionError(s, kFunc);
    a0 = a1 < width ? a1 : width;
    colour ^= 1;
    if (a0 < width) bi = findB1(s, bi > 1 ? bi - 1 : 1, a0, colour);
  }
  s->colour = static_cast<uint8_t>(colour);
  *position = a0;
  return 0;
}

int FastScan1D(G4ExpandState* s, int32_t a0, int32_t* position) {
  static const char kFunc[] = "FastScan1D";
  const int32_t width = s->width;
  int colour = s->colour;
  while (a0 < width) {
    const int32_t run = readRun(s, colour);
    if (run == kNoCode && peek(s, 11) == 0) break;
    if (run < 0) return VEK_REPORT(s->state, kFunc, VEK_ERR_COMPRESSION);
    // Only the first white run of a row may be empty.
    if (run == 0 && a0 >= 0) return VEK_REPORT(s->state, kFunc, VEK_ERR_COMPRESSION);
    const int64_t a1 = int64_t{a0 < 0 ? 0 : a0} + run;
    if (a1 < width && !append(&s->coding, static_cast<int32_t>(a1)))
      return transitionError(s, kFunc);
    a0 = a1 < width ? static_cast<int32_t>(a1) : width;
    colour ^= 1;
  }
  s->colour = static_cast<uint8_t>(colour);
  *position = a0;
  return 0;
}

int Uncompressed(G4ExpandState* s, int32_t a0, int32_t* position) {
  static const char kFunc[] = "Uncompressed";
  const int32_t width = s->width;
  // Pixels are coded from a0 on (from column 0 at the start of a row). A changing element
  // already recorded at a0 is taken back: the pixel at a0 is coded again.
  int32_t p = a0 < 0 ? 0 : a0;
  int prev = 0; // colour of the pixel before p
  if (a0 >= 0) {
    prev = s->colour;
    if (s->coding.count > 1 && s->coding.entries[s->coding.count - 1] == a0) {
      --s->coding.count;
      prev ^= 1;
    }
  }
  auto emit = [&](int colour, int32_t n) {
    for (; n > 0 && p < width; --n, ++p) {
      if (colour != prev) {
        if (!append(&s->coding, p)) return false;
        prev = colour;
      }
    }
    return true;
  };
  for (;;) {
    const uint32_t bits = peek(s, 12);
    const int zeros = CountLeadingZeros(bits << 20);
    if (p >= width && zeros != 6) break; // the row is full; the mode goes on in the next row
    if (zeros <= 4) {
      consume(s, zeros + 1);
      if (!emit(0, zeros) || !emit(1, 1)) return transitionError(s, kFunc);
    } else if (zeros == 5) {
      consume(s, 6);
      if (!emit(0, 5)) return transitionError(s, kFunc);
    } else if (zeros <= 10) {
      // Exit: zeros - 6 white pixels, then the colour bit of the next run.
      consume(s, zeros + 1);
      const int next = static_cast<int>(peek(s, 1));
      consume(s, 1);
      if (!emit(0, zeros - 6)) return transitionError(s, kFunc);
      s->uncompressed = 0;
      if (p < width && next != prev && !append(&s->coding, p)) return transitionError(s, kFunc);
      s->colour = static_cast<uint8_t>(next);
      // Back at the start of a row with white, two-dimensional coding starts afresh.
      *position = (p == 0 && next == 0) ? -1 : p;
      return 0;
    } else {
      if (dataExhausted(s)) {
        s->uncompressed = 0;
        break;
      }
      return VEK_REPORT(s->state, kFunc, VEK_ERR_COMPRESSION);
    }
  }
  s->colour = static_cast<uint8_t>(prev);
  *position = p;
  return 0;
}

int NextLine(G4ExpandState* s) {
  static const char kFunc[] = "NextLine";
  const int32_t width = s->width;
  TransList* cod = &s->coding;
  cod->entries[0] = -1;
  cod->count = 1;
  s->colour = 0;
  auto finish = [&]() {
    if (cod->count + 2 > cod->capacity) return transitionError(s, kFunc);
    cod->entries[cod->count++] = width;
    cod->entries[cod->count++] = width;
    TransList tmp = s->reference;
    s->reference = s->coding;
    s->coding = tmp;
    return 0;
  };
  if (s->endOfBlock) return finish();
  if (!s->uncompressed) {
    // A blank reference row and V0: a blank row in one bit.
    if (s->K < 0 && at(s->reference, 1, width) >= width && peek(s, 1) == 1) {
      consume(s, 1);
      return finish();
    }
    int eols = 0;
    for (;;) {
      if (s->K >= 0) {
        // Fill bits before an EOL of one-dimensional coding.
        while (peek(s, 12) == 0 && !dataExhausted(s))
          consume(s, 1);
      }
      if (peek(s, 12) != G4_EOL.code) break;
      consume(s, 12);
      ++eols;
      if (s->K > 0) {
        s->oneDimensional = static_cast<uint8_t>(peek(s, 1));
        consume(s, 1);
      }
      if (eols == (s->K < 0 ? 2 : 6)) {
        s->endOfBlock = 1;
        return finish();
      }
    }
  }
  int32_t pos = -1;
  while (pos < width) {
    int rc;
    if (s->uncompressed) {
      rc = Uncompressed(s, pos, &pos);
      if (rc != 0) return VEK_REPORT_MSG(s->state, kFunc, rc, "failed reading uncompressed line");
      if (s->uncompressed || pos >= width) break;
      continue;
    }
    if (peek(s, 11) == 0) break; // an EOL, the end of block or the end of the data
    if (s->oneDimensional) {
      rc = FastScan1D(s, pos, &pos);
      if (rc != 0) return VEK_REPORT_MSG(s->state, kFunc, rc, "failed doing 1D scan");
    } else {
      rc = Scan2D(s, pos, &pos);
      if (rc != 0) return VEK_REPORT(s->state, kFunc, rc);
    }
    if (pos < width && !s->uncompressed && peek(s, 11) != 0)
      return VEK_REPORT(s->state, kFunc, VEK_ERR_COMPRESSION); // a code that decodes to nothing
  }
  return finish();
}

void TransToLine(const G4ExpandState* s, uint32_t* row, int32_t firstColumn, int32_t firstPixel,
                 int32_t endPixel) {
  const TransList& line = s->reference;
  for (uint32_t i = 1; i + 1 < line.count; i += 2) {
    int32_t from = line.entries[i], to = line.entries[i + 1];
    if (from < firstPixel) from = firstPixel;
    if (to > endPixel) to = endPixel;
    if (from >= to) {
      if (line.entries[i] >= endPixel) break;
      continue;
    }
    setBits(row, int64_t{firstColumn} + from, int64_t{firstColumn} + to);
  }
}

int ReadEndCodes(G4ExpandState* s) {
  if (s->endOfBlock) return 0;
  const int eols = s->K > 0 ? 6 : 2;
  for (int i = 0; i < eols; ++i) {
    if (peek(s, 12) != G4_EOL.code) break;
    consume(s, 12);
    if (s->K > 0) {
      (void)peek(s, 1);
      consume(s, 1);
    }
  }
  return 0;
}

int g4Decode(uint32_t* rows, int32_t width, int32_t height, int32_t wordsPerRow,
             int32_t firstColumn, int32_t lastColumn, int32_t lastRow, const uint8_t* data,
             uint32_t dataLength, uint8_t endOfBlock, uint32_t* consumed, Vek_State* state) {
  static const char kFunc[] = "g4Decode";
  if (state == nullptr) return VEK_ERR_PARAM;
  int64_t rowCount = int64_t{lastRow} + 1 < height ? int64_t{lastRow} + 1 : height;
  if (rowCount < 0) rowCount = 0;
  if ((rows == nullptr && rowCount > 0) || (data == nullptr && dataLength > 0))
    return VEK_REPORT(state, kFunc, VEK_ERR_NULL_POINTER);
  if (width <= 0 || width > G4_MAX_WIDTH || height < 0 || wordsPerRow < 0 || firstColumn < 0)
    return VEK_REPORT(state, kFunc, VEK_ERR_PARAM);
  // Decoded pixels written: those that fall inside both the requested columns and the row.
  int64_t endPixel = int64_t{lastColumn} + 1 - firstColumn;
  if (endPixel > width) endPixel = width;
  if (endPixel > int64_t{wordsPerRow} * 32 - firstColumn)
    endPixel = int64_t{wordsPerRow} * 32 - firstColumn;
  if (endPixel < 0) endPixel = 0;

  G4ExpandState* s = nullptr;
  int rc = DecodeCreate(&s, state);
  if (rc != 0) return VEK_REPORT_MSG(state, kFunc, rc, "failed creating expand data struct");
  rc = DecodeInit(s, data, dataLength, width, -1);
  if (rc != 0) {
    DecodeFree(&s);
    return VEK_REPORT_MSG(state, kFunc, rc, "failed intializing expand data struct");
  }
  for (int32_t r = 0; r < rowCount; ++r) {
    rc = NextLine(s);
    if (rc != 0) {
      reportRow(state, kFunc, __LINE__, rc, "failed expanding line %d of image", r);
      break;
    }
    TransToLine(s, rows + static_cast<int64_t>(r) * wordsPerRow, firstColumn, 0,
                static_cast<int32_t>(endPixel));
  }
  if (rc == 0 && endOfBlock) rc = ReadEndCodes(s);
  if (rc == 0 && consumed != nullptr) *consumed = DecodeConsumed(s);
  DecodeFree(&s);
  return rc;
}

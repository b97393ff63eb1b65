// MMR compressor: changing elements of each row, coded against the previous row's in pass,
// vertical and horizontal modes.
#include "jbig2/g4/g4_compress.h"

#include <cstring>

#include "jbig2/err/vek_state.h"

#define VEK_FILE "jbig2/g4/g4_compress"

namespace {

// Grows a changing-element list to capacity entries (contents not kept).
int growList(Vek_State* state, TransList* list, uint32_t capacity) {
  auto* entries = static_cast<int32_t*>(state->calloc_fn(capacity, sizeof(int32_t)));
  if (entries == nullptr) return VEK_ERR_NOMEM;
  state->free_fn(list->entries);
  list->entries = entries;
  list->capacity = capacity;
  return 0;
}

// An empty line: no changing element, the width three times (so that b1 and b2 are always
// readable).
void resetLine(TransList* list, uint32_t width) {
  list->count = 0;
  for (int i = 0; i < 3; ++i)
    list->entries[i] = static_cast<int32_t>(width);
}

// Codes a run of n pixels of a colour: makeup codes of 2,560 while n >= 2,560, a makeup code
// for the multiple of 64, then the terminating code.
int putRun(G4CompressState* s, int colour, int32_t n) {
  const G4Code* makeup = CodeTable(colour, G4_MAKEUP);
  const G4Code* terminating = CodeTable(colour, G4_TERMINATING);
  while (n >= G4_MAX_MAKEUP) {
    const G4Code c = makeup[G4_MAKEUP_CODES - 1];
    if (int rc = PutBits(s, c.code, c.length)) return rc;
    n -= G4_MAX_MAKEUP;
  }
  if (n >= 64) {
    const G4Code c = makeup[n / 64 - 1];
    if (int rc = PutBits(s, c.code, c.length)) return rc;
    n %= 64;
  }
  const G4Code c = terminating[n];
  return PutBits(s, c.code, c.length);
}

// The first changing element of the reference line at or after index start whose colour is
// opposite to colour (index parity: even entries start black runs) and that lies right of a0.
uint32_t findB1(const TransList& ref, uint32_t start, int32_t a0, int colour) {
  uint32_t i = start;
  if (static_cast<int>(i & 1) != colour) ++i;
  while (ref.entries[i] <= a0)
    i += 2;
  return i;
}

// Reports a failure whose message carries a row index.
int reportRow(const Vek_State* state, const char* func, int line, int code, const char* format,
              unsigned long row) {
  if (state != nullptr && state->err != nullptr && state->err->callback != nullptr)
    state->err->callback(state->err->user, VEK_FILE, func, line, code, format, row);
  return code;
}

} // namespace

int EncodeCreate(G4CompressState** out, Vek_State* state) {
  if (state == nullptr) return VEK_ERR_PARAM;
  auto* s = static_cast<G4CompressState*>(state->calloc_fn(1, sizeof(G4CompressState)));
  if (s == nullptr) return VEK_REPORT(state, "EncodeCreate", VEK_ERR_NOMEM);
  s->state = state;
  *out = s;
  return 0;
}

int EncodeInit(G4CompressState* s, uint32_t width) {
  Vek_State* state = s->state;
  if (width > s->allocatedWidth || s->output == nullptr) {
    // A row has at most width changing elements, followed by the width three times.
    if (growList(state, &s->reference, width + 4) != 0 ||
        growList(state, &s->coding, width + 4) != 0)
      return VEK_REPORT(state, "EncodeInit", VEK_ERR_NOMEM);
    auto* output = static_cast<uint8_t*>(state->malloc_fn(width + 10));
    if (output == nullptr) return VEK_REPORT(state, "EncodeInit", VEK_ERR_NOMEM);
    state->free_fn(s->output);
    s->output = output;
    s->outputCapacity = static_cast<int32_t>(width + 10);
    s->allocatedWidth = width;
  }
  s->width = width;
  resetLine(&s->reference, width);
  resetLine(&s->coding, width);
  s->outputLength = 0;
  s->pendingBits = 0;
  s->pendingWord = 0;
  return 0;
}

void EncodeFree(G4CompressState** ps) {
  if (ps == nullptr || *ps == nullptr) return;
  G4CompressState* s = *ps;
  *ps = nullptr;
  Vek_State* state = s->state;
  state->free_fn(s->reference.entries);
  state->free_fn(s->coding.entries);
  state->free_fn(s->output);
  state->free_fn(s);
}

int LineToTrans(G4CompressState* s, const uint32_t* row) {
  TransList tmp = s->reference;
  s->reference = s->coding;
  s->coding = tmp;
  const int32_t width = static_cast<int32_t>(s->width);
  int32_t* e = s->coding.entries;
  uint32_t count = 0;
  uint32_t fill = 0; // the current colour's fill word
  const int32_t words = (width + 31) / 32;
  for (int32_t w = 0; w < words; ++w) {
    const uint32_t word = row[w];
    const int32_t valid = width - 32 * w < 32 ? width - 32 * w : 32;
    if (word == fill && valid == 32) continue;
    int p = 0;
    while (p < valid) {
      const uint32_t diff = (word ^ fill) << p;
      if (diff == 0) break;
      const int q = p + __builtin_clz(diff);
      if (q >= valid) break;
      e[count++] = 32 * w + q;
      fill = ~fill;
      p = q;
    }
  }
  s->coding.count = count + 1;
  for (int i = 0; i < 3; ++i)
    e[count + i] = width;
  return 0;
}

int PutBits(G4CompressState* s, uint32_t value, int n) {
  if (n <= 0) return 0;
  if (n < 32) value &= (1u << n) - 1;
  const int free = 32 - s->pendingBits;
  if (n < free) {
    s->pendingWord |= value << (free - n);
    s->pendingBits = static_cast<uint8_t>(s->pendingBits + n);
    return 0;
  }
  const int rest = n - free;
  const uint32_t word = s->pendingWord | (rest < 32 ? value >> rest : 0);
  if (s->outputLength + 4 > s->outputCapacity)
    return VEK_REPORT(s->state, "PutBits", VEK_ERR_INTERNAL_OVERFLOW);
  uint8_t* out = s->output + s->outputLength;
  out[0] = static_cast<uint8_t>(word >> 24);
  out[1] = static_cast<uint8_t>(word >> 16);
  out[2] = static_cast<uint8_t>(word >> 8);
  out[3] = static_cast<uint8_t>(word);
  s->outputLength += 4;
  s->pendingWord = rest > 0 ? value << (32 - rest) : 0;
  s->pendingBits = static_cast<uint8_t>(rest);
  return 0;
}

int Terminate(G4CompressState* s, int kind) {
  const int eols = kind < 0 ? 2 : 6;
  for (int i = 0; i < eols; ++i) {
    int rc = PutBits(s, G4_EOL.code, G4_EOL.length);
    if (rc == 0 && kind > 0) rc = PutBits(s, 1, 1);
    if (rc != 0)
      return VEK_REPORT_MSG(s->state, "Terminate", rc, "failed writing bits to output buffer");
  }
  return 0;
}

int UseUncompressed(G4CompressState* s, int kind, uint8_t savedBits, int32_t savedLength) {
  static const char kFunc[] = "UseUncompressed";
  // The bits pending at the row's start are the top savedBits bits of the first word stored
  // for the row, or of the pending word when none was stored.
  uint32_t word = s->pendingWord;
  if (s->outputLength > savedLength) {
    const uint8_t* p = s->output + savedLength;
    word = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
  }
  s->pendingWord = savedBits > 0 ? word & ~(0xFFFFFFFFu >> savedBits) : 0;
  s->pendingBits = savedBits;
  s->outputLength = savedLength;

  auto put = [&](uint32_t value, int n) { return PutBits(s, value, n); };
  int rc = kind < 0 ? put(G4_EXTENSION_UNCOMPRESSED.code, G4_EXTENSION_UNCOMPRESSED.length)
                    : put(0xF, 12); // 000000001111 after a one-dimensional row
  // The runs of the row from its changing elements: k white pixels and a black one are k 0
  // bits and a 1; five white pixels are 000001.
  const int32_t width = static_cast<int32_t>(s->width);
  const int32_t* e = s->coding.entries;
  int32_t x = 0;
  for (uint32_t i = 0; rc == 0 && x < width; i += 2) {
    const int32_t blackStart = e[i] < width ? e[i] : width;
    const int32_t blackEnd = e[i + 1] < width ? e[i + 1] : width;
    int32_t whites = blackStart - x;
    while (rc == 0 && whites >= 5) {
      rc = put(0x1, 6);
      whites -= 5;
    }
    if (blackStart >= width) {
      // Trailing white pixels, then the exit code with the colour bit 0 (white).
      if (rc == 0) rc = put(0x1, whites + 7);
      if (rc == 0) rc = put(0, 1);
      x = width;
      break;
    }
    if (rc == 0) rc = put(0x1, whites + 1);
    for (int32_t b = blackStart + 1; rc == 0 && b < blackEnd; ++b)
      rc = put(0x1, 1);
    x = blackEnd;
    if (x >= width && rc == 0) {
      rc = put(0x1, 7);
      if (rc == 0) rc = put(0, 1);
    }
  }
  if (rc != 0) return VEK_REPORT_MSG(s->state, kFunc, rc, "failed writing bits to output buffer");
  return 0;
}

int TransToG4Code(G4CompressState* s, uint8_t uncompressedAllowed) {
  static const char kFunc[] = "TransToG4Code";
  const uint8_t savedBits = s->pendingBits;
  const int32_t savedLength = s->outputLength;
  const int32_t width = static_cast<int32_t>(s->width);
  const TransList& ref = s->reference;
  const int32_t* cod = s->coding.entries;
  int32_t a0 = -1; // the imaginary white element before the first column
  int colour = 0;
  uint32_t ci = 0; // index of a1 in the coding line
  uint32_t bi = findB1(ref, 0, a0, colour);
  int rc = 0;
  while (rc == 0 && a0 < width) {
    const int32_t a1 = cod[ci];
    const int32_t b1 = ref.entries[bi];
    const int32_t b2 = ref.entries[bi + 1];
    if (b2 < a1) {
      rc = PutBits(s, G4_PASS.code, G4_PASS.length);
      a0 = b2;
      bi += 2;
      continue;
    }
    const int32_t d = a1 - b1;
    if (d >= -3 && d <= 3) {
      const G4Code c = G4_VERTICAL[d + 3];
      rc = PutBits(s, c.code, c.length);
      a0 = a1;
      colour ^= 1;
      ci += 1;
    } else {
      const int32_t a2 = cod[ci + 1];
      rc = PutBits(s, G4_HORIZONTAL.code, G4_HORIZONTAL.length);
      if (rc == 0) rc = putRun(s, colour, a1 - (a0 < 0 ? 0 : a0));
      if (rc == 0) rc = putRun(s, colour ^ 1, a2 - a1);
      a0 = a2;
      ci += 2;
    }
    if (a0 < width) bi = findB1(ref, bi > 0 ? bi - 1 : 0, a0, colour);
  }
  if (rc != 0) return VEK_REPORT(s->state, kFunc, rc);
  if (uncompressedAllowed) {
    const int64_t bits = int64_t{s->outputLength - savedLength} * 8 + s->pendingBits - savedBits;
    if (bits > int64_t{5} * width) {
      rc = UseUncompressed(s, -1, savedBits, savedLength);
      if (rc != 0) return VEK_REPORT_MSG(s->state, kFunc, rc, "failed writing uncompressed data");
    }
  }
  return 0;
}

int g4Encode(const uint32_t* rows, int32_t width, int32_t rowCount, int32_t wordsPerRow,
             uint8_t* output, uint64_t* length, uint8_t endOfBlock, Vek_State* state) {
  static const char kFunc[] = "g4Encode";
  if (state == nullptr) return VEK_ERR_PARAM;
  if (length == nullptr || (output == nullptr && (*length & 0xFFFFFFFFu) != 0) ||
      (rows == nullptr && rowCount > 0))
    return VEK_REPORT(state, kFunc, VEK_ERR_NULL_POINTER);
  if (width <= 0 || width > G4_MAX_WIDTH || rowCount < 0 || wordsPerRow < (width + 31) / 32)
    return VEK_REPORT(state, kFunc, VEK_ERR_PARAM);
  const uint64_t capacity = *length & 0xFFFFFFFFu;
  G4CompressState* s = nullptr;
  int rc = EncodeCreate(&s, state);
  if (rc != 0) return VEK_REPORT_MSG(state, kFunc, rc, "failed creating compress data struct");
  rc = EncodeInit(s, static_cast<uint32_t>(width));
  if (rc != 0) {
    EncodeFree(&s);
    return VEK_REPORT_MSG(state, kFunc, rc, "failed initializing compress data struct");
  }
  *length = 0;
  uint64_t total = 0;
  // Moves the row buffer's whole words to the output; false when they do not fit.
  auto flush = [&]() {
    const auto n = static_cast<uint64_t>(s->outputLength);
    if (total + n > capacity) return false;
    if (n > 0) std::memcpy(output + total, s->output, n);
    total += n;
    s->outputLength = 0;
    return true;
  };
  for (int32_t r = 0; r < rowCount && rc == 0; ++r) {
    rc = LineToTrans(s, rows + static_cast<int64_t>(r) * wordsPerRow);
    if (rc != 0) {
      reportRow(state, kFunc, __LINE__, rc, "could not compress line %lu",
                static_cast<unsigned long>(r));
      break;
    }
    rc = TransToG4Code(s, 0);
    if (rc != 0) {
      VEK_REPORT_MSG(state, kFunc, rc, "g4 encoding failed");
      break;
    }
    if (!flush()) rc = VEK_ERR_BUFFER_OVERFLOW;
  }
  if (rc == 0 && endOfBlock) {
    rc = Terminate(s, -1);
    if (rc != 0)
      VEK_REPORT_MSG(state, kFunc, rc, "failed writing terminate code");
    else if (!flush())
      rc = VEK_ERR_BUFFER_OVERFLOW;
  }
  if (rc == 0 && s->pendingBits > 0) {
    const uint64_t n = (s->pendingBits + 7u) / 8u;
    if (total + n > capacity) {
      rc = VEK_ERR_BUFFER_OVERFLOW;
    } else {
      for (uint64_t i = 0; i < n; ++i)
        output[total + i] = static_cast<uint8_t>(s->pendingWord >> (24 - 8 * i));
      total += n;
    }
  }
  if (rc == 0) *length = total;
  EncodeFree(&s);
  return rc;
}

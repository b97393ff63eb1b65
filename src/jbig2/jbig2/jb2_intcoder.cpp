// Integer and symbol-ID coders over the MQ coder and Huffman tables.
#include "jbig2/jbig2/jb2_intcoder.h"

#include <cstring>

#include "jbig2/encode/jb2_bitfile.h"
#include "jbig2/err/vek_state.h"

// Codes integers and symbol IDs in one of two ways, chosen when a coder is created: adaptive
// binary contexts of an MQ coder, or prefix codes from a Huffman table written to or read from a
// bit file. Creation stores the choice in the record's arithmetic flag, and the encode and decode
// calls branch on it. Each decoder mirrors its encoder bit for bit, so both sides need the same
// table or code lengths, or contexts starting in the same state. Integer coders borrow their table
// and contexts, while symbol coders build and free their own.
#define VEK_FILE "jbig2/jbig2/jb2_intcoder"

namespace {

// Classes of the arithmetic integer procedure: prefix bits after the sign, value bits, offset.
struct IntClass {
  int prefix_ones; // number of 1 bits before the terminating 0 (5: no terminating 0)
  int bits;
  int64_t offset;
};
// Each offset is the previous offset plus 2^bits of the previous class, so the classes join
// without gaps: 4 + 2^4 = 20, 20 + 2^6 = 84. A magnitude of 100 falls in the class at 84 and is
// sent as the 8-bit remainder 16.
const IntClass kClasses[6] = {{0, 2, 0},  {1, 4, 4},    {2, 6, 20},
                              {3, 8, 84}, {4, 12, 340}, {5, 32, 4436}};

// Appends a bit to the history that selects the next context. Below 256 the history grows behind a
// leading 1; from then on only the last eight bits are kept, with bit 8 forced on. With prev 256
// and bit 1, 513 & 511 is 1, and setting bit 8 gives 257. The result stays in 1 to 511, which
// bounds the context array.
inline void nextPrev(uint32_t* prev, int bit) {
  *prev = *prev < 256 ? (*prev << 1) | static_cast<uint32_t>(bit)
                      : ((((*prev << 1) | static_cast<uint32_t>(bit)) & 511) | 256);
}

// Peels the special lines off the end in reverse of their stored order, giving -1 for an absent
// one. Six lines with all three flags set give OOB 5, upper 4, lower 3 and a normal count of 3.
void findSpecialLines(const JhtTable* t, int32_t* lower, int32_t* upper, int32_t* oob,
                      int32_t* normal) {
  int32_t at = t->line_count;
  *oob = t->oob_valid ? --at : -1;
  *upper = t->upper_valid ? --at : -1;
  *lower = t->lower_valid ? --at : -1;
  *normal = at;
}

} // namespace

int eiNewEncoder(const JhtTable* table, Jb2BitFile* bf, Vek_State* state, EiEncoder** out) {
  *out = nullptr;
  // The zeroed record leaves arithmetic at 0, which is what selects the Huffman path later.
  auto* e = static_cast<EiEncoder*>(state->calloc_fn(1, sizeof(EiEncoder)));
  if (e == nullptr) return VEK_REPORT(state, "eiNewEncoder", VEK_ERR_NOMEM);
  e->table = table;
  findSpecialLines(table, &e->lower, &e->upper, &e->oob, &e->normal_count);
  e->low = table->line_count > 0 ? table->lines[0].range_low : 0;
  // Adding up the widths gives the top of the range because the normal lines follow each other
  // without gaps: range lengths 2 and 4 starting at 0 give a span of 20 and a high of 19.
  int64_t span = 0;
  for (int32_t i = 0; i < e->normal_count; ++i)
    span += int64_t{1} << table->lines[i].range_length;
  e->high = e->low + span - 1;
  e->bf = bf;
  e->state = state;
  *out = e;
  return 0;
}

// Takes the contexts as they are, without resetting them. An encoder made here has no table, so it
// can't be used with eiCount.
int eiNewEncoderMQ(MqEncoder* mq, MqContext* contexts, Vek_State* state, EiEncoder** out) {
  *out = nullptr;
  auto* e = static_cast<EiEncoder*>(state->calloc_fn(1, sizeof(EiEncoder)));
  if (e == nullptr) return VEK_REPORT(state, "eiNewEncoderMQ", VEK_ERR_NOMEM);
  e->arithmetic = 1;
  e->mq = mq;
  e->contexts = contexts;
  e->state = state;
  *out = e;
  return 0;
}

int eiNewEncoderEither(uint8_t huffman, const JhtTable* table, Jb2BitFile* bf, MqEncoder* mq,
                       MqContext* contexts, Vek_State* state, EiEncoder** out) {
  if (huffman)
    VEK_PASS(state, "eiNewEncoderEither", eiNewEncoder(table, bf, state, out));
  else {
    // The history index reaches 511, so 512 bytes cover every context. The decoder side clears the
    // same amount, which keeps both adaptive states equal from the first bit.
    std::memset(contexts, 0, 512);
    VEK_PASS(state, "eiNewEncoderEither", eiNewEncoderMQ(mq, contexts, state, out));
  }
  return 0;
}

namespace {

// The line that codes a value, or a negative code after a report.
int findLine(EiEncoder* e, int32_t value, uint8_t oob, int32_t* line) {
  static const char kFunc[] = "eiEncode";
  if (oob) {
    VEK_ASSERT(e->state, kFunc, e->table->oob_valid);
    *line = e->oob;
    return 0;
  }
  if (value < e->low) {
    VEK_ASSERT(e->state, kFunc, e->table->lower_valid);
    *line = e->lower;
    return 0;
  }
  if (value > e->high) {
    VEK_ASSERT(e->state, kFunc, e->table->upper_valid);
    *line = e->upper;
    return 0;
  }
  for (int32_t i = 0; i < e->normal_count; ++i) {
    const JhtLine& l = e->table->lines[i];
    // The difference is taken in 64 bits because a value far from range_low could overflow 32
    // bits.
    if (value >= l.range_low &&
        static_cast<int64_t>(value) - l.range_low < (int64_t{1} << l.range_length)) {
      *line = i;
      return 0;
    }
  }
  return VEK_REPORT_MSG(e->state, kFunc, VEK_ERR_SEGMENT, "bad value to encode!");
}

} // namespace

int eiEncode(EiEncoder* e, int32_t value, uint8_t oob) {
  static const char kFunc[] = "eiEncode";
  if (e->arithmetic) {
    // The history restarts at 1 for every value, while the contexts themselves keep adapting from
    // one value to the next.
    uint32_t prev = 1;
    auto code = [&](int bit) {
      if (!mqeEncode(e->mq, &e->contexts[prev], bit)) return false;
      nextPrev(&prev, bit);
      return true;
    };
    bool ok = true;
    if (oob) {
      // Out-of-band is sent as a negative zero: sign 1, the 0 that ends the class prefix, then two
      // zero value bits. An ordinary zero always has sign 0, so the two can't collide.
      ok = code(1) && code(0) && code(0) && code(0);
    } else {
      const int s = value < 0;
      // Widening before negating keeps the smallest 32-bit value representable.
      const int64_t v = value < 0 ? -static_cast<int64_t>(value) : value;
      // For -100 the sign is 1 and the search stops at class 3, since 84 <= 100 < 340. The bits
      // are 1, then 1110, then 16 as 00010000.
      int c = 0;
      while (c < 5 && v >= kClasses[c + 1].offset)
        ++c;
      ok = code(s);
      for (int i = 0; ok && i < kClasses[c].prefix_ones; ++i)
        ok = code(1);
      // The last class has no terminating 0, as five ones already identify it; the decoder stops
      // reading its prefix there too.
      if (ok && c < 5) ok = code(0);
      const uint64_t rest = static_cast<uint64_t>(v - kClasses[c].offset);
      for (int i = kClasses[c].bits - 1; ok && i >= 0; --i)
        ok = code(static_cast<int>((rest >> i) & 1));
    }
    if (!ok) return VEK_REPORT(e->state, kFunc, VEK_ERR_WRITE);
    return 0;
  }
  int32_t line = 0;
  int rc = findLine(e, value, oob, &line);
  if (rc != 0) return rc;
  const JhtLine& l = e->table->lines[line];
  // A tuned table may hold lines without a code, so finding a line doesn't yet mean the value can
  // be written.
  if (l.prefix_length == 0)
    return VEK_REPORT_MSG(e->state, kFunc, VEK_ERR_SEGMENT, "bad value to encode!");
  VEK_PASS(e->state, kFunc, jbfWriteBits(e->bf, l.code, l.prefix_length));
  if (oob) return 0;
  // The lower line counts downwards from range_low: with range_low -257, the value -300 is sent as
  // 43. Other lines count upwards.
  uint32_t extra;
  if (line == e->lower)
    extra = static_cast<uint32_t>(static_cast<int64_t>(l.range_low) - value);
  else
    extra = static_cast<uint32_t>(static_cast<int64_t>(value) - l.range_low);
  VEK_PASS(e->state, kFunc, jbfWriteBits(e->bf, extra, l.range_length));
  return 0;
}

// Tallies the line a value would use and writes nothing. counts needs one element per table line,
// special lines included.
int eiCount(EiEncoder* e, int32_t value, uint8_t oob, int32_t* counts) {
  int32_t line = 0;
  int rc = findLine(e, value, oob, &line);
  if (rc != 0) return rc;
  ++counts[line];
  return 0;
}

void eiFreeEncoder(EiEncoder* e) {
  if (e != nullptr) e->state->free_fn(e);
}

int diNewDecoder(const JhtTable* table, Jb2BitFile* bf, Vek_State* state, DiDecoder** out) {
  *out = nullptr;
  auto* d = static_cast<DiDecoder*>(state->calloc_fn(1, sizeof(DiDecoder)));
  if (d == nullptr) return VEK_REPORT(state, "diNewDecoder", VEK_ERR_NOMEM);
  int32_t lower, upper, oob, normal;
  findSpecialLines(table, &lower, &upper, &oob, &normal);
  d->table = table;
  // diDecode recognises special lines by address, so the table must have been compiled with its
  // own lines as entries.
  d->lower = lower >= 0 ? &table->lines[lower] : nullptr;
  d->upper = upper >= 0 ? &table->lines[upper] : nullptr;
  d->oob = oob >= 0 ? &table->lines[oob] : nullptr;
  d->bf = bf;
  d->state = state;
  *out = d;
  return 0;
}

int diNewDecoderMQ(MqDecoder* mq, MqContext* contexts, Vek_State* state, DiDecoder** out) {
  *out = nullptr;
  auto* d = static_cast<DiDecoder*>(state->calloc_fn(1, sizeof(DiDecoder)));
  if (d == nullptr) return VEK_REPORT(state, "diNewDecoderMQ", VEK_ERR_NOMEM);
  d->arithmetic = 1;
  d->mq = mq;
  d->contexts = contexts;
  d->state = state;
  *out = d;
  return 0;
}

int diNewDecoderEither(uint8_t huffman, const JhtTable* table, Jb2BitFile* bf, MqDecoder* mq,
                       MqContext* contexts, Vek_State* state, DiDecoder** out) {
  if (huffman)
    VEK_PASS(state, "diNewDecoderEither", diNewDecoder(table, bf, state, out));
  else {
    std::memset(contexts, 0, 512);
    VEK_PASS(state, "diNewDecoderEither", diNewDecoderMQ(mq, contexts, state, out));
  }
  return 0;
}

int diDecode(DiDecoder* d, uint8_t* oob, int32_t* value) {
  static const char kFunc[] = "diDecode";
  *oob = 0;
  *value = 0;
  if (d->arithmetic) {
    uint32_t prev = 1;
    auto bit = [&]() {
      const int b = mqdDecode(d->mq, &d->contexts[prev]);
      nextPrev(&prev, b);
      return b;
    };
    const int s = bit();
    int c = 0;
    // The test of c comes first so that no further bit is decoded after the fifth 1; an extra read
    // would put the decoder out of step.
    while (c < 5 && bit())
      ++c;
    uint64_t v = 0;
    for (int i = 0; i < kClasses[c].bits; ++i)
      v = (v << 1) | static_cast<uint64_t>(bit());
    const uint32_t magnitude = static_cast<uint32_t>(v + static_cast<uint64_t>(kClasses[c].offset));
    // Negative zero is the out-of-band mark that eiEncode sends as 1000.
    if (s && magnitude == 0) {
      *oob = 1;
      return 0;
    }
    *value = static_cast<int32_t>(s ? 0u - magnitude : magnitude);
    return 0;
  }
  // jhtReadCode leaves the entry alone when nothing matches, so starting from null is what makes
  // the check below work.
  void* entry = nullptr;
  VEK_PASS(d->state, kFunc, jhtReadCode(d->table, d->bf, d->state, &entry));
  if (entry == nullptr)
    return VEK_REPORT_MSG(d->state, kFunc, VEK_ERR_COMPRESSION, "no Huffman code matched");
  const auto* line = static_cast<const JhtLine*>(entry);
  if (line == d->oob) {
    *oob = 1;
    return 0;
  }
  uint32_t bits = 0;
  VEK_PASS(d->state, kFunc, jbfReadBits(d->bf, line->range_length, &bits));
  // Mirrors the encoder's direction: -257 minus 43 gives back -300. Unsigned arithmetic keeps
  // extreme inputs from causing signed overflow.
  if (line == d->lower)
    *value = static_cast<int32_t>(static_cast<uint32_t>(line->range_low) - bits);
  else
    *value = static_cast<int32_t>(static_cast<uint32_t>(line->range_low) + bits);
  return 0;
}

void diFreeDecoder(DiDecoder* d) {
  if (d != nullptr) d->state->free_fn(d);
}

// Smallest k with 2^k >= n, and 0 for n of 1 or less; 5 gives 3. The 64-bit shift keeps the
// comparison valid up to the limit of 31.
int32_t ceillog2(int32_t n) {
  int32_t k = 0;
  while (k < 31 && (int64_t{1} << k) < n)
    ++k;
  return k;
}

// --- Symbol IDs -----------------------------------------------------------------------------

namespace {

// Builds a table with one line per ID and range length 0, so the prefix code alone identifies the
// symbol. At least one line is allocated, even for n of 0. Errors are returned unreported, and any
// allocated lines stay in the table for the caller to free.
int makeIdTable(JhtTable* t, int32_t n, const int32_t* lengths, Vek_State* state) {
  std::memset(t, 0, sizeof *t);
  t->lines = static_cast<JhtLine*>(
      state->calloc_fn(static_cast<uint64_t>(n > 0 ? n : 1), sizeof(JhtLine)));
  if (t->lines == nullptr) return VEK_ERR_NOMEM;
  t->line_count = n;
  for (int32_t i = 0; i < n; ++i)
    t->lines[i] = {0, i, static_cast<uint8_t>(lengths[i] & 0xFF), 0};
  return jhtSetCodes(t, state);
}

} // namespace

int symEncoderArith(int32_t n, MqEncoder* mq, Vek_State* state, SymEncoder** out) {
  *out = nullptr;
  auto* e = static_cast<SymEncoder*>(state->calloc_fn(1, sizeof(SymEncoder)));
  if (e == nullptr) return VEK_REPORT(state, "symEncoderArith", VEK_ERR_NOMEM);
  e->arithmetic = 1;
  e->state = state;
  e->mq = mq;
  e->n = n;
  e->code_length = ceillog2(n);
  // For n = 5 the code length is 3 and 16 contexts are allocated. The 64-bit shift matters at code
  // length 31, where the count is 2^32.
  e->contexts = static_cast<MqContext*>(state->calloc_fn(uint64_t{1} << (e->code_length + 1), 1));
  if (e->contexts == nullptr) {
    state->free_fn(e);
    return VEK_REPORT(state, "symEncoderArith", VEK_ERR_NOMEM);
  }
  *out = e;
  return 0;
}

int symEncoderHuffman(int32_t n, Jb2BitFile* bf, const int32_t* lengths, Vek_State* state,
                      SymEncoder** out) {
  *out = nullptr;
  auto* e = static_cast<SymEncoder*>(state->calloc_fn(1, sizeof(SymEncoder)));
  if (e == nullptr) return VEK_REPORT(state, "symEncoderHuffman", VEK_ERR_NOMEM);
  // Has to be set before makeIdTable can fail, because symFreeEncoder frees through it.
  e->state = state;
  e->n = n;
  e->bf = bf;
  const int rc = makeIdTable(&e->table, n, lengths, state);
  if (rc != 0) {
    symFreeEncoder(e);
    return VEK_REPORT(state, "symEncoderHuffman", rc);
  }
  *out = e;
  return 0;
}

int symEncode(SymEncoder* e, int32_t id) {
  static const char kFunc[] = "symEncode";
  if (id < 0 || id >= e->n) return VEK_REPORT(e->state, kFunc, VEK_ERR_PARAM);
  if (e->arithmetic) {
    // Unlike the integer history, this one is never folded, so each distinct bit prefix has its
    // own context. ID 5 with code length 3 sends 1, 0, 1 under contexts 1, 3 and 6.
    uint32_t prev = 1;
    for (int i = e->code_length - 1; i >= 0; --i) {
      const int bit = (id >> i) & 1;
      if (!mqeEncode(e->mq, &e->contexts[prev], bit))
        return VEK_REPORT(e->state, kFunc, VEK_ERR_WRITE);
      prev = (prev << 1) | static_cast<uint32_t>(bit);
    }
    return 0;
  }
  const JhtLine& l = e->table.lines[id];
  if (l.prefix_length == 0) return VEK_REPORT(e->state, kFunc, VEK_ERR_PARAM);
  VEK_PASS(e->state, kFunc, jbfWriteBits(e->bf, l.code, l.prefix_length));
  return 0;
}

void symFreeEncoder(SymEncoder* e) {
  if (e == nullptr) return;
  e->state->free_fn(e->contexts);
  e->state->free_fn(e->table.lines);
  e->state->free_fn(e);
}

int symDecoderArith(void* const* symbols, int32_t n, MqDecoder* mq, Vek_State* state,
                    SymDecoder** out) {
  *out = nullptr;
  auto* d = static_cast<SymDecoder*>(state->calloc_fn(1, sizeof(SymDecoder)));
  if (d == nullptr) return VEK_REPORT(state, "symDecoderArith", VEK_ERR_NOMEM);
  d->arithmetic = 1;
  d->state = state;
  d->mq = mq;
  d->n = n;
  d->code_length = ceillog2(n);
  d->contexts = static_cast<MqContext*>(state->calloc_fn(uint64_t{1} << (d->code_length + 1), 1));
  d->symbols =
      static_cast<void**>(state->malloc_fn(sizeof(void*) * static_cast<uint64_t>(n > 0 ? n : 1)));
  if (d->contexts == nullptr || d->symbols == nullptr) {
    symFreeDecoder(d);
    return VEK_REPORT(state, "symDecoderArith", VEK_ERR_NOMEM);
  }
  // Only the pointers are copied, so the caller's array may go away, but the symbols must outlive
  // their use through the decoder.
  if (n > 0) std::memcpy(d->symbols, symbols, sizeof(void*) * static_cast<uint64_t>(n));
  *out = d;
  return 0;
}

int symDecoderHuffman(void* const* symbols, int32_t n, Jb2BitFile* bf, const int32_t* lengths,
                      Vek_State* state, SymDecoder** out) {
  *out = nullptr;
  auto* d = static_cast<SymDecoder*>(state->calloc_fn(1, sizeof(SymDecoder)));
  if (d == nullptr) return VEK_REPORT(state, "symDecoderHuffman", VEK_ERR_NOMEM);
  d->state = state;
  d->n = n;
  d->bf = bf;
  int rc = makeIdTable(&d->table, n, lengths, state);
  // Compiling with the symbols as entries lets jhtReadCode return the symbol itself, so this path
  // leaves d->symbols null.
  if (rc == 0) rc = jhtCompile(&d->table, symbols, state);
  if (rc != 0) {
    symFreeDecoder(d);
    return VEK_REPORT(state, "symDecoderHuffman", rc);
  }
  *out = d;
  return 0;
}

int symDecode(SymDecoder* d, void** symbol) {
  *symbol = nullptr;
  if (d->arithmetic) {
    uint32_t prev = 1;
    for (int i = 0; i < d->code_length; ++i)
      prev = (prev << 1) | static_cast<uint32_t>(mqdDecode(d->mq, &d->contexts[prev]));
    // Removes the leading 1 that prev started with: after bits 1, 0, 1 it is 13, and 13 - 8 gives
    // ID 5.
    const uint32_t id = prev - (1u << d->code_length);
    // When n isn't a power of two, some codes name no symbol, such as 5 to 7 for n = 5. These
    // return 0 with a null symbol, so callers must test the pointer as well as the result.
    if (id < static_cast<uint32_t>(d->n)) *symbol = d->symbols[id];
    return 0;
  }
  VEK_PASS(d->state, "symDecode", jhtReadCode(&d->table, d->bf, d->state, symbol));
  return 0;
}

// Also serves half-built decoders from failed creation. The record goes last because its state
// pointer is needed for each release before it.
void symFreeDecoder(SymDecoder* d) {
  if (d == nullptr) return;
  jhtFreeCompiled(&d->table, d->state);
  d->state->free_fn(d->table.lines);
  d->state->free_fn(d->contexts);
  d->state->free_fn(d->symbols);
  d->state->free_fn(d);
}

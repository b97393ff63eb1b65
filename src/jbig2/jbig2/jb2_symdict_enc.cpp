// The symbol dictionary encoder.
#include "jbig2/jbig2/jb2_symdict_enc.h"

#include <algorithm>
#include <cstring>

#include "jbig2/encode/jb2_bitfile.h"
#include "jbig2/encode/jb2_datasink.h"
#include "jbig2/err/vek_state.h"
#include "jbig2/g4/g4_compress.h"
#include "jbig2/image/vek_image.h"
#include "jbig2/jbig2/jb2_file.h"
#include "jbig2/jbig2/jb2_generic_coder.h"
#include "jbig2/jbig2/jb2_genreg_dec.h"
#include "jbig2/jbig2/jb2_genreg_enc.h"
#include "jbig2/jbig2/jb2_huffman.h"
#include "jbig2/jbig2/jb2_intcoder.h"
#include "jbig2/jbig2/jb2_segment.h"

// Writes a set of symbol bitmaps as one dictionary segment, either arithmetic coded or Huffman
// coded. Symbols are ordered by height and then width, so each run of equal heights forms a class
// and sizes are coded as small differences. In arithmetic mode a bitmap follows its own width,
// while in Huffman mode the bitmaps of a class are joined side by side and written when the class
// ends. Huffman tables are settled, and custom ones written, before the dictionary header. The
// data length is filled in last, from the byte count the sink kept since the header.
#define VEK_FILE "jbig2/jbig2/jb2_symdict_enc"

namespace {

const char kFunc[] = "jb2EncodeSymDict";

} // namespace

// Comparing addresses breaks ties between equal sizes. Within one symbol array this keeps the
// original order of equally sized symbols, so the sorted result doesn't depend on how std::sort
// treats equal elements.
bool compareSymbolSize(const Jb2Symbol* a, const Jb2Symbol* b) {
  if (a->height != b->height) return a->height < b->height;
  if (a->width != b->width) return a->width < b->width;
  return a < b;
}

// Unpacks 32-bit words into bytes, highest byte first, whatever the byte order of the host:
// 0x11223344 becomes 11 22 33 44. The two row strides differ because padding is dropped. A row of
// 40 pixels takes 2 words but only 5 bytes, so the last 3 bytes of the second word are skipped.
void memcpy_shuffling(const uint32_t* words, uint8_t* bytes, int32_t words_per_row,
                      int32_t bytes_per_row, int32_t rows) {
  for (int32_t y = 0; y < rows; ++y) {
    const uint32_t* w = words + static_cast<int64_t>(y) * words_per_row;
    uint8_t* b = bytes + static_cast<int64_t>(y) * bytes_per_row;
    for (int32_t i = 0; i < bytes_per_row; ++i)
      b[i] = static_cast<uint8_t>(w[i / 4] >> (24 - 8 * (i % 4)));
  }
}

// ORs a symbol into a wider bitmap with its left edge at pixel x. The target area must be zero
// beforehand, and the collective bitmap must have at least the symbol's height. With x = 40, first
// is 1 and shift is 8, so each source word gives its upper 24 bits to one target word and its low
// 8 bits to the next.
void jb2OrSymbolInto(const Jb2Symbol* s, uint32_t* collective, int32_t words_per_row, int64_t x) {
  const int32_t sw = VekImage_wordsPerRow(s->width);
  const int shift = static_cast<int>(x % 32);
  const int64_t first = x / 32;
  for (int32_t y = 0; y < s->height; ++y) {
    const uint32_t* src = s->bitmap + static_cast<int64_t>(y) * s->words_per_row;
    uint32_t* dst = collective + static_cast<int64_t>(y) * words_per_row;
    for (int32_t i = 0; i < sw; ++i) {
      uint32_t w = src[i];
      // Clears whatever lies beyond the symbol's width in its last word, since stray bits there
      // would be ORed into the neighbour on the right. For a width of 10 the mask is ~0u << 22,
      // which keeps the top 10 bits.
      if (i == sw - 1 && s->width % 32) w &= ~0u << (32 - s->width % 32);
      dst[first + i] |= w >> shift;
      // The shift test is needed because shifting a 32-bit value by 32 is undefined. The bound
      // stops the last word of a row from spilling into the next row or past the buffer.
      if (shift && first + i + 1 < words_per_row) dst[first + i + 1] |= w << (32 - shift);
    }
  }
}

namespace {

// The Huffman tables of the height and width deltas: standard, or tuned from the deltas.
struct SdTables {
  const JhtTable* dh = nullptr;
  const JhtTable* dw = nullptr;
  uint8_t dh_custom = 0, dw_custom = 0;
  int dh_index = 0, dw_index = 0; // 0 or 1 among the standard candidates
  // Frees only tuned tables, as the standard ones are not owned here. Clearing the flags makes a
  // second call harmless, which matters because decideSDTables releases on failure and the
  // SymDictRun destructor releases again.
  void release(Vek_State* state) {
    if (dh_custom) jhtFreeTable(const_cast<JhtTable*>(dh), state);
    if (dw_custom) jhtFreeTable(const_cast<JhtTable*>(dw), state);
    dh = dw = nullptr;
    dh_custom = dw_custom = 0;
  }
};

// Feeds the height and width deltas to the table choosers in a dry run of the encoding loop. The
// values must match those jb2EncodeSymDict later codes, including the end marker of each class, or
// the chosen table may not suit or even cover them. For height x width sizes 10x5, 10x8 and 12x6,
// dh receives 10, 2 and dw receives 5, 3, end, 6, end.
int decideSDTables(const Jb2EncodeParams* params, Jb2Symbol* const* sorted, int32_t n,
                   SdTables* out, Vek_State* state) {
  static const char kDecide[] = "decideSDTables";
  if (params->sd_default_tables) {
    out->dw = jhtStandard(2);
    out->dh = jhtStandard(4);
    return 0;
  }
  JhtFieldChoice dw, dh;
  const JhtTable* const dw_candidates[2] = {jhtStandard(2), jhtStandard(3)};
  const JhtTable* const dh_candidates[2] = {jhtStandard(4), jhtStandard(5)};
  VEK_PASS(state, kDecide, dw.init(state, dw_candidates, 2));
  VEK_PASS(state, kDecide, dh.init(state, dh_candidates, 2));
  int32_t class_height = 0, prev_width = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (sorted[i]->height != class_height) {
      if (i > 0) VEK_PASS(state, kDecide, dw.add(0, 1));
      VEK_PASS(state, kDecide, dh.add(sorted[i]->height - class_height, 0));
      class_height = sorted[i]->height;
      prev_width = 0;
    }
    VEK_PASS(state, kDecide, dw.add(sorted[i]->width - prev_width, 0));
    prev_width = sorted[i]->width;
  }
  if (n > 0) VEK_PASS(state, kDecide, dw.add(0, 1));
  VEK_PASS(state, kDecide, dh.decide(params->sd_tuned_tables, &out->dh_custom, &out->dh));
  const int rc = dw.decide(params->sd_tuned_tables, &out->dw_custom, &out->dw);
  if (rc != 0) {
    out->release(state);
    return VEK_REPORT(state, kDecide, rc);
  }
  // The indexes matter only for standard tables; for a custom one the segment flags use the value
  // 3 instead.
  out->dh_index = out->dh == jhtStandard(5) ? 1 : 0;
  out->dw_index = out->dw == jhtStandard(3) ? 1 : 0;
  return 0;
}

} // namespace

// Writes the joined bitmap of one height class, preceded by its coded size. It needs at least one
// symbol, and all must share the height of the first, which the caller's sorting ensures.
int writeMMRCollectiveBitmap(Jb2File* file, Jb2DataSink* sink, Jb2BitFile* bf, EiEncoder* size,
                             Jb2Symbol* const* symbols, int32_t count) {
  static const char kWrite[] = "writeMMRCollectiveBitmap";
  Vek_State* state = file->state;
  int64_t total = 0;
  for (int32_t i = 0; i < count; ++i)
    total += symbols[i]->width;
  const int32_t h = symbols[0]->height;
  // Sizes in 64 bits: a class of many wide symbols must not wrap the buffer sizes.
  const int64_t words = (total + 31) / 32;
  const int64_t row_bytes = (total + 7) / 8;
  if (total > G4_MAX_WIDTH ||
      static_cast<uint64_t>(words) * 4 * static_cast<uint64_t>(h) > VEK_MAX_IMAGE_BYTES)
    return VEK_REPORT_MSG(state, kWrite, VEK_ERR_PARAM, "collective bitmap too large");
  // Zeroed memory is required because the symbols are ORed in.
  auto* bitmap = static_cast<uint32_t*>(
      state->calloc_fn(static_cast<uint64_t>(words) * static_cast<uint64_t>(h), 4));
  const uint64_t raw = static_cast<uint64_t>(row_bytes) * static_cast<uint64_t>(h);
  auto* out = static_cast<uint8_t*>(state->malloc_fn(raw > 0 ? raw : 1));
  if (bitmap == nullptr || out == nullptr) {
    state->free_fn(bitmap);
    state->free_fn(out);
    return VEK_REPORT(state, kWrite, VEK_ERR_NOMEM);
  }
  int64_t x = 0;
  for (int32_t i = 0; i < count; ++i) {
    jb2OrSymbolInto(symbols[i], bitmap, static_cast<int32_t>(words), x);
    x += symbols[i]->width;
  }
  // length goes in as the capacity of out and comes back as the compressed size. Giving the
  // encoder no more than the raw size makes compression that doesn't pay off end in the raw
  // branch.
  uint64_t length = raw;
  int rc = total > 0 ? g4Encode(bitmap, static_cast<int32_t>(total), h, static_cast<int32_t>(words),
                                out, &length, 0, state)
                     : VEK_ERR_BUFFER_OVERFLOW;
  uint32_t bmsize = 0;
  // Any encoder failure, or a result not smaller than the raw bitmap, falls back to uncompressed
  // rows. A coded size of 0 tells the reader that the data is raw, with its length following from
  // the class width and height.
  if (rc == 0 && length > 0 && length < raw) {
    bmsize = static_cast<uint32_t>(length);
  } else {
    memcpy_shuffling(bitmap, out, static_cast<int32_t>(words), static_cast<int32_t>(row_bytes), h);
    length = raw;
  }
  rc = eiEncode(size, static_cast<int32_t>(bmsize), 0);
  // The bitmap bytes go straight to the sink, bypassing the bit writer. It must therefore be
  // suspended after the size is coded and resumed before the next code.
  if (rc == 0) rc = jbfSuspend(bf);
  uint64_t written = 0;
  if (rc == 0 && length > 0) {
    rc = dsWrite(sink, length, out, &written);
    if (rc == 0 && written != length) rc = VEK_ERR_WRITE;
  }
  if (rc == 0) rc = jbfResume(bf);
  state->free_fn(bitmap);
  state->free_fn(out);
  if (rc != 0) return VEK_REPORT(state, kWrite, rc);
  return 0;
}

namespace {

// Everything one call allocates, released on every path.
struct SymDictRun {
  Vek_State* state;
  Jb2Symbol** sorted = nullptr;
  SdTables tables;
  EiEncoder *dh = nullptr, *dw = nullptr, *ex = nullptr, *size = nullptr;
  MqContext* generic = nullptr;
  MqContext ctx_dh[512], ctx_dw[512], ctx_ex[512];
  Jb2BitFile* bf = nullptr;
  Jb2Symbol* copy = nullptr;
  explicit SymDictRun(Vek_State* s) : state(s) {}
  // The encoders were created on top of the bit file, so they are freed before it is closed.
  ~SymDictRun() {
    eiFreeEncoder(dh);
    eiFreeEncoder(dw);
    eiFreeEncoder(ex);
    eiFreeEncoder(size);
    state->free_fn(generic);
    state->free_fn(sorted);
    state->free_fn(copy);
    tables.release(state);
    if (bf != nullptr) jbfCloseFromDataSink(bf);
  }
};

} // namespace

int jb2EncodeSymDict(Jb2File* file, Jb2Segment* segment, Jb2Segment* const* inputs,
                     int32_t input_count, Jb2SymbolsCallback callback, void* user,
                     uint8_t rewrite) {
  Vek_State* state = file->state;
  Jb2DataSink* sink = file->data_sink;
  const Jb2EncodeParams* params = &file->params;
  const bool mq = params->sd_mq != 0;
  const int32_t n = segment->part.symbol_dict.count;
  Jb2Symbol* symbols = segment->part.symbol_dict.symbols;
  if (n < 0 || (n > 0 && symbols == nullptr)) return VEK_REPORT(state, kFunc, VEK_ERR_PARAM);
  // A height of at least 1 is also what lets the loops below start with class height 0 and still
  // open a class at the first symbol.
  for (int32_t i = 0; i < n; ++i)
    if (symbols[i].width < 1 || symbols[i].height < 1 ||
        symbols[i].words_per_row < VekImage_wordsPerRow(symbols[i].width) ||
        symbols[i].bitmap == nullptr)
      return VEK_REPORT_MSG(state, kFunc, VEK_ERR_PARAM, "bad symbol");
  SymDictRun run(state);
  run.sorted = static_cast<Jb2Symbol**>(
      state->malloc_fn(sizeof(Jb2Symbol*) * static_cast<uint64_t>(n > 0 ? n : 1)));
  if (run.sorted == nullptr) return VEK_REPORT(state, kFunc, VEK_ERR_NOMEM);
  // Only pointers are sorted, so the caller's array keeps its order unless rewrite is set.
  for (int32_t i = 0; i < n; ++i)
    run.sorted[i] = &symbols[i];
  std::sort(run.sorted, run.sorted + n, compareSymbolSize);
  // The callback sees the symbols in coded order before anything is written, and a nonzero result
  // stops the encoding.
  if (callback != nullptr) {
    const int rc = callback(run.sorted, n, user);
    if (rc != 0) return VEK_REPORT(state, kFunc, rc);
  }
  int64_t input_symbols = 0;
  for (int32_t i = 0; i < input_count; ++i) {
    if (inputs[i]->type != JB2_SEG_SYMBOL_DICT)
      VEK_REPORT_MSG(state, kFunc, VEK_ERR_SEGMENT, "bad referenced segment type");
    input_symbols += inputs[i]->part.symbol_dict.count;
  }
  // The sum is later coded as a 32-bit run length.
  if (input_symbols > INT32_MAX) return VEK_REPORT(state, kFunc, VEK_ERR_PARAM);
  if (!mq) {
    VEK_PASS(state, kFunc, decideSDTables(params, run.sorted, n, &run.tables, state));
    // Custom tables go first, each as its own tables segment that the dictionary refers to.
    const JhtTable* custom[2] = {run.tables.dh_custom ? run.tables.dh : nullptr,
                                 run.tables.dw_custom ? run.tables.dw : nullptr};
    for (const JhtTable* t : custom) {
      if (t == nullptr) continue;
      Jb2Segment table_segment{};
      table_segment.page = segment->page;
      VEK_PASS(state, kFunc, jb2EncodeHuffTable(file, &table_segment, t));
      Jb2Segment* ref = &table_segment;
      VEK_PASS(state, kFunc, jb2AddReferencedSegments(file, segment, &ref, 1));
    }
  }
  // The number is taken after the table segments are written, because a segment may refer only to
  // lower-numbered ones.
  segment->number = jb2NextSegmentNumber(file);
  segment->type = JB2_SEG_SYMBOL_DICT;
  segment->retain = 1;
  segment->deferred_non_retain = 0;
  VEK_PASS(state, kFunc, jb2EncodeSegmentHeader(file, segment));
  // Counting restarts after the header so that the final count covers the segment data alone.
  dsResetCount(sink);
  uint16_t flags;
  if (mq) {
    flags = static_cast<uint16_t>((params->sd_generic.gb_template & 3) << 10);
  } else {
    flags = 1;
    // Two bits each select the height table (bits 2-3) and the width table (bits 4-5). A custom
    // height table with width index 1 gives 1 + 12 + 16 = 29.
    flags |= static_cast<uint16_t>((run.tables.dh_custom ? 3 : run.tables.dh_index) << 2);
    flags |= static_cast<uint16_t>((run.tables.dw_custom ? 3 : run.tables.dw_index) << 4);
  }
  if (jb2PutU16(sink, flags) != 0) return VEK_REPORT(state, kFunc, VEK_ERR_WRITE);
  if (mq) VEK_PASS(state, kFunc, jb2EncodeABParams(file, sink, &params->sd_generic));
  // The exported and new symbol counts are equal, since exactly the new symbols are exported.
  if (jb2PutU32(sink, static_cast<uint32_t>(n)) != 0 ||
      jb2PutU32(sink, static_cast<uint32_t>(n)) != 0)
    return VEK_REPORT(state, kFunc, VEK_ERR_WRITE);
  MqEncoder enc{};
  if (mq) {
    if (params->sd_generic.tpgdon)
      return VEK_REPORT_MSG(state, kFunc, VEK_ERR_COMPRESSION, "symdict can't have TPD on");
    VEK_PASS(state, kFunc, dsInitMQEncoder(sink, &enc));
    run.generic = static_cast<MqContext*>(
        state->calloc_fn(jb2GenRegNumContexts(&params->sd_generic), sizeof(MqContext)));
    if (run.generic == nullptr) return VEK_REPORT(state, kFunc, VEK_ERR_NOMEM);
  } else {
    VEK_PASS(state, kFunc, jbfOpenFromDataSink(sink, &run.bf));
    VEK_PASS(state, kFunc, eiNewEncoder(jhtStandard(1), run.bf, state, &run.size));
  }
  const uint8_t huff = mq ? 0 : 1;
  // Each kind of integer has its own context array, so their adaptive statistics don't mix. In
  // arithmetic mode the table and bit file arguments are still null here.
  VEK_PASS(state, kFunc,
           eiNewEncoderEither(huff, run.tables.dw, run.bf, &enc, run.ctx_dw, state, &run.dw));
  VEK_PASS(state, kFunc,
           eiNewEncoderEither(huff, run.tables.dh, run.bf, &enc, run.ctx_dh, state, &run.dh));
  VEK_PASS(state, kFunc,
           eiNewEncoderEither(huff, jhtStandard(1), run.bf, &enc, run.ctx_ex, state, &run.ex));
  int32_t class_height = 0, prev_width = 0, class_start = 0;
  for (int32_t i = 0; i < n; ++i) {
    const Jb2Symbol* s = run.sorted[i];
    if (s->height != class_height) {
      if (i > 0) {
        // Closes the previous class. The marker must precede the collective bitmap, because only
        // then does a reader know all the widths.
        VEK_PASS(state, kFunc, eiEncode(run.dw, 0, 1));
        if (!mq)
          VEK_PASS(state, kFunc,
                   writeMMRCollectiveBitmap(file, sink, run.bf, run.size, run.sorted + class_start,
                                            i - class_start));
      }
      VEK_PASS(state, kFunc, eiEncode(run.dh, s->height - class_height, 0));
      class_height = s->height;
      prev_width = 0;
      class_start = i;
    }
    VEK_PASS(state, kFunc, eiEncode(run.dw, s->width - prev_width, 0));
    prev_width = s->width;
    // All symbols share run.generic, so statistics learned from one bitmap carry over to the next
    // and the coding order matters.
    if (mq)
      VEK_PASS(state, kFunc,
               jb2ArithEncodeImage(s->bitmap, s->width, s->height, s->words_per_row,
                                   &params->sd_generic, run.generic, file, &enc));
  }
  if (n > 0) {
    VEK_PASS(state, kFunc, eiEncode(run.dw, 0, 1));
    if (!mq)
      VEK_PASS(state, kFunc,
               writeMMRCollectiveBitmap(file, sink, run.bf, run.size, run.sorted + class_start,
                                        n - class_start));
  }
  // Export flags as runs: the input symbols are not exported, every new one is.
  VEK_PASS(state, kFunc, eiEncode(run.ex, static_cast<int32_t>(input_symbols), 0));
  VEK_PASS(state, kFunc, eiEncode(run.ex, n, 0));
  if (mq) {
    VEK_PASS(state, kFunc, dsFinalVekEncode_MQEncoder(sink, &enc));
  } else {
    Jb2BitFile* bf = run.bf;
    // Cleared before closing so that the destructor doesn't close the bit file again, even if this
    // close fails.
    run.bf = nullptr;
    VEK_PASS(state, kFunc, jbfCloseFromDataSink(bf));
  }
  // Puts the caller's array into coded order, so that an index into it matches the symbol's
  // position in the dictionary. The detour through a copy is needed because run.sorted points into
  // the array being overwritten. Only the records move; their bitmap pointers still refer to the
  // same pixels.
  if (rewrite && n > 0) {
    run.copy =
        static_cast<Jb2Symbol*>(state->malloc_fn(sizeof(Jb2Symbol) * static_cast<uint64_t>(n)));
    if (run.copy == nullptr) return VEK_REPORT(state, kFunc, VEK_ERR_NOMEM);
    for (int32_t i = 0; i < n; ++i)
      run.copy[i] = *run.sorted[i];
    std::memcpy(symbols, run.copy, sizeof(Jb2Symbol) * static_cast<uint64_t>(n));
  }
  segment->data_length = static_cast<uint32_t>(dsGetCount(sink));
  VEK_PASS(state, kFunc, jb2EncodeSegmentHeaderDataLength(file, segment));
  return 0;
}

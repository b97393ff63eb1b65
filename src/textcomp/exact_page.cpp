/*
 * Builds a page of symbols from a bilevel image and encodes it as JBIG2. TC_BuildSymbolPage
 * chooses exact or tolerant matching by quality, compresses the image into a context and a stream,
 * merges the classes after tolerant matching, then draws each class as a bitmap and reads the
 * instances back from the stream. The order matters: merging renumbers the classes, so drawing and
 * reading come after it, while the context still exists. The finished page owns its stream,
 * bitmaps and instances; TC_EncodeSymbolSegments only reads it and TC_FreeExactPage releases it.
 */
#include "textcomp/exact_page.h"

#include <cstring>

#include "jbig2/err/vek_state.h"
#include "jbig2/jbig2/jb2_textpage.h"
#include "textcomp/bit_words.h"
#include "textcomp/class_merge.h"
#include "textcomp/tc_compress.h"
#include "textcomp/tc_errors.h"

namespace {

// The filter never starts below this many stream bytes.
constexpr uint32_t kMinStreamCapacity = 1024;

// Compresses with the capacity retry: on overflow the buffer and the context are discarded and
// the compression starts again with twice the room, up to the stream cap.
int compress_with_retry(IPWState* state, PIXR* page, int32_t method, int32_t flag, int32_t level,
                        int64_t budget, TC_Context** ctx, uint8_t** stream, uint32_t* length) {
  uint32_t estimate = 0;
  if (int rc = TC_EstimateSize(state, page, &estimate)) return rc;
  // An estimate of 300 starts at 1024 bytes. The 64-bit type keeps the doubling below from
  // wrapping before it is tested against the cap.
  uint64_t capacity = estimate < kMinStreamCapacity ? kMinStreamCapacity : estimate;
  for (;;) {
    uint32_t cap = static_cast<uint32_t>(capacity);
    uint8_t* buffer = static_cast<uint8_t*>(tc_rec_malloc(state, cap));
    if (!buffer) return tc_code::kNoMemory;
    // The match budget is set on every pass, since a retry works on a new context.
    TC_Info info{0};
    (*ctx)->match_budget = budget;
    int rc = TC_Compress(state, page, *ctx, &cap, method, flag, level, &buffer, &info);
    if (rc == 0) {
      // Keep exactly the bytes written.
      if (info.value < cap) {
        // A failed shrink is no error: the larger block stays in use and *length still gives the
        // stream's size.
        if (auto* shrunk = static_cast<uint8_t*>(tc_rec_realloc(state, buffer, info.value)))
          buffer = shrunk;
      }
      *stream = buffer;
      *length = info.value;
      return 0;
    }
    // TC_Compress gets the buffer pointer by address and may replace the block, so the current
    // pointer is the one to free.
    tc_rec_free(state, buffer);
    if (rc != tc_code::kBufferOverflow) return rc;
    capacity = static_cast<uint64_t>(cap) * 2;
    if (capacity > kTcMaxStreamCapacity) return rc;
    // The abandoned pass has left its classes and counts in the context; a second pass on it would
    // add to them. The caller's pointer is replaced along with it.
    if (int frc = TC_FreeContext(state, ctx)) return frc;
    if (int crc = TC_CreateContext(state, ctx)) return crc;
  }
}

// Merges the classes of a tolerant stream and rewrites the stream in place with the merge map,
// growing the stream buffer when the rewritten stream is longer.
int merge_and_rewrite(IPWState* state, TC_Context* ctx, TC_ExactPage* out) {
  TC_Info count{0};
  if (int rc = TC_GetClassCount(state, ctx, &count)) return rc;
  out->classes_before_merge = static_cast<int32_t>(count.value);
  if (count.value == 0) return 0;
  auto* map = static_cast<TC_MergeEntry*>(tc_rec_calloc(state, count.value, sizeof(TC_MergeEntry)));
  if (!map) return tc_code::kNoMemory;
  // The map is indexed by the class numbers from before the merge, which the stream still holds,
  // so the rewrite below gets the old count too.
  int rc = TC_MergeClasses(state, ctx, map, count.value);
  uint32_t capacity = out->stream_length;
  while (rc == 0) {
    TC_Info info{0};
    rc = TC_RewriteStream(state, ctx, map, count.value, out->stream, out->stream_length,
                          out->stream, capacity, &info);
    if (rc == 0) {
      out->stream_length = info.value;
      break;
    }
    if (rc != tc_code::kBufferOverflow) break;
    // A reported size above the capacity is taken as it is, otherwise the room grows by half:
    // capacity 2000 becomes 3500 when info.value is 3500, and 3000 when it is 0.
    const uint64_t grown =
        info.value > capacity ? info.value : static_cast<uint64_t>(capacity) * 150 / 100;
    // rc still holds the overflow code here, so giving up is reported as a full buffer.
    if (grown > 0x63FFFFF) break;
    auto* bigger = static_cast<uint8_t*>(tc_rec_calloc(state, grown, 1));
    if (!bigger) {
      rc = tc_code::kNoMemory;
      break;
    }
    std::memcpy(bigger, out->stream, out->stream_length);
    tc_rec_free(state, out->stream);
    out->stream = bigger;
    capacity = static_cast<uint32_t>(grown);
    rc = 0;
  }
  tc_rec_free(state, map);
  return rc;
}

// Fills out->symbols so that a slot's number equals its class index, whatever the order of
// index_array, and frees the classes afterwards.
int render_symbols(IPWState* state, TC_Context* ctx, TC_ExactPage* out) {
  TC_Info count{0};
  if (int rc = TC_GetClassCount(state, ctx, &count)) return rc;
  const int32_t n = static_cast<int32_t>(count.value);
  if (n == 0) return 0;
  if (int rc = TC_IndexClasses(state, ctx)) return rc;
  out->symbols = static_cast<TC_SymbolBitmap*>(
      tc_rec_calloc(state, static_cast<size_t>(n), sizeof(TC_SymbolBitmap)));
  if (!out->symbols) return tc_code::kNoMemory;
  // Set before any bitmap exists: if a later step fails, TC_FreeExactPage walks all n slots, and
  // those not yet drawn are still zero.
  out->symbol_count = n;
  for (int32_t i = 0; i < n; ++i) {
    TcClass* cls = ctx->index_array[i];
    // A set bits pointer marks a slot as taken. With n classes, all in range and none sharing a
    // slot, every slot is filled.
    if (cls->index < 0 || cls->index >= n || out->symbols[cls->index].bits)
      return tc_code::kInternal;
    TC_SymbolBitmap& sym = out->symbols[cls->index];
    sym.width = cls->width;
    sym.height = cls->height;
    sym.words_per_row = (cls->width + 31) / 32;
    sym.class_index = cls->index;
    // Rows are padded to whole 32-bit words: a width of 33 gives 2 words, so 8 bytes.
    cls->bytes_per_row = 4 * sym.words_per_row;
    sym.bits = static_cast<uint8_t*>(tc_rec_calloc(
        state, static_cast<size_t>(sym.height) * static_cast<size_t>(cls->bytes_per_row), 1));
    if (!sym.bits) return tc_code::kNoMemory;
    if (int rc = TC_RenderClass(sym.bits, cls->bytes_per_row, cls)) return rc;
  }
  // The classes are no longer needed once drawn.
  for (int32_t i = 0; i < n; ++i)
    TC_FreeClass(state, ctx, ctx->index_array[i]);
  // The loop above still reads index_array, so the index is freed last.
  tc_free_index(state, ctx);
  return 0;
}

// Resolves the stream's class numbers to records in out->symbols through a table indexed by class
// number. The instances keep those pointers, so the symbols array must not move or be freed while
// they are in use.
int read_instances(IPWState* state, TC_Context* ctx, TC_ExactPage* out) {
  uint32_t count = 0;
  if (int rc = TC_CountInstances(out->stream, out->stream_length, &count)) return rc;
  if (count == 0) return 0;
  // The extra entry keeps the size above zero when there are no symbols.
  auto** table = static_cast<void**>(
      tc_rec_calloc(state, static_cast<size_t>(out->symbol_count) + 1, sizeof(void*)));
  if (!table) return tc_code::kNoMemory;
  for (int32_t i = 0; i < out->symbol_count; ++i)
    table[i] = &out->symbols[i];
  out->instances = static_cast<TC_Instance*>(tc_rec_calloc(state, count, sizeof(TC_Instance)));
  int rc = out->instances ? 0 : tc_code::kNoMemory;
  if (rc == 0) {
    out->instance_count = count;
    rc = TC_ReadInstances(state, table, static_cast<uint32_t>(out->symbol_count), ctx, out->stream,
                          out->stream_length, out->instances, count);
  }
  tc_rec_free(state, table);
  return rc;
}

} // namespace

// Releases what the page owns, but not the struct itself. Bitmaps go before the records that hold
// their pointers, and the final zeroing leaves no stale pointers or counts behind.
void TC_FreeExactPage(IPWState* state, TC_ExactPage* page) {
  if (!state || !page) return;
  tc_rec_free(state, page->stream);
  if (page->symbols) {
    for (int32_t i = 0; i < page->symbol_count; ++i)
      tc_rec_free(state, page->symbols[i].bits);
    tc_rec_free(state, page->symbols);
  }
  tc_rec_free(state, page->instances);
  std::memset(page, 0, sizeof *page);
}

// Level 0 becomes quality 98 and any other level 99. TC_BuildSymbolPage subtracts 98 again, so
// level 5 acts like level 1.
int TC_BuildExactPage(IPWState* state, PIXR* page, int32_t level, TC_ExactPage* out) {
  return TC_BuildSymbolPage(state, page, level == 0 ? 98 : 99, out);
}

int TC_BuildSymbolPage(IPWState* state, PIXR* page, int32_t quality, TC_ExactPage* out,
                       int64_t match_work_budget) {
  if (!state) return tc_code::kNullState;
  if (!page || !out || quality < 0 || quality > 99)
    return TC_FAIL(state, TcModule::Compress, tc_code::kBadParameter);
  const bool exact = quality >= 98;
  // Old content is overwritten, not freed, so a page that still owns memory must go through
  // TC_FreeExactPage first. The zeros also let the failure path below release a half-built page.
  std::memset(out, 0, sizeof *out);
  out->width = page->width;
  out->height = page->height;
  out->lossy = exact ? 0 : 1;
  TC_Context* ctx = nullptr;
  int rc = TC_CreateContext(state, &ctx);
  if (rc == 0)
    rc = compress_with_retry(state, page, exact ? kTcMethodExact : kTcMethodTolerant,
                             quality >= 50 ? 1 : 0, exact ? quality - 98 : 0, match_work_budget,
                             &ctx, &out->stream, &out->stream_length);
  if (rc == 0 && !exact) rc = merge_and_rewrite(state, ctx, out);
  // Must be read before the context is freed. As each retry starts with the full budget, work
  // spent in abandoned passes is not counted.
  if (ctx && !exact) out->match_work = match_work_budget - ctx->match_budget;
  if (rc == 0) rc = render_symbols(state, ctx, out);
  if (rc == 0) rc = read_instances(state, ctx, out);
  if (ctx) TC_FreeContext(state, &ctx);
  if (rc != 0) {
    TC_FreeExactPage(state, out);
    return TC_FAIL(state, TcModule::Compress, rc);
  }
  return 0;
}

int TC_EncodeSymbolSegments(IPWState* state, const TC_ExactPage* page, Vek_State* vek,
                            uint8_t** out, uint64_t* length) {
  if (!state) return tc_code::kNullState;
  if (!page || !vek || !out || !length || page->symbol_count < 0)
    return TC_FAIL(state, TcModule::Compress, tc_code::kBadParameter);
  *out = nullptr;
  *length = 0;
  const int32_t n = page->symbol_count;
  const uint32_t m = page->instance_count;
  if (m > static_cast<uint32_t>(INT32_MAX))
    return TC_FAIL(state, TcModule::Compress, tc_code::kBadParameter);
  // The symbols as the JBIG2 encoders take them: native words, one block for all bitmaps.
  uint64_t words = 0;
  // Counts 32-bit words, not bytes: a symbol 33 wide and 10 high takes 2 * 10 = 20.
  for (int32_t i = 0; i < n; ++i)
    words += static_cast<uint64_t>(page->symbols[i].words_per_row) *
             static_cast<uint64_t>(page->symbols[i].height);
  // The extra element in each block keeps the sizes above zero, so a page without symbols or
  // instances still reaches the encoder.
  auto* symbols =
      static_cast<Jb2Symbol*>(vek->calloc_fn(static_cast<uint64_t>(n) + 1, sizeof(Jb2Symbol)));
  auto* bitmaps = static_cast<uint32_t*>(vek->malloc_fn(4 * (words + 1)));
  auto* instances = static_cast<Jb2Instance*>(vek->calloc_fn(uint64_t{m} + 1, sizeof(Jb2Instance)));
  int rc = symbols && bitmaps && instances ? 0 : tc_code::kNoMemory;
  // Position in words within the shared block, where the bitmaps lie back to back in symbol order.
  uint64_t at = 0;
  for (int32_t i = 0; rc == 0 && i < n; ++i) {
    const TC_SymbolBitmap& s = page->symbols[i];
    const uint64_t count = static_cast<uint64_t>(s.words_per_row) * static_cast<uint64_t>(s.height);
    for (uint64_t k = 0; k < count; ++k)
      bitmaps[at + k] = tc_load_word(s.bits + 4 * k);
    symbols[i] = {s.width, s.height, bitmaps + at, s.words_per_row, 0, static_cast<uint64_t>(i)};
    at += count;
  }
  for (uint32_t i = 0; rc == 0 && i < m; ++i) {
    const TC_Instance& in = page->instances[i];
    const auto* sym = static_cast<const TC_SymbolBitmap*>(in.symbol);
    // The instance points into page->symbols, so the pointer difference is the symbol's number,
    // which also selects its copy in the new array.
    const int64_t index = sym - page->symbols;
    if (index < 0 || index >= n) {
      rc = tc_code::kBadParameter;
      break;
    }
    instances[i] = {in.left, in.top, &symbols[index], nullptr, 0};
  }
  if (rc == 0) {
    Jb2TextPageOptions options{};
    options.params = jb2DefaultTextParams();
    options.lossy = page->lossy;
    // TC_BuildSymbolPage leaves the resolution at 0, so a caller that wants one stored sets it
    // between building and encoding.
    options.x_resolution = options.y_resolution = page->resolution;
    rc = jb2EncodeTextPage(vek, page->width, page->height, symbols, n, instances,
                           static_cast<int32_t>(m), &options, out, length);
  }
  // These blocks came from vek's allocator, so they go back through it and not through
  // tc_rec_free, whether or not encoding succeeded.
  vek->free_fn(symbols);
  vek->free_fn(bitmaps);
  vek->free_fn(instances);
  if (rc != 0) return TC_FAIL(state, TcModule::Compress, rc);
  return 0;
}

// The symbol dictionary decoder.
#include "jbig2/jbig2/jb2_symdict_dec.h"

#include <cstring>
#include <initializer_list>

#include "core/limits.h"
#include "jbig2/encode/jb2_bitfile.h"
#include "jbig2/encode/jb2_datasink.h"
#include "jbig2/err/vek_state.h"
#include "jbig2/image/vek_image.h"
#include "jbig2/jbig2/jb2_generic_coder.h"
#include "jbig2/jbig2/jb2_genreg_dec.h"
#include "jbig2/jbig2/jb2_halftone_dec.h"
#include "jbig2/jbig2/jb2_huffman.h"
#include "jbig2/jbig2/jb2_intcoder.h"
#include "jbig2/jbig2/jb2_refinement_dec.h"
#include "jbig2/jbig2/jb2_segment.h"
#include "jbig2/jbig2/jb2_textreg_dec.h"

// Decodes a symbol dictionary segment into an array of bitmaps owned by the segment. The entry
// point buffers the segment data where its length allows, then one decoding pass reads the flags,
// picks tables or contexts, gathers the input symbols and builds the integer and symbol ID
// decoders. New symbols are then decoded by height class, and run lengths select which input and
// new symbols are exported. DictDecoder holds everything temporary and frees it on any exit; what
// passes to the segment is first detached from it. A failed pass over aggregate data is repeated
// with the other reading of single instances.
#define VEK_FILE "jbig2/jbig2/jb2_symdict_dec"

namespace {

const char kFunc[] = "jb2DecodeSymDict";

int fail(Vek_State* state, const char* message) {
  return VEK_REPORT_MSG(state, kFunc, VEK_ERR_COMPRESSION, message);
}

// count is the number of allocated records, not of decoded ones, so records not yet filled must be
// zeroed. A NULL array is accepted whatever the count.
void freeSymbols(Jb2Symbol* symbols, int64_t count, Vek_State* state) {
  if (symbols == nullptr) return;
  for (int64_t i = 0; i < count; ++i)
    if (symbols[i].bitmap != nullptr) state->free_fn(symbols[i].bitmap);
  state->free_fn(symbols);
}

// Working state of one decoding pass. Its destructor releases whatever is non-NULL, so any step
// may return early; a resource handed to someone else must have its pointer here set to NULL.
struct DictDecoder {
  Vek_State* state = nullptr;
  Jb2File* file = nullptr;
  Jb2DataSource* source = nullptr;
  uint8_t huff = 0, refagg = 0;
  // Some encoders code a single-instance symbol as a one-instance text region rather than as a
  // bare refinement; the dictionary is decoded again that way when the usual reading fails.
  bool singles_as_text = false;
  Jb2GenericCoding generic{};
  Jb2RefinementCoding refinement{};
  MqContext* gcx = nullptr;
  MqContext* rcx = nullptr;
  MqContext* icx = nullptr; // integer decoder contexts, 512 each
  Jb2BitFile* bf = nullptr;
  MqDecoder dec{};
  const JhtTable* dh_table = nullptr;
  const JhtTable* dw_table = nullptr;
  const JhtTable* bmsize_table = nullptr;
  const JhtTable* agg_table = nullptr;
  DiDecoder* dh = nullptr;
  DiDecoder* dw = nullptr;
  DiDecoder* bmsize = nullptr;
  DiDecoder* agginst = nullptr;
  DiDecoder* ex = nullptr;
  Jb2InstanceDecoders text{};
  // IDs index this list: input symbols first, then the new ones. It borrows its pointers, so
  // freeing it frees no symbol.
  Jb2Symbol** id_list = nullptr;
  Jb2Symbol** inputs = nullptr;
  int32_t ninputs = 0;
  Jb2Symbol* news = nullptr; // new symbols
  int64_t news_capacity = 0;
  // Records below this index are complete, apart from bitmaps that collective still has to supply.
  int64_t ndecoded = 0;
  uint32_t numnew = 0, numex = 0;

  ~DictDecoder() {
    for (DiDecoder* x : {dh, dw, bmsize, agginst, ex, text.fs, text.ds, text.dt, text.it, text.ri,
                         text.rdw, text.rdh, text.rdx, text.rdy, text.rsize})
      if (x != nullptr) diFreeDecoder(x);
    if (text.id != nullptr) symFreeDecoder(text.id);
    if (bf != nullptr) jbfCloseFromDataSource(bf);
    if (icx != nullptr) state->free_fn(icx);
    if (gcx != nullptr) state->free_fn(gcx);
    if (rcx != nullptr) state->free_fn(rcx);
    if (id_list != nullptr) state->free_fn(id_list);
    if (inputs != nullptr) state->free_fn(inputs);
    // Goes by capacity rather than ndecoded, because the symbol being decoded when an error struck
    // may already have a bitmap.
    freeSymbols(news, news_capacity, state);
  }

  // One slot of 512 contexts per integer decoder, so that their adaptive statistics stay apart.
  // NULL in Huffman mode, where icx is not allocated.
  MqContext* contexts(int i) { return icx != nullptr ? icx + 512 * i : nullptr; }

  // Takes both a table and a slot and lets huff decide which counts. Slots 2 and 11 each have two
  // users, but in both cases one of the two exists in Huffman mode alone, so they do not share
  // contexts.
  int newDecoder(const JhtTable* table, int slot, DiDecoder** out) {
    VEK_PASS(state, kFunc, diNewDecoderEither(huff, table, bf, &dec, contexts(slot), state, out));
    return 0;
  }

  // Capacity goes from 64 upwards by doubling, capped at numnew: for 100 symbols it is 64, then
  // 100. With refagg the full array exists from the start, so this returns at once and the
  // pointers in id_list stay valid.
  int grow() {
    if (ndecoded < news_capacity) return 0;
    int64_t grown = news_capacity < 64 ? 64 : news_capacity * 2;
    if (grown > numnew) grown = numnew;
    auto* bigger = static_cast<Jb2Symbol*>(
        state->realloc_fn(news, sizeof(Jb2Symbol) * static_cast<uint64_t>(grown)));
    if (bigger == nullptr) return VEK_REPORT(state, kFunc, VEK_ERR_NOMEM);
    // New records must be zeroed, since freeSymbols treats a non-NULL bitmap as one to free.
    std::memset(bigger + news_capacity, 0,
                sizeof(Jb2Symbol) * static_cast<uint64_t>(grown - news_capacity));
    news = bigger;
    news_capacity = grown;
    return 0;
  }

  bool exhausted() const { return !huff && mqdOverrun(&dec); }

  // The bitmap is zero-filled because the refinement decoder expects that of its target. An empty
  // symbol still gets one byte, so its bitmap is non-NULL and aggregate can accept it as a
  // reference.
  int allocBitmap(Jb2Symbol* s) {
    const uint64_t bytes = static_cast<uint64_t>(s->words_per_row) * 4 * s->height;
    if (bytes > varnel::limits::kMaxJbig2ImageBytes)
      return VEK_REPORT(state, kFunc, VEK_ERR_INSUFFICIENT_MEMORY);
    s->bitmap = static_cast<uint32_t*>(state->calloc_fn(bytes > 0 ? bytes : 1, 1));
    if (s->bitmap == nullptr) return VEK_REPORT(state, kFunc, VEK_ERR_NOMEM);
    return 0;
  }

  // Three ways to treat an out-of-band result: report it through oob_out, take it as zero, or
  // fail. In the first two cases the value delivered is 0.
  int value(DiDecoder* d, int64_t* v, bool oob_is_zero, bool* oob_out = nullptr) {
    uint8_t oob = 0;
    int32_t x = 0;
    VEK_PASS(state, kFunc, diDecode(d, &oob, &x));
    if (oob_out != nullptr) *oob_out = oob != 0;
    if (oob && !oob_is_zero && oob_out == nullptr) return fail(state, "bad OOB");
    *v = oob ? 0 : x;
    return 0;
  }

  // Decodes one symbol from others: a single instance is a refinement of one symbol, several are
  // drawn like a small text region into the symbol's bitmap.
  int aggregate(Jb2Symbol* s) {
    int64_t ninst = 0;
    VEK_PASS(state, kFunc, value(agginst, &ninst, false));
    if (ninst < 1) return fail(state, "bad number of aggregate instances");
    // On the second pass single instances skip this branch and go through the text region path
    // below.
    if (ninst == 1 && !singles_as_text) {
      void* found = nullptr;
      VEK_PASS(state, kFunc, symDecode(text.id, &found));
      auto* ref = static_cast<Jb2Symbol*>(found);
      // Only a symbol already decoded may be refined.
      if (ref == nullptr || ref->bitmap == nullptr) return fail(state, "bad symbol ID");
      int64_t rdx = 0, rdy = 0;
      VEK_PASS(state, kFunc, value(text.rdx, &rdx, false));
      VEK_PASS(state, kFunc, value(text.rdy, &rdy, false));
      if (huff) {
        int64_t rsize = 0;
        VEK_PASS(state, kFunc, value(text.rsize, &rsize, false));
        if (rsize < 1) return fail(state, "bad RSIZE");
        // The refinement data are rsize whole bytes inside the Huffman stream. The bit reader must
        // let go of the source before these are read directly, and takes over again after them.
        VEK_PASS(state, kFunc, jbfSuspend(bf));
        auto* data = static_cast<uint8_t*>(state->malloc_fn(static_cast<uint64_t>(rsize)));
        if (data == nullptr) return VEK_REPORT(state, kFunc, VEK_ERR_NOMEM);
        uint64_t got = 0;
        if (dsRead(source, static_cast<uint64_t>(rsize), data, &got) != 0 ||
            got != static_cast<uint64_t>(rsize)) {
          state->free_fn(data);
          return VEK_REPORT(state, kFunc, VEK_ERR_FILE_LENGTH);
        }
        // Each refinement in Huffman mode starts a fresh arithmetic decoder on its own bytes,
        // while the contexts in rcx carry on from symbol to symbol.
        MqDecoder own;
        mqdInit(&own, data, static_cast<uint64_t>(rsize), nullptr, nullptr, state);
        int rc = jb2ArithDecodeRefinement(s->bitmap, s->width, s->height, s->words_per_row,
                                          ref->bitmap, ref->width, ref->height, ref->words_per_row,
                                          rdx, rdy, &refinement, rcx, file, &own);
        state->free_fn(data);
        if (rc != 0) return VEK_REPORT(state, kFunc, rc);
        VEK_PASS(state, kFunc, jbfResume(bf));
        return 0;
      }
      // In arithmetic mode there is no size field: the refinement continues in the same coded
      // stream.
      VEK_PASS(state, kFunc,
               jb2ArithDecodeRefinement(s->bitmap, s->width, s->height, s->words_per_row,
                                        ref->bitmap, ref->width, ref->height, ref->words_per_row,
                                        rdx, rdy, &refinement, rcx, file, &dec));
      return 0;
    }
    // Describes the instances as a refining text region. The decoders in text are the same for all
    // symbols, so what they have learned is kept between calls.
    Jb2InstanceCoding c{};
    c.huffman = huff;
    c.refine = 1;
    c.ref_corner = 1; // TOPLEFT
    c.refinement = refinement;
    c.refinement_contexts = rcx;
    Jb2Instance* instances = nullptr;
    int64_t capacity = 0;
    int rc = jb2DecodeInstances(file, bf, &c, &text, source, &dec, ninst, &instances, &capacity);
    if (rc == 0)
      rc = renderInstances(s->bitmap, s->width, s->height, s->words_per_row, instances, ninst, 0,
                           state);
    // Runs after failure as well, and goes by capacity because the array may hold fewer than ninst
    // instances.
    freeInstances(instances, capacity, state);
    if (rc != 0) return VEK_REPORT(state, kFunc, rc);
    return 0;
  }

  // Huffman dictionaries without aggregation store each height class as one bitmap with its
  // symbols side by side. This reads that bitmap and cuts it into the symbols from first to
  // ndecoded, whose sizes are known by now.
  int collective(int64_t first, int64_t totwidth, int64_t height) {
    int64_t bmsize = 0;
    VEK_PASS(state, kFunc, value(bmsize_decoder(), &bmsize, false));
    VEK_PASS(state, kFunc, jbfSuspend(bf));
    if (bmsize < 0) return fail(state, "bad BMSIZE");
    VekImage* image = nullptr;
    VEK_PASS(state, kFunc,
             VekImage_new(state, VEK_TAG_PACKED, static_cast<int32_t>(totwidth),
                          static_cast<int32_t>(height), &image));
    int rc = 0;
    const int32_t wpr = image->header.bytes_per_row / 4;
    // A class with no width has no pixels to read, yet its symbols still get their bitmaps below.
    if (totwidth > 0) {
      // A size of 0 marks uncompressed rows; otherwise it is the byte length of the MMR data.
      if (bmsize > 0) {
        rc = jb2MMRDecodeImage(VekImage_packedRow(image, 0), static_cast<int32_t>(totwidth),
                               static_cast<int32_t>(height), wpr, 0,
                               static_cast<int32_t>(totwidth) - 1, static_cast<int32_t>(height) - 1,
                               file, source, static_cast<uint64_t>(bmsize));
      } else {
        const uint64_t row_bytes = static_cast<uint64_t>(totwidth + 7) / 8;
        for (int64_t y = 0; rc == 0 && y < height; ++y) {
          uint32_t* row = VekImage_packedRow(image, static_cast<int32_t>(y));
          for (uint64_t i = 0; i < row_bytes; ++i) {
            uint8_t b = 0;
            if (jb2GetU8(source, &b) != 0) {
              rc = VEK_ERR_FILE_LENGTH;
              break;
            }
            // The first byte goes to the top of a word: byte 5 lands in word 1, shifted by 16.
            row[i / 4] |= static_cast<uint32_t>(b) << (24 - 8 * (i % 4));
          }
          // Bits past the width are 0.
          const int64_t spare = int64_t{wpr} * 32 - totwidth;
          // For a width of 20 in one word, 3 bytes are read and spare is 12, so the low 12 bits
          // are cleared.
          if (spare > 0 && spare < 32) row[wpr - 1] &= ~((uint32_t{1} << spare) - 1);
        }
      }
    }
    if (rc == 0) rc = jbfResume(bf);
    int64_t x = 0;
    // x is the left edge of the current symbol: widths 5, 7 and 4 are cut at 0, 5 and 12, and
    // their sum is the totwidth of 16.
    for (int64_t i = first; rc == 0 && i < ndecoded; ++i) {
      Jb2Symbol* s = &news[i];
      rc = allocBitmap(s);
      if (rc == 0) copySubBitmap(s->bitmap, s->words_per_row, image, x, s->width, s->height);
      x += s->width;
    }
    VekImage_free(image);
    if (rc != 0) return VEK_REPORT(state, kFunc, rc);
    return 0;
  }

  // The local bmsize in collective hides the member of that name, so the decoder is reached
  // through this method.
  DiDecoder* bmsize_decoder() { return bmsize; }

  // The outer loop takes height classes, the inner one the symbols of a class. Heights are
  // differences summed over the whole dictionary, widths are differences summed within a class: 8,
  // 2, -1 give widths 8, 10, 9 and a total of 27.
  int decodeSymbols() {
    int64_t hcheight = 0;
    while (ndecoded < numnew) {
      // An empty class does not advance ndecoded, so in arithmetic mode this test is what ends the
      // loop when the data has run out.
      if (exhausted()) return fail(state, "symbol dictionary data exhausted");
      int64_t hcdh = 0;
      VEK_PASS(state, kFunc, value(dh, &hcdh, true));
      hcheight += hcdh;
      // Differences may be negative, so the sum is checked after every class.
      if (hcheight < 1 || hcheight > 0x3FFFF) return fail(state, "bad height class height");
      int64_t symwidth = 0, totwidth = 0;
      const int64_t first = ndecoded;
      for (;;) {
        if (exhausted()) return fail(state, "symbol dictionary data exhausted");
        int64_t dwv = 0;
        bool oob = false;
        VEK_PASS(state, kFunc, value(dw, &dwv, false, &oob));
        // Out-of-band ends the class. It is tested before the symbol count, because the last class
        // is closed by this marker too, after numnew symbols have been read.
        if (oob) break;
        if (ndecoded >= numnew) return fail(state, "too many symbols");
        symwidth += dwv;
        if (symwidth < 0 || symwidth > 0x3FFFFF) return fail(state, "bad symbol width");
        totwidth += symwidth;
        // The bound keeps the total within the int32_t that collective casts it to.
        if (totwidth >= 0x400000) return fail(state, "too wide symbol class");
        // Must precede taking the address of the record, as growing may move the array.
        VEK_PASS(state, kFunc, grow());
        Jb2Symbol* s = &news[ndecoded];
        s->width = static_cast<int32_t>(symwidth);
        s->height = static_cast<int32_t>(hcheight);
        s->words_per_row = VekImage_wordsPerRow(s->width);
        // Just the size is known here; collective supplies the bitmap when the class is complete.
        if (huff && !refagg) {
          ++ndecoded;
          continue;
        }
        VEK_PASS(state, kFunc, allocBitmap(s));
        if (!refagg) {
          VEK_PASS(state, kFunc,
                   jb2ArithDecodeImage(s->bitmap, s->width, s->height, s->words_per_row, &generic,
                                       gcx, file, &dec));
        } else {
          VEK_PASS(state, kFunc, aggregate(s));
        }
        ++ndecoded;
      }
      if (huff && !refagg) VEK_PASS(state, kFunc, collective(first, totwidth, hcheight));
    }
    return 0;
  }
};

// Selector 0 is the first standard table and 1 the second, if there is one; anything else takes
// the next custom table. For bmsize, standard1 is 0, so selector 1 means custom. Because next
// advances, calls must follow the order in which the custom tables are referred to.
const JhtTable* choose(uint32_t v, int standard0, int standard1, void** user, int* next) {
  if (v == 0) return jhtStandard(standard0);
  if (v == 1 && standard1 != 0) return jhtStandard(standard1);
  return *static_cast<JhtTable**>(user[(*next)++]);
}

} // namespace

int dupSymbols(Jb2Symbol* destination, const Jb2Symbol* source, int32_t count, Vek_State* state) {
  for (int32_t i = 0; i < count; ++i) {
    destination[i] = source[i];
    // Cleared before the allocation, so that a failure does not leave two records owning the same
    // bitmap.
    destination[i].bitmap = nullptr;
    if (source[i].bitmap == nullptr) continue;
    const uint64_t bytes = static_cast<uint64_t>(source[i].words_per_row) * 4 * source[i].height;
    destination[i].bitmap = static_cast<uint32_t*>(state->malloc_fn(bytes > 0 ? bytes : 1));
    if (destination[i].bitmap == nullptr) return VEK_REPORT(state, "dupSymbols", VEK_ERR_NOMEM);
    std::memcpy(destination[i].bitmap, source[i].bitmap, bytes);
  }
  return 0;
}

namespace {

// Refill function for a source that already holds all its data: asking for more is a short stream.
int noMoreData(Jb2DataSource*) { return VEK_ERR_FILE_LENGTH; }

// Makes one complete pass from the flags to the export list. The segment receives its symbols at
// the very end, so a failed pass leaves its dictionary empty.
int decodeDictionary(Jb2File* file, Jb2DataSource* source, Jb2Segment* segment,
                     Jb2Segment** referred, bool singles_as_text) {
  Vek_State* state = file != nullptr ? file->state : source->state;
  Jb2SymbolDict& out = segment->part.symbol_dict;
  // Zeroed first, so that jb2FreeSymDict can be called on the segment even after a failure.
  std::memset(&out, 0, sizeof out);
  DictDecoder d;
  d.singles_as_text = singles_as_text;
  d.state = state;
  d.file = file;
  d.source = source;
  uint16_t flags = 0;
  if (jb2GetU16(source, &flags) != 0) return VEK_REPORT(state, kFunc, VEK_ERR_FILE_LENGTH);
  d.huff = flags & 1;
  d.refagg = (flags >> 1) & 1;
  // The two-bit selectors use 3 for a custom table and reject 2; the one-bit ones use 1 for
  // custom.
  const uint32_t hdh = (flags >> 2) & 3, hdw = (flags >> 4) & 3, hbm = (flags >> 6) & 1,
                 hagg = (flags >> 7) & 1;
  const bool ctx_used = (flags >> 8) & 1, ctx_retained = (flags >> 9) & 1;
  d.generic.gb_template = (flags >> 10) & 3;
  d.refinement.gr_template = (flags >> 12) & 1;
  const char* kNonHuff = "non-zero Huffman table specifier in non-Huffman symbol dictionary";
  if (!d.huff && hdh != 0) return fail(state, kNonHuff);
  if (hdh == 2) return fail(state, "bad SDHUFFDH specification");
  if (!d.huff && hdw != 0) return fail(state, kNonHuff);
  if (hdw == 2) return fail(state, "bad SDHUFFDW specification");
  if (!d.huff && (hbm != 0 || hagg != 0)) return fail(state, kNonHuff);
  if (d.huff && (ctx_used || ctx_retained))
    return fail(state, "context used or retained in Huffman symbol dictionary");
  uint64_t header = 0;
  if (!d.huff) VEK_PASS(state, kFunc, jb2DecodeABParams(file, source, &d.generic, &header));
  if (d.refagg) VEK_PASS(state, kFunc, jb2DecodeRABParams(file, source, &d.refinement, &header));
  if (jb2GetU32(source, &d.numex) != 0 || jb2GetU32(source, &d.numnew) != 0)
    return VEK_REPORT(state, kFunc, VEK_ERR_FILE_LENGTH);
  // Refusing the top bit keeps both counts within int32_t, to which they are cast later.
  if (d.numex & 0x80000000u) return fail(state, "bad number of exported symbols");
  if (d.numnew & 0x80000000u) return fail(state, "bad number of new symbols");
  if (d.huff) {
    const int custom = (hdh == 3) + (hdw == 3) + hbm + (d.refagg ? hagg : 0);
    void* user[4] = {};
    // Without aggregate coding the aggregate table is unused, but a dictionary that names one
    // as custom may refer to it: that table is then passed over.
    int tables = 0;
    for (int32_t i = 0; i < segment->referred_count; ++i)
      tables += referred[i]->type == JB2_SEG_TABLES;
    // With custom height and bitmap size tables, no aggregation and hagg set, custom is 2. If
    // three tables are referred to, 3 are expected, and the last is not used because agg_table is
    // then standard table 1.
    const int expected = !d.refagg && hagg && tables == custom + 1 ? custom + 1 : custom;
    if (findUserTables(user, expected, referred, segment->referred_count, state) != 0)
      return VEK_REPORT_MSG(state, kFunc, VEK_ERR_PARAM,
                            "wrong number of Huffman table segments referenced");
    int next = 0;
    d.dh_table = choose(hdh, 4, 5, user, &next);
    d.dw_table = choose(hdw, 2, 3, user, &next);
    d.bmsize_table = choose(hbm, 1, 0, user, &next);
    d.agg_table = d.refagg ? choose(hagg, 1, 0, user, &next) : jhtStandard(1);
    // The width table needs an out-of-band code to end a height class; the other three must not
    // have one.
    if (!d.dw_table->oob_valid || d.dh_table->oob_valid || d.bmsize_table->oob_valid ||
        d.agg_table->oob_valid)
      return fail(state, "wrong OOB capabilities");
  }
  // Input symbols: the exports of the referred dictionaries.
  VEK_PASS(state, kFunc,
           jb2CollectInputSymbols(file, referred, segment->referred_count, &d.inputs, &d.ninputs));
  // Added in 64 bits and checked before the allocations sized by these counts.
  if (uint64_t{d.numnew} + static_cast<uint64_t>(d.ninputs) > varnel::limits::kMaxJbig2Symbols)
    return fail(state, "too many symbols");
  if (!d.huff) {
    // Zeroed contexts are the starting state unless those of an earlier dictionary are copied over
    // them below.
    d.gcx = static_cast<MqContext*>(state->calloc_fn(jb2GenRegNumContexts(&d.generic), 1));
    if (d.gcx == nullptr) return VEK_REPORT(state, kFunc, VEK_ERR_NOMEM);
  }
  if (d.refagg) {
    d.rcx = static_cast<MqContext*>(state->calloc_fn(jb2GenRefRegNumContexts(&d.refinement), 1));
    if (d.rcx == nullptr) return VEK_REPORT(state, kFunc, VEK_ERR_NOMEM);
  }
  if (ctx_used) {
    // Contexts come from the last referred symbol dictionary, which must also be the last referred
    // segment. With no references at all last stays NULL, and the function returns before the
    // index referred_count - 1 is used.
    const Jb2Segment* last = nullptr;
    for (int32_t i = segment->referred_count - 1; i >= 0 && last == nullptr; --i)
      if (referred[i]->type == JB2_SEG_SYMBOL_DICT) last = referred[i];
    if (last == nullptr) return fail(state, "contexts used, but no symbol dictionary referenced");
    if (last != referred[segment->referred_count - 1])
      return fail(state, "non-Huffman symbol dictionary referencing non-symbol dictionary segment");
    const Jb2SymbolDict& prior = last->part.symbol_dict;
    if (prior.generic_contexts == nullptr || (d.refagg && prior.refinement_contexts == nullptr))
      return fail(state, "symbol dictionary attempting to use non-retained contexts");
    std::memcpy(d.gcx, prior.generic_contexts, jb2GenRegNumContexts(&d.generic));
    if (d.refagg)
      std::memcpy(d.rcx, prior.refinement_contexts, jb2GenRefRegNumContexts(&d.refinement));
  }
  if (d.huff) {
    // The coded data begins right after the header fields, so the reader is attached to the source
    // here and not earlier.
    VEK_PASS(state, kFunc, jbfOpenFromDataSource(source, &d.bf));
  } else {
    dsInitMQDecoder(source, &d.dec);
    // Thirteen slots, numbered 0 to 12 in the newDecoder calls below.
    d.icx = static_cast<MqContext*>(state->calloc_fn(512 * 13, 1));
    if (d.icx == nullptr) return VEK_REPORT(state, kFunc, VEK_ERR_NOMEM);
  }
  VEK_PASS(state, kFunc, d.newDecoder(d.dh_table, 0, &d.dh));
  VEK_PASS(state, kFunc, d.newDecoder(d.dw_table, 1, &d.dw));
  if (d.huff && !d.refagg) VEK_PASS(state, kFunc, d.newDecoder(d.bmsize_table, 2, &d.bmsize));
  if (d.refagg) {
    VEK_PASS(state, kFunc, d.newDecoder(d.agg_table, 3, &d.agginst));
    // Decoders for the instances inside aggregate symbols, on fixed standard tables. Huffman mode
    // adds rsize, arithmetic mode adds it and ri; the ones not created stay NULL.
    VEK_PASS(state, kFunc, d.newDecoder(jhtStandard(6), 4, &d.text.fs));
    VEK_PASS(state, kFunc, d.newDecoder(jhtStandard(8), 5, &d.text.ds));
    VEK_PASS(state, kFunc, d.newDecoder(jhtStandard(11), 6, &d.text.dt));
    VEK_PASS(state, kFunc, d.newDecoder(jhtStandard(15), 7, &d.text.rdw));
    VEK_PASS(state, kFunc, d.newDecoder(jhtStandard(15), 8, &d.text.rdh));
    VEK_PASS(state, kFunc, d.newDecoder(jhtStandard(15), 9, &d.text.rdx));
    VEK_PASS(state, kFunc, d.newDecoder(jhtStandard(15), 10, &d.text.rdy));
    if (d.huff) {
      VEK_PASS(state, kFunc, d.newDecoder(jhtStandard(1), 11, &d.text.rsize));
    } else {
      VEK_PASS(state, kFunc, d.newDecoder(nullptr, 11, &d.text.it));
      VEK_PASS(state, kFunc, d.newDecoder(nullptr, 12, &d.text.ri));
    }
    // The symbol ID list holds every new symbol record: they are allocated at once (the count is
    // capped) so that the list's pointers stay valid.
    d.news_capacity = d.numnew;
    // Should this fail, news_capacity is already set, but freeSymbols returns early on the NULL
    // array.
    d.news =
        static_cast<Jb2Symbol*>(state->calloc_fn(d.numnew > 0 ? d.numnew : 1, sizeof(Jb2Symbol)));
    if (d.news == nullptr) return VEK_REPORT(state, kFunc, VEK_ERR_NOMEM);
    const int64_t n = int64_t{d.ninputs} + d.numnew;
    d.id_list = static_cast<Jb2Symbol**>(state->malloc_fn(sizeof(Jb2Symbol*) * (n > 0 ? n : 1)));
    if (d.id_list == nullptr) return VEK_REPORT(state, kFunc, VEK_ERR_NOMEM);
    // With 3 input and 2 new symbols, the new ones get IDs 3 and 4.
    for (int32_t i = 0; i < d.ninputs; ++i)
      d.id_list[i] = d.inputs[i];
    for (uint32_t i = 0; i < d.numnew; ++i)
      d.id_list[d.ninputs + i] = &d.news[i];
    if (d.huff) {
      // Every symbol ID has the same code length, so the table is filled with one value.
      auto* lengths = static_cast<int32_t*>(state->malloc_fn(sizeof(int32_t) * (n > 0 ? n : 1)));
      if (lengths == nullptr) return VEK_REPORT(state, kFunc, VEK_ERR_NOMEM);
      for (int64_t i = 0; i < n; ++i)
        lengths[i] = ceillog2(static_cast<int32_t>(n));
      int rc = symDecoderHuffman(reinterpret_cast<void* const*>(d.id_list), static_cast<int32_t>(n),
                                 d.bf, lengths, state, &d.text.id);
      state->free_fn(lengths);
      if (rc != 0) return VEK_REPORT(state, kFunc, rc);
    } else {
      VEK_PASS(state, kFunc,
               symDecoderArith(reinterpret_cast<void* const*>(d.id_list), static_cast<int32_t>(n),
                               &d.dec, state, &d.text.id));
    }
  }
  VEK_PASS(state, kFunc, d.decodeSymbols());

  // Export flags: runs over the input symbols, then the new symbols.
  VEK_PASS(state, kFunc, d.newDecoder(jhtStandard(1), 2, &d.ex));
  const int64_t total = int64_t{d.ninputs} + d.ndecoded;
  if (d.numex > total) return fail(state, "too many symbols exported");
  // Not owned by d, so from here to the hand-over errors are collected in rc instead of returning
  // directly. The zeroed records let freeSymbols clean up a partly filled array.
  auto* exported =
      static_cast<Jb2Symbol*>(state->calloc_fn(d.numex > 0 ? d.numex : 1, sizeof(Jb2Symbol)));
  if (exported == nullptr) return VEK_REPORT(state, kFunc, VEK_ERR_NOMEM);
  int64_t at = 0, nexported = 0;
  int flag = 0;
  int rc = 0;
  // Runs alternate between skipped and exported symbols, starting with skipped. With 3 input and 2
  // new symbols, runs of 3 and 2 export just the new ones. A run of 0 flips the flag without
  // moving on, so the exhaustion test is needed here as well.
  while (rc == 0 && at < total) {
    if (d.exhausted()) {
      rc = fail(state, "symbol dictionary data exhausted");
      break;
    }
    int64_t run = 0;
    rc = d.value(d.ex, &run, true);
    if (rc != 0) break;
    if (run < 0) {
      rc = fail(state, "export bits run length negative");
      break;
    }
    // Checked before copying, so writes stay inside the numex records of exported.
    if (at + run > total || (flag && nexported + run > d.numex)) {
      rc = fail(state, "too many symbols exported");
      break;
    }
    if (flag) {
      for (int64_t i = at; rc == 0 && i < at + run; ++i) {
        // Input symbols belong to their own dictionary and are copied. New symbols are moved:
        // clearing the bitmap pointer keeps the destructor of d from freeing it.
        if (i < d.ninputs) {
          rc = dupSymbols(&exported[nexported], d.inputs[i], 1, state);
        } else {
          exported[nexported] = d.news[i - d.ninputs];
          d.news[i - d.ninputs].bitmap = nullptr;
        }
        ++nexported;
      }
    }
    at += run;
    flag ^= 1;
  }
  if (rc == 0) {
    if (d.huff) {
      rc = jbfCloseFromDataSource(d.bf);
      // Cleared whether or not closing succeeded, so that the destructor does not close the reader
      // again.
      d.bf = nullptr;
    } else {
      rc = dsFinalVekEncode_MQDecoder(source, &d.dec);
      if (rc != 0) rc = VEK_REPORT_MSG(state, kFunc, rc, "problem syncing MQ decoder");
    }
  }
  if (rc != 0) {
    freeSymbols(exported, d.numex, state);
    return VEK_REPORT(state, kFunc, rc);
  }
  out.count = static_cast<int32_t>(d.numex);
  out.symbols = exported;
  // Ownership of the contexts moves to the segment for a later dictionary to use. Without refagg
  // the refinement contexts are NULL, which that dictionary tests for.
  if (ctx_retained) {
    out.generic_contexts = d.gcx;
    out.refinement_contexts = d.rcx;
    d.gcx = nullptr;
    d.rcx = nullptr;
  }
  return 0;
}

} // namespace

int jb2DecodeSymDict(Jb2File* file, Jb2DataSource* source, Jb2Segment* segment,
                     Jb2Segment** referred) {
  Vek_State* state = file != nullptr ? file->state : source->state;
  const uint64_t length = segment->data_length;
  // Data of unknown, tiny or excessive length is decoded straight from the source and gets one
  // reading only.
  if (length == JB2_UNKNOWN_LENGTH || length < 2 ||
      length > varnel::limits::kMaxJbig2FileSegmentData)
    return decodeDictionary(file, source, segment, referred, false);
  // The data is held so that a refinement/aggregate dictionary can be read a second way.
  auto* data = static_cast<uint8_t*>(state->malloc_fn(length));
  if (data == nullptr) return VEK_REPORT(state, kFunc, VEK_ERR_NOMEM);
  uint64_t got = 0;
  if (dsRead(source, length, data, &got) != 0 || got != length) {
    state->free_fn(data);
    return VEK_REPORT(state, kFunc, VEK_ERR_FILE_LENGTH);
  }
  // A source over the buffer alone. The caller's source has already moved past the segment data,
  // whatever the outcome of decoding.
  Jb2DataSource held{data, length, 0, noMoreData, nullptr, state};
  int rc = decodeDictionary(file, &held, segment, referred, false);
  // data[1] is the low byte of the big-endian flags and its bit 1 is refagg, as in 00 02. A second
  // pass makes sense just for such dictionaries, because singles_as_text is consulted in aggregate
  // alone.
  if (rc != 0 && ((data[1] >> 1) & 1) != 0) {
    held.position = 0;
    rc = decodeDictionary(file, &held, segment, referred, true);
  }
  state->free_fn(data);
  return rc;
}

int jb2FreeSymDict(Jb2Segment* segment, Vek_State* state) {
  Jb2SymbolDict& s = segment->part.symbol_dict;
  freeSymbols(s.symbols, s.count, state);
  if (s.generic_contexts != nullptr) state->free_fn(s.generic_contexts);
  if (s.refinement_contexts != nullptr) state->free_fn(s.refinement_contexts);
  // Zeroing the part makes a repeated call harmless.
  std::memset(&s, 0, sizeof s);
  return 0;
}

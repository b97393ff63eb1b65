// The text region decoder.
#include "jbig2/jbig2/jb2_textreg_dec.h"

#include <cstring>
#include <initializer_list>

#include "core/limits.h"
#include "jbig2/encode/jb2_bitfile.h"
#include "jbig2/encode/jb2_datasink.h"
#include "jbig2/err/vek_state.h"
#include "jbig2/image/vek_blat.h"
#include "jbig2/image/vek_image.h"
#include "jbig2/jbig2/jb2_huffman.h"
#include "jbig2/jbig2/jb2_intcoder.h"
#include "jbig2/jbig2/jb2_refinement_dec.h"
#include "jbig2/jbig2/jb2_segment.h"

// Decodes a text region into a list of placed symbol instances and later draws that list into an
// image or onto a page. The segment header selects Huffman or arithmetic coding; jb2DecodeSymReg
// builds the matching set of integer and symbol ID decoders, and jb2DecodeInstances then runs one
// loop for both forms. Instances point at symbols owned by the referred dictionaries and own only
// their refined bitmaps, so the dictionaries must outlive the region. Rendering needs a decoded
// segment and keeps its image there, so a second call does not draw again.
#define VEK_FILE "jbig2/jbig2/jb2_textreg_dec"

namespace {

Vek_State* stateOf(const Jb2File* file, const Jb2DataSource* source) {
  return file != nullptr ? file->state : source->state;
}

// Coordinates far outside any region are held at a bound where they still draw nothing.
int32_t clampCoordinate(int64_t v) {
  // The bound leaves room to add a size in 32 bits: 1073741824 plus the largest refined width,
  // 16777215, is 1090519039, still below INT32_MAX.
  constexpr int64_t kBound = int64_t{1} << 30;
  return static_cast<int32_t>(v < -kBound ? -kBound : (v > kBound ? kBound : v));
}

int badOOB(Vek_State* state) {
  return VEK_REPORT_MSG(state, "jb2DecodeInstances", VEK_ERR_COMPRESSION, "bad OOB");
}

// An integer that must not be out-of-band.
int decodeValue(DiDecoder* d, int64_t* value, Vek_State* state) {
  // The result is widened to 64 bits so that callers can sum and scale decoded values without
  // overflowing 32 bits.
  uint8_t oob = 0;
  int32_t v = 0;
  VEK_PASS(state, "jb2DecodeInstances", diDecode(d, &oob, &v));
  if (oob) return badOOB(state);
  *value = v;
  return 0;
}

// Holds what one region needs while it is decoded, so that success and failure share one clean-up.
// The bit file is not closed by release(); jb2DecodeSymReg does that beforehand.
struct TextState {
  Vek_State* state = nullptr;
  Jb2BitFile* bf = nullptr;
  MqDecoder dec{};
  MqContext* contexts = nullptr; // 512 per integer decoder
  Jb2Symbol** symbols = nullptr;
  Jb2InstanceDecoders d{};
  JhtTable* run_table = nullptr;
  int32_t* lengths = nullptr;

  // Frees the decoders first and then the context, symbol and length arrays they were built on.
  // Decoders that were not created are null and skipped, and the cleared fields make a repeated
  // call harmless.
  void release() {
    for (DiDecoder* x : {d.fs, d.ds, d.dt, d.it, d.ri, d.rdw, d.rdh, d.rdx, d.rdy, d.rsize})
      if (x != nullptr) diFreeDecoder(x);
    if (d.id != nullptr) symFreeDecoder(d.id);
    d = {};
    if (contexts != nullptr) state->free_fn(contexts);
    if (symbols != nullptr) state->free_fn(symbols);
    if (lengths != nullptr) state->free_fn(lengths);
    contexts = nullptr;
    symbols = nullptr;
    lengths = nullptr;
  }
};

// The symbol ID code of a Huffman text region: run-length coded code lengths.
int readSymbolCodeLengths(Vek_State* state, Jb2BitFile* bf, int32_t n, int32_t* lengths) {
  static const char kFunc[] = "decodeIDHuffTable";
  JhtLine lines[35];
  std::memset(lines, 0, sizeof lines);
  // Each of the 35 run codes has a 4-bit prefix length. range_low holds the code's own number and
  // range_length 0 means that no extra bits follow, so a decoded line directly names its run code.
  for (int i = 0; i < 35; ++i) {
    uint32_t len = 0;
    VEK_PASS(state, kFunc, jbfReadBits(bf, 4, &len));
    lines[i].prefix_length = static_cast<uint8_t>(len);
    lines[i].range_low = i;
    lines[i].range_length = 0;
  }
  JhtTable table{};
  table.line_count = 35;
  table.lines = lines;
  int rc = jhtSetCodes(&table, state);
  if (rc != 0) return VEK_REPORT_MSG(state, kFunc, rc, "bad RUNCODE Huffman table");
  // The compiled table hands back these pointers, which is why the result of jhtReadCode can be
  // cast to a JhtLine.
  void* entries[35];
  for (int i = 0; i < 35; ++i)
    entries[i] = &lines[i];
  rc = jhtCompile(&table, entries, state);
  if (rc != 0) return VEK_REPORT_MSG(state, kFunc, rc, "bad RUNCODE Huffman table");
  // The length that run code 32 repeats; it starts at 0, so a leading code 32 yields zeros.
  int32_t previous = 0;
  for (int32_t i = 0; i < n && rc == 0;) {
    void* entry = nullptr;
    rc = jhtReadCode(&table, bf, state, &entry);
    if (rc != 0) break;
    if (entry == nullptr) {
      rc = VEK_REPORT_MSG(state, kFunc, VEK_ERR_COMPRESSION, "bad runcode");
      break;
    }
    const int32_t code = static_cast<const JhtLine*>(entry)->range_low;
    int32_t repeat = 0, value = 0;
    uint32_t r = 0;
    // Codes 0 to 31 are themselves the length of one symbol's code.
    if (code < 32) {
      lengths[i++] = previous = code;
      continue;
    }
    if (code == 32) {
      // Repeats the last length 3 to 6 times: after a length of 5, extra bits of value 2 give five
      // more fives.
      rc = jbfReadBits(bf, 2, &r);
      repeat = 3 + static_cast<int32_t>(r);
      value = previous;
    } else if (code == 33) {
      // Writes 3 to 10 zeros, and a following code 32 then repeats zero rather than the length
      // before the run.
      rc = jbfReadBits(bf, 3, &r);
      repeat = 3 + static_cast<int32_t>(r);
      previous = 0;
    } else {
      // The long zero run: 11 to 138 entries, from 7 extra bits.
      rc = jbfReadBits(bf, 7, &r);
      repeat = 11 + static_cast<int32_t>(r);
      previous = 0;
    }
    if (rc != 0) break;
    // A run must end within the n symbols: with n = 10 and i = 8, a repeat of 3 would reach 11 and
    // is refused before anything is written.
    if (static_cast<int64_t>(i) + repeat > n) {
      rc = VEK_REPORT_MSG(state, kFunc, VEK_ERR_COMPRESSION, "too many runcodes");
      break;
    }
    for (int32_t k = 0; k < repeat; ++k)
      lengths[i++] = value;
  }
  // The loop leaves by break rather than return so that the compiled table is freed on errors too.
  jhtFreeCompiled(&table, state);
  if (rc != 0) return VEK_REPORT(state, kFunc, rc);
  // The rest of the last byte is padding; the instance data starts at the next byte boundary.
  VEK_PASS(state, kFunc, jbfAlign(bf));
  return 0;
}

// Turns a 2-bit table choice into a table. Choice 3 takes the next custom table and advances
// *next, so calls must follow the order of the fields in the header. A 0 in standard marks a
// choice without a standard table and gives null, which the caller reports. With {6, 7, 0, 0},
// choice 1 gives standard table 7.
const JhtTable* standardOrCustom(uint32_t choice, const int* standard, void** custom, int* next) {
  if (choice == 3 || (standard[choice] == 0)) {
    if (standard[choice] == 0 && choice != 3) return nullptr;
    return *static_cast<JhtTable**>(custom[(*next)++]);
  }
  return jhtStandard(standard[choice]);
}

} // namespace

// Gathers the symbols of all referred dictionaries in two passes, first checking types and
// counting, then filling. The position in the list is the symbol ID, so the order of the referred
// segments matters. The entries point into the dictionaries' own records; the caller frees only
// the list.
int jb2CollectInputSymbols(Jb2File* file, Jb2Segment* const* referred, int32_t referred_count,
                           Jb2Symbol*** list, int32_t* count) {
  static const char kFunc[] = "decodeIDHuffTable";
  Vek_State* state = file->state;
  *list = nullptr;
  *count = 0;
  int64_t n = 0;
  for (int32_t i = 0; i < referred_count; ++i) {
    const Jb2Segment* r = referred[i];
    if (r->type == JB2_SEG_SYMBOL_DICT)
      n += r->part.symbol_dict.count;
    else if (r->type != JB2_SEG_TABLES)
      return VEK_REPORT_MSG(state, kFunc, VEK_ERR_COMPRESSION, "bad referenced segment type");
  }
  if (n > INT32_MAX / 2)
    return VEK_REPORT_MSG(state, kFunc, VEK_ERR_COMPRESSION, "too many symbols");
  // At least one slot is requested, so an empty list is still a valid allocation and null means
  // failure.
  auto* out = static_cast<Jb2Symbol**>(state->malloc_fn(sizeof(Jb2Symbol*) * (n > 0 ? n : 1)));
  if (out == nullptr) return VEK_REPORT(state, kFunc, VEK_ERR_NOMEM);
  int64_t k = 0;
  for (int32_t i = 0; i < referred_count; ++i) {
    const Jb2Segment* r = referred[i];
    if (r->type != JB2_SEG_SYMBOL_DICT) continue;
    for (int32_t j = 0; j < r->part.symbol_dict.count; ++j)
      out[k++] = &r->part.symbol_dict.symbols[j];
  }
  *list = out;
  *count = static_cast<int32_t>(n);
  return 0;
}

// Decodes strips of instances until count is reached. The array grows through *instances and
// *capacity, which are valid at every return, so after an error the caller can free whatever was
// decoded so far. Decoders for optional fields may be null when the coding flags leave those
// fields out.
int jb2DecodeInstances(Jb2File* file, Jb2BitFile* bf, const Jb2InstanceCoding* c,
                       const Jb2InstanceDecoders* d, Jb2DataSource* source, MqDecoder* dec,
                       int64_t count, Jb2Instance** instances, int64_t* capacity) {
  static const char kFunc[] = "jb2DecodeInstances";
  Vek_State* state = file->state;
  const int64_t strips = int64_t{1} << c->log2_strips;
  int64_t dt = 0;
  VEK_PASS(state, kFunc, decodeValue(d->dt, &dt, state));
  // The first value is negated, and each strip then adds its own delta. With four rows per strip,
  // an initial 3 gives -12 and a first delta of 5 moves the strip to 8.
  int64_t stript = -(dt * strips);
  int64_t firsts = 0;
  int64_t n = 0;
  while (n < count) {
    // An MQ decoder goes on producing values after its input ends, so without this check a large
    // declared count would keep the loop running on made-up data.
    if (!c->huffman && mqdOverrun(dec))
      return VEK_REPORT_MSG(state, kFunc, VEK_ERR_COMPRESSION, "text region data exhausted");
    VEK_PASS(state, kFunc, decodeValue(d->dt, &dt, state));
    stript += dt * strips;
    int64_t dfs = 0;
    VEK_PASS(state, kFunc, decodeValue(d->fs, &dfs, state));
    // Each strip's start is relative to the start of the strip before it, not to where that strip
    // ended.
    firsts += dfs;
    int64_t curs = firsts;
    // The first instance of a strip sits at firsts and reads no delta. A strip ends with an
    // out-of-band delta, the last one included, so one more delta is read after the final instance
    // and anything but out-of-band there is an error.
    for (bool first = true;; first = false) {
      if (!first) {
        uint8_t oob = 0;
        int32_t ids = 0;
        VEK_PASS(state, kFunc, diDecode(d->ds, &oob, &ids));
        if (oob) break;
        if (n >= count)
          return VEK_REPORT_MSG(state, kFunc, VEK_ERR_COMPRESSION, "too many symbol instances");
        // curs already stands on the last column or row of the previous symbol. A 10 wide symbol
        // at 100 leaves it at 109; a delta of 3 with offset 0 puts the next one at 112, two
        // columns clear.
        curs += int64_t{ids} + c->ds_offset;
      }
      if (!c->huffman && mqdOverrun(dec))
        return VEK_REPORT_MSG(state, kFunc, VEK_ERR_COMPRESSION, "text region data exhausted");
      int64_t curt = 0;
      // With one row per strip there is no offset within the strip to code. Otherwise Huffman
      // regions store it as plain bits and arithmetic ones as a coded integer.
      if (c->log2_strips > 0) {
        if (c->huffman) {
          uint32_t bits = 0;
          VEK_PASS(state, kFunc, jbfReadBits(bf, c->log2_strips, &bits));
          curt = bits;
        } else {
          VEK_PASS(state, kFunc, decodeValue(d->it, &curt, state));
        }
      }
      const int64_t t = stript + curt;
      void* found = nullptr;
      VEK_PASS(state, kFunc, symDecode(d->id, &found));
      auto* symbol = static_cast<Jb2Symbol*>(found);
      if (symbol == nullptr || symbol->bitmap == nullptr)
        return VEK_REPORT_MSG(state, kFunc, VEK_ERR_COMPRESSION, "bad symbol ID");
      int64_t ri = 0;
      if (c->refine) {
        if (c->huffman) {
          uint32_t bit = 0;
          VEK_PASS(state, kFunc, jbfReadBits(bf, 1, &bit));
          ri = bit;
        } else {
          uint8_t oob = 0;
          int32_t v = 0;
          VEK_PASS(state, kFunc, diDecode(d->ri, &oob, &v));
          // The arithmetic form codes this flag as a general integer, so values other than 0 and 1
          // can appear and must be refused.
          if (oob || (v != 0 && v != 1))
            return VEK_REPORT_MSG(state, kFunc, VEK_ERR_COMPRESSION, "bad RI value");
          ri = v;
        }
      }
      if (n >= *capacity) {
        // Growth starts at 64, then doubles up to count: a count of 100 gives 64 and then 100.
        // Since n is below count here, the new capacity always has room for entry n.
        const int64_t grown = *capacity < 64 ? 64 : (*capacity * 2 < count ? *capacity * 2 : count);
        auto* bigger = static_cast<Jb2Instance*>(
            state->realloc_fn(*instances, sizeof(Jb2Instance) * static_cast<uint64_t>(grown)));
        if (bigger == nullptr) return VEK_REPORT(state, kFunc, VEK_ERR_NOMEM);
        // The new tail must be zero, because freeInstances walks the whole capacity after an error
        // and frees every refined pointer that is not null.
        std::memset(bigger + *capacity, 0,
                    sizeof(Jb2Instance) * static_cast<uint64_t>(grown - *capacity));
        *instances = bigger;
        *capacity = grown;
      }
      Jb2Instance& inst = (*instances)[n];
      inst.symbol = symbol;
      inst.refined = nullptr;
      int64_t w = symbol->width, h = symbol->height;
      // A refined instance gets a bitmap of its own, sized by the symbol plus the deltas. A 20 by
      // 30 symbol with rdw -3 and rdh 2 becomes 17 by 32; with rdx 1 the horizontal offset is (-3
      // >> 1) + 1 = -1.
      if (ri) {
        int64_t rdw = 0, rdh = 0, rdx = 0, rdy = 0;
        VEK_PASS(state, kFunc, decodeValue(d->rdw, &rdw, state));
        VEK_PASS(state, kFunc, decodeValue(d->rdh, &rdh, state));
        VEK_PASS(state, kFunc, decodeValue(d->rdx, &rdx, state));
        VEK_PASS(state, kFunc, decodeValue(d->rdy, &rdy, state));
        w = symbol->width + rdw;
        h = symbol->height + rdh;
        // The limits are tested on 64-bit values, before the narrowing to 32 bits and before
        // memory is requested. The order of the tests matters: the row size is computed only for a
        // width already known to be in range.
        if (w <= 0 || h <= 0 || w > 0xFFFFFF || h > 0xFFFFFF ||
            static_cast<uint64_t>(VekImage_wordsPerRow(static_cast<int32_t>(w))) * 4 *
                    static_cast<uint64_t>(h) >
                varnel::limits::kMaxJbig2ImageBytes)
          return VEK_REPORT_MSG(state, kFunc, VEK_ERR_COMPRESSION, "bad refined symbol size");
        const int32_t wpr = VekImage_wordsPerRow(static_cast<int32_t>(w));
        auto* refined =
            static_cast<Jb2RefinedBitmap*>(state->calloc_fn(1, sizeof(Jb2RefinedBitmap)));
        if (refined == nullptr) return VEK_REPORT(state, kFunc, VEK_ERR_NOMEM);
        refined->bitmap =
            static_cast<uint32_t*>(state->calloc_fn(static_cast<uint64_t>(wpr) * h, 4));
        if (refined->bitmap == nullptr) {
          state->free_fn(refined);
          return VEK_REPORT(state, kFunc, VEK_ERR_NOMEM);
        }
        refined->width = static_cast<int32_t>(w);
        refined->height = static_cast<int32_t>(h);
        refined->words_per_row = wpr;
        // The bitmap is attached before its pixels are decoded, so an error further on leaves it
        // to freeInstances instead of leaking it.
        inst.refined = refined;
        // Floor division of the size deltas.
        const int64_t gdx = (rdw >> 1) + rdx, gdy = (rdh >> 1) + rdy;
        int rc = 0;
        // In a Huffman region the refinement is a separate run of rsize bytes of MQ code. The bit
        // reader is suspended so that these bytes can be taken straight from the source, and
        // resumed behind them for the next instance.
        if (c->huffman) {
          int64_t rsize = 0;
          VEK_PASS(state, kFunc, decodeValue(d->rsize, &rsize, state));
          VEK_PASS(state, kFunc, jbfSuspend(bf));
          auto* data = static_cast<uint8_t*>(state->malloc_fn(rsize > 0 ? rsize : 1));
          if (data == nullptr) return VEK_REPORT(state, kFunc, VEK_ERR_NOMEM);
          uint64_t got = 0;
          // A negative size is rejected before the cast to unsigned could turn it into a huge
          // read, and a short read counts as an error.
          if (rsize < 0 || dsRead(source, static_cast<uint64_t>(rsize), data, &got) != 0 ||
              got != static_cast<uint64_t>(rsize)) {
            state->free_fn(data);
            return VEK_REPORT(state, kFunc, VEK_ERR_FILE_LENGTH);
          }
          // Each instance starts a fresh decoder, but the refinement contexts are shared, so the
          // statistics carry over from one refined instance to the next.
          MqDecoder own;
          mqdInit(&own, data, static_cast<uint64_t>(rsize), nullptr, nullptr, state);
          rc = jb2ArithDecodeRefinement(refined->bitmap, refined->width, refined->height, wpr,
                                        symbol->bitmap, symbol->width, symbol->height,
                                        symbol->words_per_row, gdx, gdy, &c->refinement,
                                        c->refinement_contexts, file, &own);
          state->free_fn(data);
          if (rc == 0) rc = jbfResume(bf);
        } else {
          // The arithmetic form has no separate run: the refinement continues in the same MQ
          // stream as the integers around it.
          rc = jb2ArithDecodeRefinement(refined->bitmap, refined->width, refined->height, wpr,
                                        symbol->bitmap, symbol->width, symbol->height,
                                        symbol->words_per_row, gdx, gdy, &c->refinement,
                                        c->refinement_contexts, file, dec);
        }
        if (rc != 0) return VEK_REPORT(state, kFunc, rc);
      }
      // When the reference corner lies on the symbol's far edge along the strip, curs moves across
      // the symbol before placement; for the other corners it moves afterwards. Each instance thus
      // advances it exactly once by its size minus one.
      if (!c->transposed && (c->ref_corner == 2 || c->ref_corner == 3)) curs += w - 1;
      if (c->transposed && (c->ref_corner == 0 || c->ref_corner == 2)) curs += h - 1;
      int64_t x = 0, y = 0;
      // Corners are numbered 0 bottom left, 1 top left, 2 bottom right, 3 top right.
      const bool bottom = c->ref_corner == 0 || c->ref_corner == 2;
      const bool right = c->ref_corner == 2 || c->ref_corner == 3;
      // Converts the corner position to the top left pixel. With curs 50 and width 10, a right
      // corner has moved curs to 59 and x is 59 - 10 + 1 = 50; a bottom corner at t = 40 with
      // height 12 gives y = 29. Transposed regions swap the axes, so strips run down the page.
      if (!c->transposed) {
        x = right ? curs - w + 1 : curs;
        y = bottom ? t - h + 1 : t;
      } else {
        x = right ? t - w + 1 : t;
        y = bottom ? curs - h + 1 : curs;
      }
      if (!c->transposed && (c->ref_corner == 0 || c->ref_corner == 1)) curs += w - 1;
      if (c->transposed && (c->ref_corner == 1 || c->ref_corner == 3)) curs += h - 1;
      inst.x = clampCoordinate(x);
      inst.y = clampCoordinate(y);
      ++n;
    }
  }
  return 0;
}

// Draws the instances in decoding order, which matters where they overlap and the operator depends
// on order. An operator number outside 0 to 4 is treated as 0.
int renderInstances(uint32_t* bits, int32_t width, int32_t height, int32_t words_per_row,
                    const Jb2Instance* instances, int64_t count, int op, Vek_State* state) {
  const int code = VekBlat_combinationOps[op >= 0 && op <= 4 ? op : 0];
  for (int64_t i = 0; i < count; ++i) {
    const Jb2Instance& inst = instances[i];
    if (inst.symbol == nullptr) continue;
    // A refined bitmap, with its own size, takes the place of the dictionary symbol.
    const auto* r = static_cast<const Jb2RefinedBitmap*>(inst.refined);
    const uint32_t* src = r != nullptr ? r->bitmap : inst.symbol->bitmap;
    const int32_t w = r != nullptr ? r->width : inst.symbol->width;
    const int32_t h = r != nullptr ? r->height : inst.symbol->height;
    const int32_t wpr = r != nullptr ? r->words_per_row : inst.symbol->words_per_row;
    if (src == nullptr || w <= 0 || h <= 0) continue;
    // Instances wholly outside the target are skipped, clamped ones among them; the sums are
    // 64-bit so that a large x or y cannot wrap.
    if (static_cast<int64_t>(inst.x) + w <= 0 || inst.x >= width ||
        static_cast<int64_t>(inst.y) + h <= 0 || inst.y >= height)
      continue;
    VekBlat_blitBitsClipOp(bits, words_per_row, 0, 0, width, height, src, wpr, w, h, inst.x, inst.y,
                           code, state);
  }
  return 0;
}

// Frees the refined bitmaps and the array, but not the symbols, which belong to their
// dictionaries. Each of the count entries must be either decoded or zero.
void freeInstances(Jb2Instance* instances, int64_t count, Vek_State* state) {
  if (instances == nullptr) return;
  for (int64_t i = 0; i < count; ++i) {
    auto* r = static_cast<Jb2RefinedBitmap*>(instances[i].refined);
    if (r != nullptr) {
      if (r->bitmap != nullptr) state->free_fn(r->bitmap);
      state->free_fn(r);
    }
  }
  state->free_fn(instances);
}

// Reads the region header, builds the decoders and stores the instances in the segment. Fields are
// consumed strictly in stream order: region information, flags, Huffman flags, refinement
// parameters, instance count, coded data. Once the instance count is being read, errors stay in rc
// so that the shared clean-up at the end runs.
int jb2DecodeSymReg(Jb2File* file, Jb2DataSource* source, Jb2Segment* segment,
                    Jb2Segment** referred) {
  static const char kFunc[] = "jb2DecodeSymReg";
  Vek_State* state = stateOf(file, source);
  Jb2TextRegion& tr = segment->part.text_region;
  // Clearing the record first leaves an empty instance list after a failure, which jb2FreeSymReg
  // can handle.
  std::memset(&tr, 0, sizeof tr);
  VEK_PASS(state, kFunc, jb2DecodeRegSegment(file, source, &segment->region));
  uint16_t flags = 0;
  if (jb2GetU16(source, &flags) != 0) return VEK_REPORT(state, kFunc, VEK_ERR_FILE_LENGTH);
  Jb2InstanceCoding c{};
  // Flags of 0x0012, for example, mean arithmetic coding, refinement on, one row per strip and the
  // top left reference corner.
  c.huffman = flags & 1;
  c.refine = (flags >> 1) & 1;
  c.log2_strips = (flags >> 2) & 3;
  c.ref_corner = (flags >> 4) & 3;
  c.transposed = (flags >> 6) & 1;
  const uint8_t combop = (flags >> 7) & 3;
  const uint8_t defpixel = (flags >> 9) & 1;
  int32_t dsoffset = (flags >> 10) & 0x1F;
  // The offset is a 5-bit two's complement number from -16 to 15: a stored 31 becomes -1.
  if (dsoffset > 15) dsoffset -= 32;
  c.ds_offset = dsoffset;
  c.refinement.gr_template = (flags >> 15) & 1;
  const JhtTable* tables[8] = {};
  if (c.huffman) {
    uint16_t hf = 0;
    if (jb2GetU16(source, &hf) != 0) return VEK_REPORT(state, kFunc, VEK_ERR_FILE_LENGTH);
    const uint32_t fs = hf & 3, ds = (hf >> 2) & 3, dt = (hf >> 4) & 3;
    const uint32_t rd[4] = {(hf >> 6) & 3u, (hf >> 8) & 3u, (hf >> 10) & 3u, (hf >> 12) & 3u};
    const uint32_t rsize = (hf >> 14) & 1;
    if (fs == 2)
      return VEK_REPORT_MSG(state, kFunc, VEK_ERR_COMPRESSION, "bad SBHUFFFS specification");
    static const char* const kRd[4] = {"bad SBHUFFRDW specification", "bad SBHUFFRDH specification",
                                       "bad SBHUFFRDX specification",
                                       "bad SBHUFFRDY specification"};
    for (int i = 0; i < 4; ++i)
      if (rd[i] == 2) return VEK_REPORT_MSG(state, kFunc, VEK_ERR_COMPRESSION, kRd[i]);
    // Counts the fields that ask for a custom table; the referred table segments must supply them.
    // The largest possible count is 8, the size of user.
    int custom = (fs == 3) + (ds == 3) + (dt == 3) + (rsize == 1);
    for (uint32_t v : rd)
      custom += v == 3;
    void* user[8] = {};
    if (findUserTables(user, custom, referred, segment->referred_count, state) != 0)
      return VEK_REPORT_MSG(state, kFunc, VEK_ERR_PARAM,
                            "wrong number of Huffman table segments referenced");
    // One running index serves all fields, so custom tables are handed out in field order: if only
    // fs and rdw are custom, fs gets user[0] and rdw gets user[1].
    int next = 0;
    static const int kFs[4] = {6, 7, 0, 0}, kDs[4] = {8, 9, 10, 0}, kDt[4] = {11, 12, 13, 0};
    static const int kRdT[4] = {14, 15, 0, 0};
    tables[0] = standardOrCustom(fs, kFs, user, &next);
    tables[1] = standardOrCustom(ds, kDs, user, &next);
    tables[2] = standardOrCustom(dt, kDt, user, &next);
    for (int i = 0; i < 4; ++i)
      tables[3 + i] = standardOrCustom(rd[i], kRdT, user, &next);
    tables[7] = rsize ? *static_cast<JhtTable**>(user[next++]) : jhtStandard(1);
    // Just the table for the delta between instances, index 1, must be able to signal out-of-band,
    // since that is what ends a strip; the others must not. Choices that produced no table are
    // caught here as well.
    for (int i = 0; i < 8; ++i)
      if (tables[i] == nullptr || (tables[i]->oob_valid != 0) != (i == 1))
        return VEK_REPORT_MSG(state, kFunc, VEK_ERR_COMPRESSION, "wrong OOB capabilities");
  }
  TextState ts;
  ts.state = state;
  uint64_t header = 0;
  if (c.refine) {
    VEK_PASS(state, kFunc, jb2DecodeRABParams(file, source, &c.refinement, &header));
    c.refinement_contexts =
        static_cast<MqContext*>(state->calloc_fn(jb2GenRefRegNumContexts(&c.refinement), 1));
    if (c.refinement_contexts == nullptr) return VEK_REPORT(state, kFunc, VEK_ERR_NOMEM);
  }
  uint32_t count = 0;
  int rc = jb2GetU32(source, &count) != 0 ? VEK_ERR_FILE_LENGTH : 0;
  // The count is stored as a signed 32-bit number in the region record, so larger values are
  // refused.
  if (rc == 0 && count > INT32_MAX)
    rc = VEK_REPORT_MSG(state, kFunc, VEK_ERR_COMPRESSION, "bad number of symbol instances");
  int32_t nsyms = 0;
  if (rc == 0)
    rc = jb2CollectInputSymbols(file, referred, segment->referred_count, &ts.symbols, &nsyms);
  // The instance array grows as instances are decoded: a declared count costs nothing by itself.
  Jb2Instance* instances = nullptr;
  int64_t capacity = 0;
  if (rc == 0) {
    // The source now stands at the first byte of coded data, as every header field has been read.
    if (c.huffman)
      rc = jbfOpenFromDataSource(source, &ts.bf);
    else
      rc = dsInitMQDecoder(source, &ts.dec);
  }
  if (rc == 0) {
    if (c.huffman) {
      // The code lengths of the symbol IDs precede the instances in the bit stream, so they must
      // be read before any other decoder uses the bit file.
      ts.lengths = static_cast<int32_t*>(state->calloc_fn(nsyms > 0 ? nsyms : 1, sizeof(int32_t)));
      if (ts.lengths == nullptr) rc = VEK_ERR_NOMEM;
      if (rc == 0) rc = readSymbolCodeLengths(state, ts.bf, nsyms, ts.lengths);
      if (rc == 0)
        rc = symDecoderHuffman(reinterpret_cast<void* const*>(ts.symbols), nsyms, ts.bf, ts.lengths,
                               state, &ts.d.id);
    } else {
      rc = symDecoderArith(reinterpret_cast<void* const*>(ts.symbols), nsyms, &ts.dec, state,
                           &ts.d.id);
    }
  }
  if (rc == 0 && !c.huffman) {
    // One block of 512 contexts for each of the ten slots below, all starting at zero; slot 9, for
    // instance, begins at 4608.
    ts.contexts = static_cast<MqContext*>(state->calloc_fn(512 * 10, 1));
    if (ts.contexts == nullptr) rc = VEK_ERR_NOMEM;
  }
  // The first eight slots are in the same order as tables, so one index selects both the table and
  // the decoder.
  DiDecoder** slots[10] = {&ts.d.fs,  &ts.d.ds,  &ts.d.dt,    &ts.d.rdw, &ts.d.rdh,
                           &ts.d.rdx, &ts.d.rdy, &ts.d.rsize, &ts.d.ri,  &ts.d.it};
  for (int i = 0; rc == 0 && i < 10; ++i) {
    // Slots 3 to 8 serve refined instances only. Skipped slots stay null, and jb2DecodeInstances
    // tests the same flags before it uses them.
    const bool refining = i >= 3 && i <= 8;
    if (refining && !c.refine) continue;
    if (i == 7 && !c.huffman) continue; // RSIZE: Huffman only
    if (i >= 8 && c.huffman) continue;  // RI, IT: arithmetic only
    rc = diNewDecoderEither(c.huffman, i < 8 ? tables[i] : nullptr, ts.bf, &ts.dec,
                            ts.contexts != nullptr ? ts.contexts + 512 * i : nullptr, state,
                            slots[i]);
  }
  if (rc == 0)
    rc = jb2DecodeInstances(file, ts.bf, &c, &ts.d, source, &ts.dec, count, &instances, &capacity);
  if (rc == 0) {
    // Finishing the decoder brings the source back into step behind the region's data, so it is
    // part of decoding and may fail. The bit file pointer is cleared so that the clean-up does not
    // close it a second time.
    if (c.huffman) {
      rc = jbfCloseFromDataSource(ts.bf);
      ts.bf = nullptr;
    } else {
      rc = dsFinalVekEncode_MQDecoder(source, &ts.dec);
      if (rc != 0) rc = VEK_REPORT_MSG(state, kFunc, rc, "problem syncing MQ decoder");
    }
  }
  if (ts.bf != nullptr) jbfCloseFromDataSource(ts.bf);
  ts.release();
  if (c.refinement_contexts != nullptr) state->free_fn(c.refinement_contexts);
  if (rc != 0) {
    // The capacity is passed, not the number decoded: the failing instance may already own a
    // bitmap, and unused entries are zero.
    freeInstances(instances, capacity, state);
    return VEK_REPORT(state, kFunc, rc);
  }
  tr.count = static_cast<int32_t>(count);
  tr.instances = instances;
  tr.combination = combop;
  tr.default_pixel = defpixel;
  return 0;
}

// Draws the region into a new image of the region's size, filled with the default pixel first, and
// gives the image to the segment. A segment that already owns an image is left as it is.
int jb2RenderSymReg(Jb2File* file, Jb2Segment* segment) {
  static const char kFunc[] = "jb2RenderSymReg";
  Vek_State* state = file->state;
  if (segment->owns_image) return 0;
  const Jb2TextRegion& tr = segment->part.text_region;
  VekImage* image = nullptr;
  VEK_PASS(
      state, kFunc,
      VekImage_new(state, VEK_TAG_PACKED, segment->region.width, segment->region.height, &image));
  if (tr.default_pixel) VekBlat_setAll(image);
  // An image without rows or columns has no first row to address, so drawing is skipped and the
  // empty image is kept.
  if (image->header.height > 0 && image->header.width > 0)
    renderInstances(VekImage_packedRow(image, 0), image->header.width, image->header.height,
                    image->header.bytes_per_row / 4, tr.instances, tr.count, tr.combination, state);
  segment->image = image;
  segment->owns_image = 1;
  return 0;
}

int jb2RenderSymRegIntoPage(Jb2File* file, Jb2Segment* segment, VekImage* page) {
  static const char kFunc[] = "jb2RenderSymRegIntoPage";
  Vek_State* state = file->state;
  const Jb2RegionInfo& r = segment->region;
  // The region must end within the page: at x 900 and width 200 on a 1000 wide page the edge is
  // 1100, an error. The sums are 64-bit so that they cannot wrap, and the test comes before any
  // image is made.
  if (static_cast<int64_t>(r.x) + r.width > page->header.width ||
      static_cast<int64_t>(r.y) + r.height > page->header.height)
    return VEK_REPORT_MSG(state, kFunc, VEK_ERR_COMPRESSION, "region extends off page");
  VEK_PASS(state, kFunc, jb2RenderSymReg(file, segment));
  // The low three bits of the region flags say how the finished region meets the page; the
  // operator in the text region record applies between instances inside it. Values 5 to 7 fall
  // back to 0.
  const int op = VekBlat_combinationOps[(r.flags & 7) <= 4 ? (r.flags & 7) : 0];
  VEK_PASS(state, kFunc, VekBlat_blitPackedOp(page, segment->image, r.x, r.y, op));
  return 0;
}

// Frees the decoded instances and resets the list, so a repeated call finds nothing to free. The
// rendered image is not touched here.
int jb2FreeSymReg(Jb2Segment* segment, Vek_State* state) {
  Jb2TextRegion& tr = segment->part.text_region;
  freeInstances(tr.instances, tr.count, state);
  tr.instances = nullptr;
  tr.count = 0;
  return 0;
}

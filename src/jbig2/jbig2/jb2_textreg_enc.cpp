// The text region encoder.
#include "jbig2/jbig2/jb2_textreg_enc.h"

#include <algorithm>
#include <cstring>

#include "jbig2/encode/jb2_bitfile.h"
#include "jbig2/encode/jb2_datasink.h"
#include "jbig2/err/vek_state.h"
#include "jbig2/jbig2/jb2_file.h"
#include "jbig2/jbig2/jb2_huffman.h"
#include "jbig2/jbig2/jb2_intcoder.h"
#include "jbig2/jbig2/jb2_segment.h"

// Writes the instances of a text region as one segment, using the MQ coder or Huffman tables. The
// layout is fixed first: decideSREncodingBasic picks axis, corner, S offset and strip size, then
// sorts pointers to the instances. walkValues turns that order into a stream of values, and the
// same walk both gathers the table statistics and drives the final coding, so the two see
// identical values. Symbols find their IDs through their user fields, which are borrowed for the
// length of the call. Tuned tables go out as segments of their own before the region takes its
// number, and the data length is filled in last.
#define VEK_FILE "jbig2/jbig2/jb2_textreg_enc"

namespace {

const char kFunc[] = "jb2EncodeSymRegion";

// Coordinates of an instance under a decision: T across strips, S along them.
struct Coords {
  // size is the extent along S: the symbol's width, or its height when transposed.
  int32_t t, s, size;
};

// The far edge is inclusive, hence the - 1: a symbol at y 10 with height 5 has its bottom-left
// corner at T 14. When transposed, x takes the role of T and y that of S.
Coords coordsOf(const Jb2Instance* in, uint8_t transposed, uint8_t top) {
  const Jb2Symbol* sym = in->symbol;
  if (!transposed) return {top ? in->y : in->y + sym->height - 1, in->x, sym->width};
  return {top ? in->x : in->x + sym->width - 1, in->y, sym->height};
}

// Rough bit cost of a DS value, used only to compare strip sizes in decideStrips. The values
// written are coded with the tables or contexts chosen later, so changing these figures changes
// the choice of strip size but not the validity of the output.
int idsCost(int64_t d) {
  if (d < -4) return 12;
  if (d < 0) return 8;
  if (d <= 3) return 4;
  if (d <= 127) return 8;
  return 12;
}

// Rough bit cost of a strip step. Zero and negative steps fall into the second class with 2 to 4.
int dtCost(int64_t d) {
  if (d == 1) return 1;
  if (d <= 4) return 3;
  if (d <= 8) return 5;
  return 8;
}

// Rough bit cost of the change in first S from one strip to the next.
int dfsCost(int64_t d) { return d >= -32 && d <= 32 ? 8 : 12; }

// Compares the largest number of instances sharing a left edge (c) with the largest number sharing
// a bottom row (r). The region is transposed only when columns line up better, so a tie, and an
// empty region, stay untransposed. The two edges match the corners decideSREncodingBasic then
// sets: top-left when transposed, bottom-left when not.
int decideTransposed(const Jb2Segment* segment, uint8_t* transposed, Vek_State* state) {
  const int32_t w = std::max(segment->region.width, 0), h = std::max(segment->region.height, 0);
  // The extra element keeps the allocation non-empty for a region of zero width or height.
  auto* columns = static_cast<int32_t*>(state->calloc_fn(static_cast<uint64_t>(w) + 1, 4));
  auto* rows = static_cast<int32_t*>(state->calloc_fn(static_cast<uint64_t>(h) + 1, 4));
  if (columns == nullptr || rows == nullptr) {
    state->free_fn(columns);
    state->free_fn(rows);
    return VEK_REPORT(state, "decideTransposed", VEK_ERR_NOMEM);
  }
  int32_t c = 0, r = 0;
  const Jb2TextRegion& tr = segment->part.text_region;
  for (int32_t i = 0; i < tr.count; ++i) {
    const Jb2Instance& in = tr.instances[i];
    // Computed in 64 bits so that a large y plus the height can't overflow before the range test.
    const int64_t bottom = static_cast<int64_t>(in.y) + in.symbol->height - 1;
    // Instances starting outside the region are left out of the tally, which also keeps the index
    // within the array.
    if (in.x >= 0 && in.x < w) c = std::max(c, ++columns[in.x]);
    if (bottom >= 0 && bottom < h) r = std::max(r, ++rows[bottom]);
  }
  state->free_fn(columns);
  state->free_fn(rows);
  *transposed = r < c ? 1 : 0;
  return 0;
}

struct Item {
  int32_t s, t, size;
};

// Chooses ds_offset, log_strips and s0. It needs transposed and ref_corner already set, because
// they determine the T and S of each instance.
int decideStrips(const Jb2Segment* segment, uint8_t keep_order, Jb2TextDecision* d,
                 Vek_State* state) {
  static const char kDecide[] = "decideStrips";
  const Jb2TextRegion& tr = segment->part.text_region;
  const int32_t n = tr.count;
  auto* items = static_cast<Item*>(state->malloc_fn(sizeof(Item) * static_cast<uint64_t>(n + 1)));
  if (items == nullptr) return VEK_REPORT(state, kDecide, VEK_ERR_NOMEM);
  // Starting at 0 keeps m at or below 0, so s0 is at most -1 and the first value walkValues emits,
  // -s0, is at least 1 even when all instances lie far down the region.
  int32_t m = 0;
  for (int32_t i = 0; i < n; ++i) {
    const Coords c = coordsOf(&tr.instances[i], d->transposed, keep_order ? 1 : d->ref_corner);
    items[i] = {c.s, c.t, c.size};
    m = std::min(m, c.t);
  }
  // Bands of 8 rows are the largest strip size, and each smaller size divides a band evenly, so
  // this one sort serves all four candidates priced below.
  if (!keep_order)
    std::stable_sort(items, items + n, [](const Item& a, const Item& b) {
      if ((a.t >> 3) != (b.t >> 3)) return (a.t >> 3) < (b.t >> 3);
      if (a.s != b.s) return a.s < b.s;
      return a.size < b.size;
    });
  // Bucket i counts a gap of i - 17, so the 32 buckets cover gaps -17 to 14 and yield offsets -16
  // to 15, the range of the signed 5-bit field in the region flags.
  int32_t histogram[32] = {0};
  bool any_gap = false;
  for (int32_t i = 1; i < n; ++i) {
    // Neighbours in different bands are never coded as a DS, so their gap says nothing about the
    // offset.
    if ((items[i].t >> 3) != (items[i - 1].t >> 3)) continue;
    const int64_t gap = static_cast<int64_t>(items[i].s) - items[i - 1].s - items[i - 1].size;
    if (gap >= -17 && gap <= 14) {
      ++histogram[gap + 17];
      any_gap = true;
    }
  }
  d->ds_offset = -16;
  if (any_gap) {
    int best = 0;
    for (int g = 1; g < 32; ++g)
      if (histogram[g] > histogram[best]) best = g;
    // walkValues expects the next S at ds_offset + s + size - 1, so the offset is the commonest
    // gap plus 1. For example, S 10 with size 8 followed by S 20 is a gap of 2, bucket 19 and
    // offset 3; the expected S is 3 + 10 + 8 - 1 = 20 and DS becomes 0. On a tie the smaller gap
    // wins.
    d->ds_offset = best - 17 + 1;
  }
  // In the caller's order strips are one row high, so no CURT values are needed and each change of
  // T opens a new strip.
  if (keep_order) {
    d->log_strips = 0;
    d->s0 = m - 1;
    state->free_fn(items);
    return 0;
  }
  int64_t cost[4] = {0, 0, 0, 0};
  // Prices the whole region once for each strip size 1, 2, 4 and 8. Items within a band are in S
  // order, so each strip of the band also meets its items in S order and a single pass over the
  // band is enough.
  for (int lk = 0; lk < 4; ++lk) {
    const int k = 1 << lk;
    int64_t prev_strip = m >> lk, prev_first = 0;
    int32_t i = 0;
    while (i < n) {
      const int32_t band = items[i].t >> 3;
      bool used[8] = {false};
      int64_t first_s[8] = {0}, right[8] = {0};
      for (; i < n && (items[i].t >> 3) == band; ++i) {
        // Index of the strip inside its band. T -3 lies in band -1, 5 rows below its top at -8;
        // with strips of 2 rows that is sub 2, and the strip number -1 * 4 + 2 = -2 equals -3 >>
        // 1.
        const int sub =
            static_cast<int>((static_cast<int64_t>(items[i].t) - 8 * int64_t{band}) >> lk);
        if (!used[sub]) {
          used[sub] = true;
          first_s[sub] = items[i].s;
        } else {
          cost[lk] += idsCost(items[i].s - d->ds_offset - right[sub]);
        }
        right[sub] = static_cast<int64_t>(items[i].s) + items[i].size - 1;
        // Each instance carries its row within the strip, which takes lk bits.
        cost[lk] += lk;
      }
      // Strips are charged from top to bottom, as they will be written, since the DT and first S
      // costs depend on the strip before. The 2 is a flat charge per strip.
      for (int sub = 0; sub < 8 / k; ++sub) {
        if (!used[sub]) continue;
        const int64_t strip = int64_t{band} * (8 / k) + sub;
        cost[lk] += dtCost(strip - prev_strip) + 2 + dfsCost(first_s[sub] - prev_first);
        prev_strip = strip;
        prev_first = first_s[sub];
      }
    }
  }
  // The strict comparison keeps the smaller strip size on a tie.
  int best = 0;
  for (int lk = 1; lk < 4; ++lk)
    if (cost[lk] < cost[best]) best = lk;
  d->log_strips = best;
  // One strip above the topmost possible one, so the first strip's DT is at least 1.
  d->s0 = (m >> best) - 1;
  state->free_fn(items);
  return 0;
}

// Builds the coding order as an array of pointers into the region's own instances, which are
// neither copied nor moved. The caller frees the array alone.
int sortInstances(const Jb2Segment* segment, uint8_t keep_order, const Jb2TextDecision* d,
                  Vek_State* state, Jb2Instance*** out) {
  const Jb2TextRegion& tr = segment->part.text_region;
  auto** order = static_cast<Jb2Instance**>(
      state->malloc_fn(sizeof(Jb2Instance*) * static_cast<uint64_t>(tr.count + 1)));
  if (order == nullptr) return VEK_REPORT(state, "sortInstances", VEK_ERR_NOMEM);
  for (int32_t i = 0; i < tr.count; ++i)
    order[i] = &tr.instances[i];
  if (!keep_order) {
    const uint8_t transposed = d->transposed, top = d->ref_corner;
    const int32_t lk = d->log_strips;
    // Here the strips have their final size, unlike the bands used in decideStrips. The sort is
    // stable, so instances with equal strip and S keep the caller's order and the output is
    // repeatable.
    std::stable_sort(order, order + tr.count, [&](const Jb2Instance* a, const Jb2Instance* b) {
      const Coords ca = coordsOf(a, transposed, top), cb = coordsOf(b, transposed, top);
      if ((ca.t >> lk) != (cb.t >> lk)) return (ca.t >> lk) < (cb.t >> lk);
      return ca.s < cb.s;
    });
  }
  *out = order;
  return 0;
}

} // namespace

// The steps depend on each other: the strip decision needs the axis and corner, and the sort needs
// the strip size. keep_order takes precedence over never_transpose and fixes the top-left corner.
// *order stays NULL unless the sort succeeds.
int decideSREncodingBasic(const Jb2EncodeParams* params, const Jb2Segment* segment,
                          uint8_t keep_order, Jb2TextDecision* d, Jb2Instance*** order,
                          Vek_State* state) {
  static const char kDecide[] = "decideSREncoding";
  *order = nullptr;
  std::memset(d, 0, sizeof *d);
  if (keep_order) {
    if (params->refuse_caller_order) return VEK_REPORT(state, kDecide, VEK_ERR_PARAM);
    d->transposed = 0;
    d->ref_corner = 1;
  } else if (params->never_transpose) {
    d->transposed = 0;
    d->ref_corner = 0;
  } else {
    VEK_PASS(state, kDecide, decideTransposed(segment, &d->transposed, state));
    d->ref_corner = d->transposed ? 1 : 0;
  }
  VEK_PASS(state, kDecide, decideStrips(segment, keep_order, d, state));
  VEK_PASS(state, kDecide, sortInstances(segment, keep_order, d, state, order));
  return 0;
}

namespace {

// One symbol's ID and use count, reached through the symbol's borrowed user value.
struct IdRecord {
  int32_t uses;
  int32_t id;
};

// Gives each symbol of the referred dictionaries an ID by parking a record's address in its user
// field. The destructor puts the old values back, so the object must live as long as IDs are
// looked up, and the symbols must outlive it.
struct Numbering {
  Vek_State* state;
  Jb2Symbol** symbols = nullptr; // every referred symbol, by ID
  uint64_t* saved = nullptr;     // their user values
  IdRecord* records = nullptr;
  int32_t n = 0;
  explicit Numbering(Vek_State* s) : state(s) {}
  int init(const Jb2Segment* segment, Jb2Segment* const* referred) {
    // Summed in 64 bits and bounded before the allocations, so every ID fits an int32_t.
    int64_t total = 0;
    for (int32_t i = 0; i < segment->referred_count; ++i)
      if (referred[i] != nullptr && referred[i]->type == JB2_SEG_SYMBOL_DICT)
        total += referred[i]->part.symbol_dict.count;
    if (total > INT32_MAX / 2) return VEK_ERR_PARAM;
    const uint64_t count = static_cast<uint64_t>(total) + 1;
    symbols = static_cast<Jb2Symbol**>(state->malloc_fn(sizeof(Jb2Symbol*) * count));
    saved = static_cast<uint64_t*>(state->malloc_fn(sizeof(uint64_t) * count));
    records = static_cast<IdRecord*>(state->calloc_fn(count, sizeof(IdRecord)));
    if (symbols == nullptr || saved == nullptr || records == nullptr) return VEK_ERR_NOMEM;
    for (int32_t i = 0; i < segment->referred_count; ++i) {
      if (referred[i] == nullptr || referred[i]->type != JB2_SEG_SYMBOL_DICT) continue;
      const Jb2SymbolDict& sd = referred[i]->part.symbol_dict;
      for (int32_t k = 0; k < sd.count; ++k) {
        Jb2Symbol* s = &sd.symbols[k];
        symbols[n] = s;
        saved[n] = s->user;
        records[n] = {0, n};
        // n advances only once a symbol's old value is saved, so the destructor restores exactly
        // the fields that were replaced, and none if an allocation failed.
        s->user = reinterpret_cast<uint64_t>(&records[n]);
        ++n;
      }
    }
    return 0;
  }
  // The record of an instance's symbol, or NULL when it is not a referred symbol.
  IdRecord* of(const Jb2Symbol* s) const {
    // Only a user value that addresses one of this call's records is followed.
    const uint64_t first = reinterpret_cast<uintptr_t>(records);
    if (s->user < first || s->user >= first + sizeof(IdRecord) * static_cast<uint64_t>(n) ||
        (s->user - first) % sizeof(IdRecord) != 0)
      return nullptr;
    IdRecord* r = records + (s->user - first) / sizeof(IdRecord);
    // A symbol outside the dictionaries may hold a user value that happens to match a record's
    // address, so the record must also lead back to this very symbol.
    return symbols[r->id] == s ? r : nullptr;
  }
  ~Numbering() {
    // Reverse order matters when a dictionary is referred to twice: the second entry saved the
    // address of the first record, and only undoing it first lets the original value be written
    // last.
    for (int32_t i = n - 1; i >= 0; --i)
      symbols[i]->user = saved[i];
    state->free_fn(symbols);
    state->free_fn(saved);
    state->free_fn(records);
  }
};

// The tables in use for one region. Standard tables are shared and must not be freed here; a
// custom flag marks a table this object owns, and state must be set before any flag is.
struct TrTables {
  const JhtTable* fs = nullptr;
  const JhtTable* ds = nullptr;
  const JhtTable* dt = nullptr;
  uint8_t fs_custom = 0, ds_custom = 0, dt_custom = 0;
  Vek_State* state = nullptr;
  ~TrTables() {
    if (fs_custom) jhtFreeTable(const_cast<JhtTable*>(fs), state);
    if (ds_custom) jhtFreeTable(const_cast<JhtTable*>(ds), state);
    if (dt_custom) jhtFreeTable(const_cast<JhtTable*>(dt), state);
  }
};

// Walks the instances as the coder does, handing each value to the visitor:
// field 0 DT, 1 FS, 2 DS (OOB flag for the end of a strip), 3 CURT (strips above one row),
// 4 the instance whose symbol ID follows.
enum { kDT, kFS, kDS, kCurT, kID };
template <typename Visit>
int walkValues(Jb2Instance* const* order, int32_t n, const Jb2TextDecision& d, Visit visit) {
  const int32_t lk = d.log_strips;
  // The initial strip position goes out negated, before any instance, and is emitted even for an
  // empty region. For s0 -1, strips of one row, offset 3, and two instances at T 5 with S 10 (size
  // 8) and S 20, the visits are DT 1, DT 6, FS 10, ID, DS 0, ID, DS end of strip.
  int rc = visit(kDT, -d.s0, 0, nullptr);
  if (rc != 0) return rc;
  int64_t strip_t = int64_t{d.s0} << lk;
  int64_t first_s = 0, next_s = 0;
  for (int32_t i = 0; i < n; ++i) {
    const Coords c = coordsOf(order[i], d.transposed, d.ref_corner);
    // The first instance opens a strip whatever its T, because the initial position is only a
    // reference point.
    if (i > 0 && (c.t >> lk) == (strip_t >> lk)) {
      rc = visit(kDS, static_cast<int32_t>(c.s - next_s), 0, nullptr);
    } else {
      if (i > 0) rc = visit(kDS, 0, 1, nullptr);
      // Strips are floor(T / SBSTRIPS), also for T above or left of the region.
      if (rc == 0) rc = visit(kDT, static_cast<int32_t>((c.t >> lk) - (strip_t >> lk)), 0, nullptr);
      if (rc == 0) rc = visit(kFS, static_cast<int32_t>(c.s - first_s), 0, nullptr);
      // FS is relative to the first instance of the previous strip, not to its last one.
      first_s = c.s;
      strip_t = int64_t{c.t >> lk} << lk;
    }
    // The value lies between 0 and 2^lk - 1, also for negative T: with lk 2, T -3 is in strip -1,
    // which starts at -4, giving 1.
    if (rc == 0 && lk > 0) rc = visit(kCurT, static_cast<int32_t>(c.t - strip_t), 0, nullptr);
    if (rc == 0) rc = visit(kID, 0, 0, order[i]);
    if (rc != 0) return rc;
    next_s = int64_t{d.ds_offset} + c.s + c.size - 1;
  }
  if (n > 0) return visit(kDS, 0, 1, nullptr);
  return 0;
}

// Selects the tables for DT, DS and FS by walking the values once to look for low DT values and,
// unless the default tables are forced, again to count them.
int decideTables(const Jb2EncodeParams* params, Jb2Instance* const* order, int32_t n,
                 const Jb2TextDecision& d, TrTables* out, Vek_State* state) {
  static const char kDecide[] = "decideTables";
  // Sorted strips always step by at least 1, so a DT below 1 arises only in the caller's order,
  // when T goes back up the region.
  bool low_dt = false;
  walkValues(order, n, d, [&](int field, int32_t v, uint8_t, const Jb2Instance*) {
    if (field == kDT && v < 1) low_dt = true;
    return 0;
  });
  if (params->tr_default_tables) {
    if (low_dt)
      return VEK_REPORT_MSG(state, kDecide, VEK_ERR_PARAM, "strip delta T below the default table");
    out->dt = jhtStandard(11);
    out->ds = jhtStandard(8);
    out->fs = jhtStandard(6);
    return 0;
  }
  JhtFieldChoice dt, ds, fs;
  const JhtTable* const dt_std[3] = {jhtStandard(11), jhtStandard(12), jhtStandard(13)};
  const JhtTable* const dt_ext[1] = {jhtStandard(16)};
  const JhtTable* const ds_c[3] = {jhtStandard(8), jhtStandard(9), jhtStandard(10)};
  const JhtTable* const fs_c[2] = {jhtStandard(6), jhtStandard(7)};
  // With a low DT the extension table is the only candidate, which is why index 0 is used for it
  // below.
  VEK_PASS(state, kDecide, low_dt ? dt.init(state, dt_ext, 1) : dt.init(state, dt_std, 3));
  VEK_PASS(state, kDecide, ds.init(state, ds_c, 3));
  VEK_PASS(state, kDecide, fs.init(state, fs_c, 2));
  VEK_PASS(state, kDecide,
           walkValues(order, n, d, [&](int field, int32_t v, uint8_t oob, const Jb2Instance*) {
             switch (field) {
             case kDT:
               return dt.add(v, 0);
             case kFS:
               return fs.add(v, 0);
             case kDS:
               return ds.add(v, oob);
             default:
               return 0;
             }
           }));
  out->state = state;
  if (low_dt) {
    // The extension table is no standard table: it is always written, tuned to the values.
    int64_t bits = 0, tuned_bits = 0;
    // The two totals are not compared, since there is no other candidate for DT; the same lengths
    // array is passed on to the tuning.
    VEK_PASS(state, kDecide,
             jhtCountBits(dt.tables[0], dt.counts[0], dt.lengths[0], &bits, &tuned_bits, state));
    JhtTable* t = nullptr;
    VEK_PASS(state, kDecide, jhtTuneStandardTable(dt.tables[0], dt.lengths[0], state, &t));
    out->dt = t;
    out->dt_custom = 1;
  } else {
    VEK_PASS(state, kDecide, dt.decide(params->tr_tuned_tables, &out->dt_custom, &out->dt));
  }
  VEK_PASS(state, kDecide, ds.decide(params->tr_tuned_tables, &out->ds_custom, &out->ds));
  VEK_PASS(state, kDecide, fs.decide(params->tr_tuned_tables, &out->fs_custom, &out->fs));
  return 0;
}

// Two-bit selector for the region's Huffman flags: the position among the standard tables for that
// field, or 3 for a table supplied in a tables segment.
int tableIndex(const JhtTable* t, uint8_t custom, int first, int count) {
  if (custom) return 3;
  for (int i = 0; i < count; ++i)
    if (t == jhtStandard(first + i)) return i;
  return 3;
}

// The symbol ID Huffman table: code lengths from the use counts, written as run codes.
int writeIDHuffTable(Jb2BitFile* bf, const Numbering& ids, SymEncoder** out, Vek_State* state) {
  static const char kWrite[] = "writeIDHuffTable";
  const int32_t n = ids.n;
  auto* counts = static_cast<int32_t*>(state->calloc_fn(static_cast<uint64_t>(n) + 1, 4));
  auto* lengths = static_cast<int32_t*>(state->calloc_fn(static_cast<uint64_t>(n) + 1, 4));
  // Runs: (run code, extra value); at most one per length.
  auto* runs = static_cast<int32_t*>(state->calloc_fn(2 * (static_cast<uint64_t>(n) + 1), 4));
  int rc = counts && lengths && runs ? 0 : VEK_ERR_NOMEM;
  for (int32_t i = 0; rc == 0 && i < n; ++i)
    counts[i] = ids.records[i].uses;
  // A length serves as its own run code and 32 to 34 mean repeats, so the limit must stay below
  // 32.
  if (rc == 0) rc = jhtGetCodeLengths(counts, lengths, n, JHT_MAX_PREFIX, state);
  if (rc == 0) rc = symEncoderHuffman(n, bf, lengths, state, out);
  int32_t run_count = 0;
  for (int32_t i = 0; rc == 0 && i < n;) {
    int32_t j = i;
    while (j < n && lengths[j] == lengths[i])
      ++j;
    int32_t len = j - i;
    auto put = [&](int32_t code, int32_t value) {
      runs[2 * run_count] = code;
      runs[2 * run_count + 1] = value;
      ++run_count;
    };
    // Code 32 repeats the previous length 3 to 6 times, so the length itself is written once
    // first. Ten symbols of length 5 become 5, then 32 with value 3 (six more), then 32 with value
    // 0 (three more).
    if (lengths[i] != 0) {
      put(lengths[i], 0);
      --len;
      while (len >= 6) {
        put(32, 3);
        len -= 6;
      }
      if (len >= 3)
        put(32, len - 3);
      else
        for (int32_t k = 0; k < len; ++k)
          put(lengths[i], 0);
    } else {
      // Code 33 stands for 3 to 10 zero lengths and code 34 for 11 to 138. A run of 150 unused
      // symbols becomes 34 with value 127 (138 of them) and 34 with value 1 (the other 12).
      while (len > 137) {
        put(34, 127);
        len -= 138;
      }
      if (len >= 11)
        put(34, len - 11);
      else if (len >= 3)
        put(33, len - 3);
      else
        for (int32_t k = 0; k < len; ++k)
          put(0, 0);
    }
    i = j;
  }
  int32_t run_counts[35] = {0}, run_lengths[35] = {0};
  for (int32_t r = 0; r < run_count; ++r)
    ++run_counts[runs[2 * r]];
  // Run-code lengths are written in 4 bits: the code is limited to 15 bits.
  if (rc == 0) rc = jhtGetCodeLengths(run_counts, run_lengths, 35, 15, state);
  JhtLine lines[35];
  JhtTable table{};
  if (rc == 0) {
    for (int i = 0; i < 35; ++i)
      lines[i] = {0, i, static_cast<uint8_t>(run_lengths[i]), 0};
    table.lines = lines;
    table.line_count = 35;
    rc = jhtSetCodes(&table, state);
  }
  // All 35 lengths are written, including those of unused run codes, since a reader rebuilds the
  // run code from them before it can read any run.
  for (int i = 0; rc == 0 && i < 35; ++i)
    rc = jbfWriteBits(bf, static_cast<uint32_t>(run_lengths[i]), 4);
  // Extra bits after each run code: 2 for code 32, 3 for 33 and 7 for 34, matching the value
  // ranges 0 to 3, 0 to 7 and 0 to 127.
  static const int kExtra[35] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};
  for (int32_t r = 0; rc == 0 && r < run_count; ++r) {
    const JhtLine& l = lines[runs[2 * r]];
    rc = jbfWriteBits(bf, l.code, l.prefix_length);
    if (rc == 0 && kExtra[runs[2 * r]])
      rc = jbfWriteBits(bf, static_cast<uint32_t>(runs[2 * r + 1]), kExtra[runs[2 * r]]);
  }
  // The strip data that follows starts on a byte boundary.
  if (rc == 0) rc = jbfAlign(bf);
  state->free_fn(counts);
  state->free_fn(lengths);
  state->free_fn(runs);
  if (rc != 0) {
    symFreeEncoder(*out);
    *out = nullptr;
    return VEK_REPORT(state, kWrite, rc);
  }
  return 0;
}

// Holds what one encoding run must release, so every early return cleans up. The contexts live
// here because the integer encoders are created on them. order is the pointer array only; the
// instances belong to the segment.
struct RegionRun {
  Vek_State* state;
  Jb2Instance** order = nullptr;
  EiEncoder *dt = nullptr, *ds = nullptr, *fs = nullptr, *it = nullptr;
  SymEncoder* id = nullptr;
  Jb2BitFile* bf = nullptr;
  MqContext ctx_dt[512], ctx_ds[512], ctx_fs[512], ctx_it[512];
  explicit RegionRun(Vek_State* s) : state(s) {}
  ~RegionRun() {
    eiFreeEncoder(dt);
    eiFreeEncoder(ds);
    eiFreeEncoder(fs);
    eiFreeEncoder(it);
    symFreeEncoder(id);
    if (bf != nullptr) jbfCloseFromDataSink(bf);
    state->free_fn(order);
  }
};

} // namespace

int jb2EncodeSymRegion(Jb2File* file, Jb2Segment* segment, Jb2Segment* const* referred,
                       Jb2InstancesCallback callback, void* user, uint8_t keep_order) {
  Vek_State* state = file->state;
  Jb2DataSink* sink = file->data_sink;
  const Jb2EncodeParams* params = &file->params;
  const bool mq = params->tr_mq != 0;
  const Jb2TextRegion& tr = segment->part.text_region;
  if (tr.count < 0 || (tr.count > 0 && tr.instances == nullptr))
    return VEK_REPORT(state, kFunc, VEK_ERR_PARAM);
  for (int32_t i = 0; i < tr.count; ++i)
    if (tr.instances[i].symbol == nullptr) return VEK_REPORT(state, kFunc, VEK_ERR_PARAM);
  RegionRun run(state);
  Numbering ids(state);
  {
    // This must come before tuned tables are added to the segment's referred list below, because
    // it indexes referred by segment->referred_count.
    const int rc = ids.init(segment, referred);
    if (rc != 0) return VEK_REPORT(state, kFunc, rc);
  }
  for (int32_t i = 0; i < tr.count; ++i) {
    IdRecord* r = ids.of(tr.instances[i].symbol);
    if (r == nullptr)
      return VEK_REPORT_MSG(state, kFunc, VEK_ERR_PARAM, "instance of a symbol not referred to");
    // The use counts feed the code lengths in writeIDHuffTable.
    ++r->uses;
  }
  Jb2TextDecision d{};
  VEK_PASS(state, kFunc, decideSREncodingBasic(params, segment, keep_order, &d, &run.order, state));
  TrTables tables;
  tables.state = state;
  if (!mq) VEK_PASS(state, kFunc, decideTables(params, run.order, tr.count, d, &tables, state));
  // The callback sees the final coding order before anything is written, and a non-zero result
  // stops the encoding. It must leave the symbols' user fields alone, as they hold the borrowed ID
  // records, and the instances' positions too, as the decisions and tables already rest on them.
  if (callback != nullptr) {
    const int rc = callback(run.order, tr.count, user);
    if (rc != 0) return VEK_REPORT(state, kFunc, rc);
  }
  if (!mq) {
    const JhtTable* custom[3] = {tables.fs_custom ? tables.fs : nullptr,
                                 tables.ds_custom ? tables.ds : nullptr,
                                 tables.dt_custom ? tables.dt : nullptr};
    // A reader hands out referred tables in the order FS, DS, DT, so they must be written and
    // referenced in that order.
    for (const JhtTable* t : custom) {
      if (t == nullptr) continue;
      Jb2Segment table_segment{};
      table_segment.page = segment->page;
      VEK_PASS(state, kFunc, jb2EncodeHuffTable(file, &table_segment, t));
      Jb2Segment* ref = &table_segment;
      VEK_PASS(state, kFunc, jb2AddReferencedSegments(file, segment, &ref, 1));
    }
  }
  // The number is taken after the tables segments have theirs, since a segment may refer only to
  // lower numbers; the header can then list them.
  segment->number = jb2NextSegmentNumber(file);
  segment->retain = 0;
  segment->deferred_non_retain = 0;
  VEK_PASS(state, kFunc, jb2EncodeSegmentHeader(file, segment));
  // Counting starts here so that data_length covers the region's data from the region information
  // field onwards.
  dsResetCount(sink);
  VEK_PASS(state, kFunc, jb2EncodeRegSegment(file, sink, &segment->region));
  // ds_offset is stored as 5-bit two's complement, so -3 becomes 29. Huffman coding with
  // log_strips 2, bottom-left corner and offset 3 gives 1 + 8 + 3072 = 0x0C09. The bits left at 0
  // mean no refinement, OR combination and a white default pixel.
  const uint16_t flags = static_cast<uint16_t>((mq ? 0 : 1) | (d.log_strips << 2) |
                                               (d.ref_corner << 4) | (d.transposed << 6) |
                                               ((static_cast<uint32_t>(d.ds_offset) & 31) << 10));
  if (jb2PutU16(sink, flags) != 0) return VEK_REPORT(state, kFunc, VEK_ERR_WRITE);
  if (!mq) {
    // The default tables all give selector 0. A custom FS table with standard tables 9 and 12
    // gives 3 + (1 << 2) + (1 << 4) = 23.
    const uint16_t huff =
        static_cast<uint16_t>(tableIndex(tables.fs, tables.fs_custom, 6, 2) |
                              (tableIndex(tables.ds, tables.ds_custom, 8, 3) << 2) |
                              (tableIndex(tables.dt, tables.dt_custom, 11, 3) << 4));
    if (jb2PutU16(sink, huff) != 0) return VEK_REPORT(state, kFunc, VEK_ERR_WRITE);
  }
  if (jb2PutU32(sink, static_cast<uint32_t>(tr.count)) != 0)
    return VEK_REPORT(state, kFunc, VEK_ERR_WRITE);
  MqEncoder enc{};
  if (mq) {
    VEK_PASS(state, kFunc, dsInitMQEncoder(sink, &enc));
    VEK_PASS(state, kFunc,
             eiNewEncoderEither(0, nullptr, nullptr, &enc, run.ctx_it, state, &run.it));
  } else {
    VEK_PASS(state, kFunc, jbfOpenFromDataSink(sink, &run.bf));
  }
  const uint8_t huff = mq ? 0 : 1;
  VEK_PASS(state, kFunc,
           eiNewEncoderEither(huff, tables.dt, run.bf, &enc, run.ctx_dt, state, &run.dt));
  VEK_PASS(state, kFunc,
           eiNewEncoderEither(huff, tables.ds, run.bf, &enc, run.ctx_ds, state, &run.ds));
  VEK_PASS(state, kFunc,
           eiNewEncoderEither(huff, tables.fs, run.bf, &enc, run.ctx_fs, state, &run.fs));
  if (mq)
    VEK_PASS(state, kFunc, symEncoderArith(ids.n, &enc, state, &run.id));
  else
    VEK_PASS(state, kFunc, writeIDHuffTable(run.bf, ids, &run.id, state));
  const int32_t lk = d.log_strips;
  VEK_PASS(state, kFunc,
           walkValues(run.order, tr.count, d,
                      [&](int field, int32_t v, uint8_t oob, const Jb2Instance* in) {
                        switch (field) {
                        case kDT:
                          return eiEncode(run.dt, v, 0);
                        case kFS:
                          return eiEncode(run.fs, v, 0);
                        case kDS:
                          return eiEncode(run.ds, v, oob);
                        case kCurT:
                          // Only arithmetic coding has an integer coder for CURT; in Huffman mode
                          // the value is written as lk plain bits.
                          return mq ? eiEncode(run.it, v, 0)
                                    : jbfWriteBits(run.bf, static_cast<uint32_t>(v), lk);
                        default:
                          return symEncode(run.id, ids.of(in->symbol)->id);
                        }
                      }));
  if (mq) {
    VEK_PASS(state, kFunc, dsFinalVekEncode_MQEncoder(sink, &enc));
  } else {
    Jb2BitFile* bf = run.bf;
    // Cleared before closing so that the destructor doesn't close the bit file a second time, even
    // if this close fails.
    run.bf = nullptr;
    VEK_PASS(state, kFunc, jbfCloseFromDataSink(bf));
  }
  // Read only once the coder is finished, so that its last bytes are counted.
  segment->data_length = static_cast<uint32_t>(dsGetCount(sink));
  VEK_PASS(state, kFunc, jb2EncodeSegmentHeaderDataLength(file, segment));
  return 0;
}

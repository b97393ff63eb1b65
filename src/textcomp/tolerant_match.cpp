/*
 * Matches the connected components of a scanned page against the context's symbol classes,
 * accepting small differences of outline, and queues an instance of the found or new class for the
 * symbol stream. TC_CompressTolerant prepares the context and starts the scan, which hands
 * components to TC_MatchTolerant. There the row runs yield column runs and scalar features,
 * TC_MatchShape searches the size hash, and TC_AddInstance counts the hit or builds a class with
 * outlines. Rows and columns go through the same outline code, which relies on runs ordered by
 * line, then by decreasing end, with tags alternating between 2 and 4. Runs, outline records and
 * the work budget live in the context.
 */
#include "textcomp/tolerant_match.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "textcomp/components.h"
#include "textcomp/symbol_stream.h"
#include "textcomp/tc_compress.h"
#include "textcomp/tc_errors.h"

namespace {

constexpr int32_t kSentinel = -32752;
// Shapes whose smaller side is below this many pixels count as bars for the tolerant flag.
constexpr int32_t kTcThinBar = 4;

// Envelope flags.
constexpr uint16_t kKindMask = 3;
// How walk treats a place: covered may lack a run, own expects one run but accepts several that
// together span the bounds, partly needs at least one run, and gap needs a run that bridges an
// opening without consuming it.
constexpr uint16_t kKindCovered = 0, kKindOwn = 1, kKindPartly = 2, kKindGap = 3;
// Set for odd lines, which correspond to tag 4; even lines correspond to tag 2.
constexpr uint16_t kParityBit = 4;
// Mark the records where walk measures how far the left and right edges wander from line to line.
constexpr uint16_t kTrackStart = 0x8, kTrackEnd = 0x10;
// Two bits hold a length of 1 or 2 pixels, and 0 means none was noted. Lengths of 3 or more set
// the long bit instead.
constexpr int kLastLenShift = 5;  // bits 5-6: length of the last reference run of a split
constexpr int kFirstLenShift = 7; // bits 7-8: length of the first reference run
constexpr uint16_t kLastLong = 0x200, kFirstLong = 0x400;

// The vertical runs collected for one column. open is the row where the current run began, or -1
// before the first one, and last is the newest row added to it; rows count from the bottom.
struct ColumnWork {
  TcRun* head;
  TcRun* tail;
  int32_t open;
  int32_t last;
};

// Centre coordinates step by 2 per pixel, so a run from -4 to 4 has 8 / 2 + 1 = 5 pixels.
int32_t pixels_of(const TcRun* r) { return (r->end - r->start) / 2 + 1; }
// Limits one line's edge step to two pixels, so that a single long serif or bar does not dominate
// the skew sum.
int32_t clamp4(int32_t v) { return v < -4 ? -4 : v > 4 ? 4 : v; }

// The next pointer is not set here: the caller must link the run before anything walks the list.
TcRun* new_run(IPWState* state, TC_Context* ctx, int32_t start, int32_t end, uint64_t tag,
               int32_t line) {
  auto* r = static_cast<TcRun*>(tc_pool_get(state, ctx, &ctx->run_pool));
  if (!r) return nullptr;
  r->start = static_cast<int16_t>(start);
  r->end = static_cast<int16_t>(end);
  r->tag = tag;
  r->row = line;
  return r;
}

// A zero-length run under each run of line 0, tagged 4, in front of `list` (which stays shared).
int shifted_prefix(IPWState* state, TC_Context* ctx, TcRun* list, TcRun** out) {
  TcRun* head = nullptr;
  TcRun** tail = &head;
  for (TcRun* r = list; r && r->row == 0; r = r->next) {
    const int32_t mid = (r->start + r->end) / 2;
    TcRun* z = new_run(state, ctx, mid, mid, 4, -1);
    if (!z) {
      *tail = nullptr;
      // The list is terminated first because the last run's next pointer is still unset; the
      // shared list has not been attached yet, so it is not released.
      tc_runs_release(ctx, head);
      return tc_code::kNoMemory;
    }
    *tail = z;
    tail = &z->next;
  }
  *tail = list;
  *out = head ? head : list;
  return 0;
}

// Stops at the shared list, which has its own owner. If no prefix was made, shifted equals list
// and nothing is released.
void release_prefix(TC_Context* ctx, TcRun* shifted, const TcRun* list) {
  for (TcRun* r = shifted; r && r != list;) {
    TcRun* next = r->next;
    tc_pool_put(&ctx->run_pool, r);
    r = next;
  }
}

// Keeps the scratch array between components and replaces it when a wider one comes. Old contents
// are not carried over, since build_columns resets the entries it uses.
int ensure_column_work(IPWState* state, TC_Context* ctx, int32_t width) {
  if (ctx->column_work && ctx->column_work_size >= width) return 0;
  tc_block_free(state, ctx, ctx->column_work);
  // Pointer and size are cleared before the new allocation, so that a failure leaves no reference
  // to the released block.
  ctx->column_work = nullptr;
  ctx->column_work_size = 0;
  const int32_t size = width + 64;
  ctx->column_work = tc_block_alloc(state, ctx, sizeof(ColumnWork) * static_cast<size_t>(size));
  if (!ctx->column_work) return tc_code::kNoMemory;
  ctx->column_work_size = size;
  return 0;
}

// The vertical runs of every column, columns left to right, bottom run first within a column.
int build_columns(IPWState* state, TC_Context* ctx, TcShape* s) {
  // Sweeps the row runs from the bottom up, extending or closing a vertical run in every column
  // they touch. This needs s->rows sorted by rising row number. The finished column lists are then
  // joined, with the column number as the line.
  const int32_t W = s->width, H = s->height;
  if (int rc = ensure_column_work(state, ctx, W)) return rc;
  auto* work = static_cast<ColumnWork*>(ctx->column_work);
  for (int32_t x = 0; x < W; ++x)
    work[x] = ColumnWork{nullptr, nullptr, -1, -1};
  int rc = 0;
  auto emit = [&](int32_t col, int32_t k0, int32_t k1) {
    // Row numbers count from the bottom but column coordinates grow downwards, so the later row
    // gives the start. With H = 5 and rows 0 to 1, y runs from 3 to 4 and the run is 2 to 4, two
    // pixels.
    const int32_t y_bottom = H - 1 - k0, y_top = H - 1 - k1;
    TcRun* r =
        new_run(state, ctx, 2 * y_top - (H - 1), 2 * y_bottom - (H - 1), col % 2 == 0 ? 2 : 4, col);
    if (!r) return false;
    r->next = nullptr;
    if (work[col].tail)
      work[col].tail->next = r;
    else
      work[col].head = r;
    work[col].tail = r;
    return true;
  };
  for (const TcRun* r = s->rows; r && rc == 0; r = r->next) {
    const int32_t k = r->row;
    // Turns centre coordinates back into columns: with W = 5, a run from -4 to 0 covers columns 0
    // to 2. The clamps below keep the index inside the scratch array.
    int32_t x0 = (r->start + (W - 1)) / 2, x1 = (r->end + (W - 1)) / 2;
    if (x0 < 0) x0 = 0;
    if (x1 > W - 1) x1 = W - 1;
    for (int32_t x = x0; x <= x1; ++x) {
      ColumnWork& c = work[x];
      // A run continues when the column was last set in the row below, or already in this row. Any
      // larger step means a hole, so the old run is emitted first.
      if (c.open >= 0 && (c.last == k - 1 || c.last == k)) {
        c.last = k;
      } else {
        if (c.open >= 0 && !emit(x, c.open, c.last)) rc = tc_code::kNoMemory;
        c.open = c.last = k;
      }
    }
  }
  TcRun* head = nullptr;
  TcRun** tail = &head;
  for (int32_t x = 0; x < W; ++x) {
    if (rc == 0 && work[x].open >= 0 && !emit(x, work[x].open, work[x].last))
      rc = tc_code::kNoMemory;
    // The outline builder needs at least one run on every line, and a connected component has one
    // in every column of its box.
    if (rc == 0 && !work[x].head) rc = tc_code::kInternal; // a column without a run
    // Lists are joined even after a failure, so that the runs already taken hang on s->columns,
    // where tc_shape_release finds them.
    if (work[x].head) {
      *tail = work[x].head;
      tail = &work[x].tail->next;
    }
  }
  *tail = nullptr;
  s->columns = head;
  return rc;
}

// Scalar features of a line list: per line its largest end and smallest start.
struct LineEdges {
  int64_t balance_sum = 0; // sum of max(end, 0) + min(start, 0) over inner lines
  int64_t wide_sum = 0;
  int64_t skew = 0;
  uint32_t end_signature = 0, start_signature = 0;
};

// Reduces each line to its outermost edges, ignoring holes, and sums them. Runs of one line must
// be adjacent in the list, because a change of row ends the line.
LineEdges line_edges(const TcRun* list, int32_t across, int32_t lines, int32_t threshold) {
  LineEdges out;
  const TcRun* r = list;
  bool have_prev = false;
  int32_t prev_hi = 0, prev_lo = 0;
  while (r) {
    const int32_t line = r->row;
    int32_t hi = r->end, lo = r->start;
    while (r && r->row == line) {
      hi = std::max<int32_t>(hi, r->end);
      lo = std::min<int32_t>(lo, r->start);
      r = r->next;
    }
    // Doubled width of the line from edge to edge; the 2 counts the last pixel, so one pixel gives
    // 2.
    const int32_t span = hi - lo + 2;
    if (span >= threshold) out.wide_sum += span;
    if (line > 0 && line < lines - 1) out.balance_sum += std::max(hi, 0) + std::min(lo, 0);
    if (line >= 0 && line < 32) {
      if (hi >= 3 * across / 4) out.end_signature |= 0x80000000u >> line;
      if (-lo >= 3 * across / 4) out.start_signature |= 0x80000000u >> line;
    }
    if (have_prev) out.skew += clamp4(hi - prev_hi) + clamp4(lo - prev_lo);
    have_prev = true;
    prev_hi = hi;
    prev_lo = lo;
  }
  return out;
}

// Needs rows, columns and doubled_pixels to be set. Rows and columns pass through the same
// reduction with width and height exchanged.
void compute_features(TcShape* s) {
  const int32_t W = s->width, H = s->height;
  // Compared with sums of doubled spans. For a 16 by 16 shape the limit is 192 and a full row adds
  // 32, so six full rows set wide_flag; a row counts from a span of 28, or 14 pixels.
  const int64_t area34 = 3 * static_cast<int64_t>(W) * H / 4;
  s->larger_side = std::max(W, H);
  const LineEdges rows = line_edges(s->rows, W, H, 14 * W / 8);
  const LineEdges cols = line_edges(s->columns, H, W, 14 * H / 8);
  s->right_signature = rows.end_signature;
  s->left_signature = rows.start_signature;
  s->wide_sum = rows.wide_sum;
  s->wide_flag = rows.wide_sum >= area34 ? 1 : 0;
  s->tall_sum = cols.wide_sum;
  s->tall_flag = cols.wide_sum >= area34 ? 1 : 0;
  s->skew = static_cast<int32_t>(rows.skew - cols.skew);
  // The height test avoids dividing by zero, as a shape of two rows has no inner line. The column
  // term below is subtracted because column coordinates grow downwards while rows are numbered
  // upwards.
  s->h_balance = (H >= 3 ? static_cast<int32_t>(rows.balance_sum * 2 / (H - 2)) : 0) + 2 * W;
  s->v_balance = 2 * H - (W >= 3 ? static_cast<int32_t>(cols.balance_sum * 2 / (W - 2)) : 0);
  s->stroke = 0;
  if (s->larger_side < 128) {
    // Stroke thickness in eighths of a pixel: the mean length of the shortest row and column runs
    // that together hold half of all counted pixels. A solid 2 by 10 bar has ten runs of 2 and two
    // of 10, so the target of 20 is reached at length 2 and the result is 8 * 20 / 10 = 16.
    int64_t pixels_by_len[260] = {}, runs_by_len[260] = {};
    for (const TcRun* list : {s->rows, s->columns})
      for (const TcRun* r = list; r; r = r->next) {
        const int32_t n = std::min(pixels_of(r), 259);
        if (n < 1) continue;
        pixels_by_len[n] += pixels_of(r);
        runs_by_len[n]++;
      }
    const int64_t target = s->doubled_pixels / 2;
    int64_t pixels = 0, runs = 0;
    for (int n = 1; n < 260 && pixels < target; ++n) {
      pixels += pixels_by_len[n];
      runs += runs_by_len[n];
    }
    s->stroke = runs > 0 ? static_cast<int32_t>(8 * pixels / runs) : 0;
  }
}

// ---- Outlines ----

struct Member {
  const TcRun* run;
  int which; // 0 own line, 1 line below, 2 line above
};

// Runs of a line and its two neighbours that touch or overlap across. S is the smallest start and
// E the largest end among them; clusters are stored right to left.
struct Cluster {
  int32_t first, count; // in the member array
  int32_t S, E;
};

// Appends records at the tail. tail points into the object itself, so a builder must not be copied
// or moved. A failed add leaves rc set, which the building loops test.
struct OutlineBuilder {
  IPWState* state;
  TC_Context* ctx;
  TcEnvelope* head = nullptr;
  TcEnvelope** tail = &head;
  int rc = 0;

  TcEnvelope* add(uint16_t kind, uint16_t parity, int32_t lo, int32_t in_lo, int32_t in_hi,
                  int32_t hi, int32_t split, int32_t ref_start, int32_t ref_end) {
    auto* e = static_cast<TcEnvelope*>(tc_pool_get(state, ctx, &ctx->outline_pool));
    if (!e) {
      rc = tc_code::kNoMemory;
      return nullptr;
    }
    // Open limits and added tolerances can leave the 16-bit range; clamping keeps them extreme
    // where a plain cast would wrap to the other side.
    auto c16 = [](int32_t v) {
      return static_cast<int16_t>(v < -32767 ? -32767 : v > 32767 ? 32767 : v);
    };
    e->next = nullptr;
    e->flags = static_cast<uint16_t>(kind | parity);
    e->lo = c16(lo);
    e->in_lo = c16(in_lo);
    e->in_hi = c16(in_hi);
    e->hi = c16(hi);
    e->split = c16(split);
    e->ref_start = c16(ref_start);
    e->ref_end = c16(ref_end);
    *tail = e;
    tail = &e->next;
    return e;
  }
};

// A first run of 2 pixels gives 2 << 7 = 0x100. Lengths from 3 upwards are treated as equal and
// share the long bit.
uint16_t length_bits(int32_t pixels, int shift, uint16_t long_bit) {
  if (pixels >= 3) return long_bit;
  return static_cast<uint16_t>(pixels << shift);
}

// Pointers to the first run of every line (index line), lines 0 .. n - 1.
int line_heads(IPWState* state, const TcRun* list, int32_t n, const TcRun*** out) {
  // The caller must free this array with tc_rec_free. Lines without a run keep a null entry, and a
  // row outside the range gives kInternal.
  auto** heads = static_cast<const TcRun**>(
      tc_rec_calloc(state, static_cast<size_t>(n) + 2, sizeof(const TcRun*)));
  if (!heads) return tc_code::kNoMemory;
  for (const TcRun* r = list; r; r = r->next) {
    if (r->row < 0 || r->row >= n) {
      tc_rec_free(state, heads);
      return tc_code::kInternal;
    }
    if (!heads[r->row]) heads[r->row] = r;
  }
  *out = heads;
  return 0;
}

// Appends the records of one line's clusters.
int outline_line(OutlineBuilder& b, const TcRun* const* heads, int32_t n, int32_t line, int32_t c,
                 int32_t d, int32_t wide, bool note_lengths, Member** members, int32_t* cap,
                 Cluster** clusters, int32_t* ccap) {
  // Three cursors walk the line and its neighbours at once; lines beyond the shape have none.
  const TcRun* cur[3] = {heads[line], line > 0 ? heads[line - 1] : nullptr,
                         line + 1 < n ? heads[line + 1] : nullptr};
  const int32_t lines[3] = {line, line - 1, line + 1};
  int32_t m = 0, nc = 0;
  // Merge the three lines' runs by decreasing end and cut them into clusters.
  for (;;) {
    int pick = -1;
    for (int i = 0; i < 3; ++i) {
      // The cursors run along the shape's one list, so stepping past the last run of a line lands
      // on the next line and must end that cursor.
      if (cur[i] && cur[i]->row != lines[i]) cur[i] = nullptr;
      if (cur[i] && (pick < 0 || cur[i]->end > cur[pick]->end)) pick = i;
    }
    if (pick < 0) break;
    if (m >= *cap) {
      const int32_t grown = *cap * 2 + 16;
      auto* p = static_cast<Member*>(
          tc_rec_realloc(b.state, *members, sizeof(Member) * static_cast<size_t>(grown)));
      if (!p) return tc_code::kNoMemory;
      *members = p;
      *cap = grown;
    }
    const TcRun* r = cur[pick];
    (*members)[m] = Member{r, pick};
    // Neighbouring pixels are 2 apart, so a run ending at 2 joins a cluster that starts at 4,
    // while one ending at 0 leaves an empty pixel and opens a new cluster. E needs no update
    // because the ends arrive in decreasing order.
    if (nc > 0 && r->end >= (*clusters)[nc - 1].S - 2) {
      Cluster& k = (*clusters)[nc - 1];
      k.count++;
      k.S = std::min<int32_t>(k.S, r->start);
    } else {
      if (nc >= *ccap) {
        const int32_t grown = *ccap * 2 + 16;
        auto* p = static_cast<Cluster*>(
            tc_rec_realloc(b.state, *clusters, sizeof(Cluster) * static_cast<size_t>(grown)));
        if (!p) return tc_code::kNoMemory;
        *clusters = p;
        *ccap = grown;
      }
      (*clusters)[nc++] = Cluster{m, 1, r->start, r->end};
    }
    ++m;
    cur[pick] = r->next;
  }
  const uint16_t parity = line % 2 ? kParityBit : 0;
  for (int32_t k = 0; k < nc && b.rc == 0; ++k) {
    const Cluster& cl = (*clusters)[k];
    const Member* mem = *members + cl.first;
    // Tolerances never reach into the neighbouring clusters of the line.
    const int32_t lo_min = k + 1 < nc ? (*clusters)[k + 1].E + 1 : -32767;
    // Clusters are ordered right to left, so k - 1 is the neighbour on the right and k + 1 the one
    // on the left.
    const int32_t hi_max = k > 0 ? (*clusters)[k - 1].S - 1 : 32767;
    int32_t no = 0, nb = 0, na = 0;
    const TcRun *own_first = nullptr, *own_last = nullptr;
    int32_t own_min_start = 32767, own_max_end = -32767;
    int32_t below_start = 32767, below_end = -32767, above_start = 32767, above_end = -32767;
    const TcRun *nb_first = nullptr, *na_first = nullptr;
    for (int32_t i = 0; i < cl.count; ++i) {
      const TcRun* r = mem[i].run;
      if (mem[i].which == 0) {
        if (!own_first) own_first = r;
        own_last = r;
        ++no;
        own_min_start = std::min<int32_t>(own_min_start, r->start);
        own_max_end = std::max<int32_t>(own_max_end, r->end);
      } else if (mem[i].which == 1) {
        if (!nb_first) nb_first = r;
        ++nb;
        below_start = std::min<int32_t>(below_start, r->start);
        below_end = std::max<int32_t>(below_end, r->end);
      } else {
        if (!na_first) na_first = r;
        ++na;
        above_start = std::min<int32_t>(above_start, r->start);
        above_end = std::max<int32_t>(above_end, r->end);
      }
    }
    // An edge formed by the line's own run gets the full tolerance c. Where a neighbouring line
    // reaches further, that reach already gives room and the smaller d is added.
    int32_t lo = cl.S - (own_min_start == cl.S ? c : d);
    int32_t hi = cl.E + (own_max_end == cl.E ? c : d);
    auto clampb = [&](int32_t& l, int32_t& h) {
      l = std::max(l, lo_min);
      h = std::min(h, hi_max);
    };
    if (no == 0) {
      // Only neighbouring runs: the place may hold runs within the widened bounds.
      const TcRun* ref = nb_first ? nb_first : na_first;
      int32_t l = lo - (line == 0 ? 0 : wide), h = hi + (line == 0 ? 0 : wide);
      clampb(l, h);
      b.add(kKindCovered, parity, l, l, h, h, l, ref->start, ref->end);
      continue;
    }
    clampb(lo, hi);
    const int32_t neighbours = nb + na;
    // An isolated run: with c = 3, a run from -10 to 10 accepts starts from -13 to -7 and ends
    // from 7 to 13.
    if (no == 1 && neighbours == 0) {
      b.add(kKindOwn, parity, lo, own_first->start + c, own_first->end - c, hi, lo,
            own_first->start, own_first->end);
    } else if (no == 1 && neighbours == 1) {
      const TcRun* nr = nb_first ? nb_first : na_first;
      const TcRun* o = own_first;
      // The neighbouring line covers the whole run, so a candidate may lack it here, as when a
      // stroke ends one line earlier.
      if (nr->start <= o->start && nr->end >= o->end) {
        b.add(kKindCovered, parity, lo, lo, hi, hi, lo, o->start, o->end);
      } else {
        // An inner bound applies only on a side where the own run sticks out past its neighbour.
        // On the other side it is set to the opposite outer bound, which leaves that edge free
        // within lo and hi.
        const int32_t in_lo = o->start < nr->start ? o->start + d : hi;
        const int32_t in_hi = o->end > nr->end ? o->end - d : lo;
        b.add(kKindPartly, parity, lo, in_lo, in_hi, hi, lo, o->start, o->end);
      }
    } else if (no == 1 && nb == 1 && na == 1) {
      const TcRun* o = own_first;
      // If the run sticks out past both neighbours, its edge must stay within c. Otherwise the
      // edge may retreat as far as the innermost of the three starts plus its tolerance; the end
      // below mirrors this.
      const int32_t in_lo = (o->start < below_start && o->start < above_start)
                                ? o->start + c
                                : std::max({o->start + c, below_start + d, above_start + d});
      const int32_t in_hi = (o->end > below_end && o->end > above_end)
                                ? o->end - c
                                : std::min({o->end - c, below_end - d, above_end - d});
      // Both edges must have a window of at most 12 units, six pixels, to count as a single run.
      // With wider windows the record becomes kind 2, which omits the single-run length test.
      const uint16_t kind = (in_lo - lo < 13 && hi - in_hi < 13) ? kKindOwn : kKindPartly;
      b.add(kind, parity, lo, in_lo, in_hi, hi, lo, o->start, o->end);
    } else if (nb == 0 || na == 0) {
      // Own runs and one neighbouring line, one of them with several runs: each gap between
      // two neighbouring runs must be bridged where the shape bridges it.
      const int which = nb ? 1 : 2;
      // Take neighbour runs 6 to 10 and -10 to -4 with c = 3 and an own run from -10 to 10. The
      // first covered record splits at 6 and leaves the run in place, the gap record wants a start
      // up to -1 and an end from 3, and the final covered record consumes it.
      const TcRun* prev = nullptr;
      for (int32_t i = 0; i < cl.count; ++i) {
        if (mem[i].which != which) continue;
        const TcRun* r = mem[i].run;
        if (prev) {
          b.add(kKindCovered, parity, lo, lo, hi, hi, prev->start, prev->start, prev->end);
          b.add(kKindGap, parity, lo, r->end + c, prev->start - c, hi, lo, own_last->start,
                own_first->end);
        }
        prev = r;
      }
      b.add(kKindCovered, parity, lo, lo, hi, hi, lo, own_last->start, own_first->end);
    } else {
      // Several runs are judged as a whole: the rightmost must reach in_hi and the leftmost must
      // begin by in_lo. Members came by decreasing end, so own_first is the right one and own_last
      // the left one.
      const int32_t in_lo = (own_last->start < below_start && own_last->start < above_start)
                                ? own_last->start + c
                                : std::max({own_last->start + c, below_start + d, above_start + d});
      const int32_t in_hi = (own_first->end > below_end && own_first->end > above_end)
                                ? own_first->end - c
                                : std::min({own_first->end - c, below_end - d, above_end - d});
      TcEnvelope* e =
          b.add(kKindPartly, parity, lo, in_lo, in_hi, hi, lo, own_last->start, own_first->end);
      if (e && note_lengths && no > 1) {
        e->flags |= length_bits(pixels_of(own_first), kFirstLenShift, kFirstLong);
        e->flags |= length_bits(pixels_of(own_last), kLastLenShift, kLastLong);
      }
    }
  }
  return b.rc;
}

// One kind-1 record per own run: always passed by the shape's own runs.
int plain_outline(OutlineBuilder& b, const TcRun* list, int32_t c) {
  // Fallback without edge tracking or noted lengths. The outer bounds stop one pixel short of the
  // neighbouring runs: if the left run ends at 0 and this one starts at 4 with c = 3, lo is 2 and
  // not 1.
  const TcRun* prev = nullptr;
  for (const TcRun* r = list; r && b.rc == 0; prev = r, r = r->next) {
    const TcRun* right = (prev && prev->row == r->row) ? prev : nullptr;
    const TcRun* left = (r->next && r->next->row == r->row) ? r->next : nullptr;
    int32_t lo = r->start - c, hi = r->end + c;
    if (left) lo = std::max<int32_t>(lo, left->end + 2);
    if (right) hi = std::min<int32_t>(hi, right->start - 2);
    b.add(kKindOwn, r->row % 2 ? kParityBit : 0, lo, r->start + c, r->end - c, hi, lo, r->start,
          r->end);
  }
  return b.rc;
}

// Edge wander summed over the tracked lines, separately for starts and ends. offset is the latest
// deviation from the class's edge and change is the last step in that deviation.
struct Drift {
  bool start_set = false, end_set = false;
  int32_t start_offset = 0, start_change = 0, end_offset = 0, end_change = 0;
  int64_t start_drift = 0, end_drift = 0;
};

// Adds the size of the present step plus the previous one, so a bump that returns costs little and
// a steady lean costs more. Offsets 0, 2, 0 add 2 and 0; offsets 0, 2, 4 add 2 and 4.
void follow(bool set_only, bool& have, int32_t& offset, int32_t& change, int64_t& drift,
            int32_t now) {
  if (!have) {
    have = true;
    offset = now;
    return;
  }
  if (now == offset) return;
  const int32_t delta = now - offset;
  // Covered places move the reference but add no drift, as their run is optional.
  if (!set_only) drift += std::abs(delta + change);
  change = delta;
  offset = now;
}

// first is the rightmost run of the place and supplies the end; last is the leftmost and supplies
// the start.
void track(const TcEnvelope* e, const TcRun* first, const TcRun* last, Drift* d, bool kind0) {
  if (!d) return;
  if ((e->flags & kTrackStart) && last)
    follow(kind0, d->start_set, d->start_offset, d->start_change, d->start_drift,
           last->start - e->ref_start);
  if ((e->flags & kTrackEnd) && first)
    follow(kind0, d->end_set, d->end_offset, d->end_change, d->end_drift, first->end - e->ref_end);
}

bool length_ok(const TcRun* r, uint16_t flags, int shift, uint16_t long_bit) {
  if (flags & long_bit) return pixels_of(r) >= 3;
  const int32_t noted = (flags >> shift) & 3;
  return noted == 0 || pixels_of(r) == noted;
}

// Walks an outline's records over a run list; c inverts the parities (6) or not (0).
bool walk(const TcEnvelope* e, const TcRun* p, uint64_t c, bool strict, Drift* drift,
          int64_t* work) {
  // Moves along records and runs in parallel, both ordered by line and then right to left. A run
  // belongs to the record's line when its parity agrees, with c = 6 swapping 2 and 4 for a
  // comparison shifted by one line.
  for (; e; e = e->next) {
    ++*work;
    const uint64_t parity = (e->flags & kParityBit) ? 4 : 2;
    auto has_parity = [&](const TcRun* q) { return q && (q->tag ^ c) == parity; };
    const uint16_t kind = e->flags & kKindMask;
    bool split = false;
    if (kind == kKindCovered) {
      // No run at this place, or the next run lies wholly to one side: the record is passed and
      // the run is left for a later one.
      if (!has_parity(p) || p->end < e->lo || p->start > e->hi) continue;
      if (p->start < e->lo || p->end > e->hi) return false;
      // A run starting left of the split stays current, because the gap record that follows has to
      // see it.
      if (p->start >= e->split) {
        const TcRun* first = p;
        const TcRun* last = p;
        p = p->next;
        while (has_parity(p) && p->start >= e->split && p->end <= e->hi) {
          last = p;
          p = p->next;
        }
        track(e, first, last, drift, true);
      }
      continue;
    }
    if (kind == kKindOwn) {
      if (!has_parity(p) || p->start < e->lo || p->end > e->hi) return false;
      // Strict matching separates lengths of 1, 2 and at least 3 pixels, so that a dot is not
      // taken for a short stroke.
      if (strict) {
        const int32_t lp = pixels_of(p), lr = (e->ref_end - e->ref_start) / 2 + 1;
        if (!((lp >= 3 && lr >= 3) || lp == lr)) return false;
      }
      if (p->start <= e->in_lo && p->end >= e->in_hi) {
        track(e, p, p, drift, false);
        p = p->next;
        continue;
      }
      // The run lies within the outer bounds but does not span the inner ones, so it is tried
      // together with the runs to its left.
      split = true;
    } else if (kind == kKindPartly) {
      if (!has_parity(p)) return false;
      split = true;
    } else { // gap
      // The run must reach across the opening from both sides. It stays current for the records
      // that follow.
      if (!has_parity(p) || p->start < e->lo || p->start > e->in_lo || p->end < e->in_hi ||
          p->end > e->hi)
        return false;
      continue;
    }
    if (split) {
      if (p->end < e->in_hi || p->end > e->hi) return false;
      if (strict && !length_ok(p, e->flags, kFirstLenShift, kFirstLong)) return false;
      const TcRun* first = p;
      const TcRun* last = p;
      const TcRun* q = p->next;
      // Gathers the runs of this line down to lo; the leftmost of them must then satisfy the start
      // bounds.
      while (has_parity(q) && q->start >= e->lo) {
        last = q;
        q = q->next;
      }
      if (last->start < e->lo || last->start > e->in_lo) return false;
      if (strict && !length_ok(last, e->flags, kLastLenShift, kLastLong)) return false;
      track(e, first, last, drift, false);
      p = q;
    }
  }
  // Leftover runs mean that the shape has ink where the class allows none.
  return p == nullptr;
}

// Makes the records line by line, tests them on their own shape and adds the shifted entry. On
// success the caller owns both results, which share their tail; on failure the records made here
// are released. A null list gives null outlines and 0.
int build_outline(IPWState* state, TC_Context* ctx, const TcRun* list, int32_t lines,
                  bool note_lengths, bool track_edges, TcEnvelope** out_plain,
                  TcEnvelope** out_shifted) {
  *out_plain = *out_shifted = nullptr;
  if (!list) return 0;
  int32_t lo = 32767, hi = -32767;
  for (const TcRun* r = list; r; r = r->next) {
    lo = std::min<int32_t>(lo, r->start);
    hi = std::max<int32_t>(hi, r->end);
  }
  // Tolerances in half pixels. A shape 20 pixels across has e = 38, giving c = 3, d = 1 and wide =
  // 2; one of 51 pixels has e = 100, giving c = 5, d = 3 and wide = 5.
  const int32_t e = hi - lo;
  const int32_t c = e / 40 + std::min(e / 4, 3);
  const int32_t d = e / 40 + std::min(e / 8, 1);
  const int32_t wide = e / 40 + std::min(e / 16, 3);
  const TcRun** heads = nullptr;
  if (int rc = line_heads(state, list, lines, &heads)) return rc;
  OutlineBuilder b{state, ctx};
  Member* members = nullptr;
  Cluster* clusters = nullptr;
  int32_t cap = 0, ccap = 0;
  int rc = 0;
  for (int32_t line = 0; line < lines && rc == 0; ++line) {
    if (!heads[line]) {
      rc = tc_code::kInternal;
      break;
    }
    rc = outline_line(b, heads, lines, line, c, d, wide, note_lengths, &members, &cap, &clusters,
                      &ccap);
  }
  tc_rec_free(state, members);
  tc_rec_free(state, clusters);
  tc_rec_free(state, heads);
  // Records run right to left within a line, so the first one tracks the line's end and the last
  // its start. A change of parity marks the next line.
  if (rc == 0 && track_edges && b.head) {
    b.head->flags |= kTrackEnd;
    TcEnvelope* last = b.head;
    for (TcEnvelope* x = b.head; x->next; x = x->next) {
      if ((x->flags ^ x->next->flags) & kParityBit) {
        x->flags |= kTrackStart;
        x->next->flags |= kTrackEnd;
      }
      last = x->next;
    }
    last->flags |= kTrackStart;
  }
  // The shape's own runs must pass its outline; where the cluster records do not allow that,
  // the direction gets one record per own run instead.
  if (rc == 0) {
    int64_t work = 0;
    // The strict walk applies every test the loose one does and more, so a shape that passes here
    // passes both.
    if (!walk(b.head, list, 0, true, nullptr, &work)) {
      tc_free_outline(ctx, b.head);
      b.head = nullptr;
      // The builder's tail still points into the released records and must return to the empty
      // head before anything is added.
      b.tail = &b.head;
      rc = plain_outline(b, list, c);
    }
  }
  if (rc != 0) {
    tc_free_outline(ctx, b.head);
    return rc;
  }
  // The shifted outline: the first line's records with the other parity, then the outline.
  TcEnvelope* prefix = nullptr;
  TcEnvelope** ptail = &prefix;
  for (TcEnvelope* x = b.head; x; x = x->next) {
    // A change of parity ends the first line, so nothing beyond it is copied.
    if ((x->flags ^ b.head->flags) & kParityBit) break;
    auto* copy = static_cast<TcEnvelope*>(tc_pool_get(state, ctx, &ctx->outline_pool));
    if (!copy) {
      *ptail = nullptr;
      // The prefix was cut off above because a copied record still points into the main outline,
      // whose records would otherwise be released twice.
      tc_free_outline(ctx, prefix);
      tc_free_outline(ctx, b.head);
      return tc_code::kNoMemory;
    }
    *copy = *x;
    copy->flags ^= kParityBit;
    *ptail = copy;
    ptail = &copy->next;
  }
  *ptail = b.head;
  *out_plain = b.head;
  *out_shifted = prefix;
  return 0;
}

// Strict run lengths need flag 1 and a shape of some size: 3 by 5 qualifies, 4 by 4 and 2 by 20 do
// not.
bool shape_strict(int32_t tolerant_flag, int32_t w, int32_t h) {
  return tolerant_flag == 1 && std::min(w, h) >= 3 && std::max(w, h) > 4;
}

} // namespace

void tc_runs_release(TC_Context* ctx, TcRun* runs) {
  for (TcRun* r = runs; r;) {
    TcRun* next = r->next;
    tc_pool_put(&ctx->run_pool, r);
    r = next;
  }
}

// Releases what tc_shape_build derived and leaves s->rows to its owner. Prefixes go first, as
// their end is recognised by the list they lead into. The cleared pointers make a second call
// harmless.
void tc_shape_release(TC_Context* ctx, TcShape* s) {
  release_prefix(ctx, s->rows_shifted, s->rows);
  release_prefix(ctx, s->columns_shifted, s->columns);
  tc_runs_release(ctx, s->columns);
  s->rows_shifted = s->columns = s->columns_shifted = nullptr;
}

// Expects the size, doubled_pixels and rows to be filled in, with rows numbered from 0 at the
// bottom. After a failure the derived lists are already released.
int tc_shape_build(IPWState* state, TC_Context* ctx, TcShape* s) {
  s->rows_shifted = s->columns = s->columns_shifted = nullptr;
  if (s->width < 1 || s->height < 1 || !s->rows) return tc_code::kInternal;
  int rc = shifted_prefix(state, ctx, s->rows, &s->rows_shifted);
  if (rc == 0) rc = build_columns(state, ctx, s);
  if (rc == 0) rc = shifted_prefix(state, ctx, s->columns, &s->columns_shifted);
  if (rc != 0) {
    tc_shape_release(ctx, s);
    return rc;
  }
  compute_features(s);
  return 0;
}

// The shape borrows the class's runs, so the class must outlive it and must not change its run
// list meanwhile.
int tc_shape_of_class(IPWState* state, TC_Context* ctx, TcClass* cls, TcShape* s) {
  std::memset(s, 0, sizeof *s);
  s->width = s->min_width = s->max_width = cls->width;
  s->height = s->min_height = s->max_height = cls->height;
  s->doubled_pixels = cls->doubled_pixels;
  s->rows = cls->runs;
  return tc_shape_build(state, ctx, s);
}

// Copies the features and builds both outlines. s must still hold its column runs, since a class
// stores none and the column outline is built from them.
int tc_class_complete(IPWState* state, TC_Context* ctx, TcClass* cls, const TcShape& s,
                      int32_t tolerant_flag) {
  cls->larger_side = s.larger_side;
  cls->skew = s.skew;
  cls->stroke = s.stroke;
  // Sizes may differ by two pixels each way: a 10 by 14 class accepts widths 8 to 12 and heights
  // 12 to 16. A single pixel allows one.
  const int32_t t = (cls->width == 1 && cls->height == 1) ? 1 : 2;
  cls->window_w_lo = cls->width - t;
  cls->window_w_hi = cls->width + t;
  cls->window_h_lo = cls->height - t;
  cls->window_h_hi = cls->height + t;
  cls->h_balance = s.h_balance;
  cls->v_balance = s.v_balance;
  cls->wide_flag = s.wide_flag;
  cls->tall_flag = s.tall_flag;
  cls->wide_sum = s.wide_sum;
  cls->tall_sum = s.tall_sum;
  cls->left_signature = s.left_signature;
  cls->right_signature = s.right_signature;
  const int32_t larger = std::max(cls->width, cls->height);
  const int32_t smaller = std::min(cls->width, cls->height);
  const bool note = shape_strict(tolerant_flag, cls->width, cls->height);
  // Edges are tracked on small, nearly square, well-filled shapes. At 16 by 12 the smaller side
  // just reaches 3 * 16 / 4 = 12, and at least 144 of the 192 pixels must be set.
  const bool track_edges = larger < 20 && 3 * larger / 4 <= smaller &&
                           static_cast<int64_t>(cls->doubled_pixels) >=
                               3 * (2 * static_cast<int64_t>(larger) * smaller) / 4;
  int rc = build_outline(state, ctx, cls->runs, cls->height, note, track_edges, &cls->row_outline,
                         &cls->row_shifted);
  if (rc == 0)
    rc = build_outline(state, ctx, s.columns, cls->width, note, track_edges, &cls->column_outline,
                       &cls->column_shifted);
  if (rc != 0) return rc;
  // Set last: a class whose outlines could not be built stays without the flag, and
  // TC_ShapeMatchesClass rejects it.
  cls->has_features = true;
  return 0;
}

// Runs the cheap scalar tests first and the outline walks last. own_bounds makes the size and
// stroke tests use the class's own values in place of its group's. The budget is charged one unit
// per candidate plus the records walked.
bool TC_ShapeMatchesClass(TC_Context* ctx, const TcShape& s, const TcClass* k,
                          int32_t tolerant_flag, bool own_bounds) {
  const int32_t W = s.width, H = s.height;
  ctx->match_budget--;
  if (!k->has_features) return false;
  // 1. Small shapes.
  if (std::min(W, H) < 15) {
    if (ctx->merge_mode) {
      if (W != k->width || H != k->height) return false;
    } else if ((W < 15 && W < k->width) || (H < 15 && H < k->height)) {
      // A small shape may be larger than its class but not smaller on a side under 15 pixels: 10
      // wide fails against 11 and goes on against 9.
      return false;
    }
  }
  // Thin bars differ mainly in length ('l', 'I', '1', '|' and '!' stems): with the tolerant flag
  // a bar matches only a class of its own length, so that none is drawn as another.
  if (tolerant_flag == 1 &&
      (std::min(W, H) < kTcThinBar || std::min(k->width, k->height) < kTcThinBar)) {
    // Length must agree while thickness may vary: a 3 by 20 shape passes here against a 2 by 20
    // class, but not against 2 by 21.
    if (W != k->width && H != k->height) return false;
    if ((W < H) != (k->width < k->height) || std::max(W, H) != std::max(k->width, k->height))
      return false;
  }
  const TcGroup* g = own_bounds ? nullptr : k->group;
  // 3. Density (64-bit products).
  {
    const int32_t ks = std::min(k->width, k->height), kl = std::max(k->width, k->height);
    if (ks >= 11 && kl / ks <= 3) {
      const int64_t A = static_cast<int64_t>(W) * H, a = static_cast<int64_t>(k->width) * k->height;
      const int64_t p = s.doubled_pixels, q = k->doubled_pixels;
      // Cross-multiplied comparison of fill. As p and q are doubled pixel counts, the limit of
      // 7/20 means that the filled shares may differ by at most 17.5 percentage points.
      if (std::llabs(a * p - A * q) > 7 * A * a / 20) return false;
    }
  }
  // 4. Size windows.
  const int32_t wlo = g ? g->window_w_lo : k->window_w_lo,
                whi = g ? g->window_w_hi : k->window_w_hi;
  const int32_t hlo = g ? g->window_h_lo : k->window_h_lo,
                hhi = g ? g->window_h_hi : k->window_h_hi;
  if (s.min_width < wlo || s.max_width > whi || s.min_height < hlo || s.max_height > hhi)
    return false;
  // 5. Stroke.
  if (std::abs(s.stroke - (g ? g->stroke : k->stroke)) > 4) return false;
  // 6. Skew.
  if (std::abs(s.skew - k->skew) > std::max(k->width, k->height) / 2) return false;
  // 7. Solidity.
  if (s.larger_side < 20 && (s.wide_flag || k->wide_flag)) {
    // Extra width must not come with less solid width, which would point to a different form and
    // not to a thicker print of the same one.
    if (W > k->width && s.wide_sum < k->wide_sum) return false;
    if (k->width > W && k->wide_sum < s.wide_sum) return false;
  }
  if (s.larger_side < 20 && (s.tall_flag || k->tall_flag)) {
    if (H > k->height && s.tall_sum < k->tall_sum) return false;
    if (k->height > H && k->tall_sum < s.tall_sum) return false;
  }
  // 8. The class under re-match and its group.
  if (s.rematch && (k == s.rematch || (s.rematch->group && k->group == s.rematch->group)))
    return false;
  // 9. Outlines, rows then columns.
  const bool strict =
      shape_strict(tolerant_flag, W, H) && shape_strict(tolerant_flag, k->width, k->height);
  // One record serves both directions: the column walk continues from the row totals, so its limit
  // applies to the sum.
  Drift drift;
  int64_t work = 0;
  bool ok;
  {
    // Positive when the shape's weight sits higher than the class's. From 4 on, the shape is
    // compared one line up through the class's shifted outline; from -4 down, its own shifted runs
    // are used. The height conditions keep the shift on the side that has room for it.
    const int32_t D = s.v_balance - k->v_balance;
    if (k->height <= H && D >= 4)
      ok = walk(k->row_shifted, s.rows, 6, strict, &drift, &work);
    else if (k->height >= H && -D >= 4)
      ok = walk(k->row_outline, s.rows_shifted, 6, strict, &drift, &work);
    else
      ok = walk(k->row_outline, s.rows, 0, strict, &drift, &work);
  }
  ok = ok && drift.start_drift <= 3 * H / 4 && drift.end_drift <= 3 * H / 4;
  if (ok) {
    const int32_t D = s.h_balance - k->h_balance;
    if (k->width <= W && D >= 4)
      ok = walk(k->column_shifted, s.columns, 6, strict, &drift, &work);
    else if (k->width >= W && -D >= 4)
      ok = walk(k->column_outline, s.columns_shifted, 6, strict, &drift, &work);
    else
      ok = walk(k->column_outline, s.columns, 0, strict, &drift, &work);
    ok = ok && drift.start_drift <= 3 * W / 4 && drift.end_drift <= 3 * W / 4;
  }
  // Charged for failed walks too, since the budget bounds the work done and not the matches found.
  ctx->match_budget -= work;
  return ok;
}

int TC_MatchShape(TC_Context* ctx, const TcShape& s, int32_t tolerant_flag, TcClass** found) {
  // Sizes within two pixels each way, nearest first. The search takes the first class that passes,
  // so this order decides between several candidates.
  static const int8_t kOffsets[25][2] = {
      {0, 0},  {-1, 0}, {1, 0},  {0, -1},  {0, 1},   {-1, -1}, {1, -1}, {-1, 1}, {1, 1},
      {-2, 0}, {2, 0},  {0, -2}, {0, 2},   {-2, -1}, {2, -1},  {-2, 1}, {2, 1},  {-1, -2},
      {1, -2}, {-1, 2}, {1, 2},  {-2, -2}, {2, -2},  {-2, 2},  {2, 2}};
  *found = nullptr;
  bool overflow_done = false;
  for (const auto& o : kOffsets) {
    const int32_t w = s.width + o[0], h = s.height + o[1];
    TcClass* chain;
    if (w >= 1 && w < kTcHashSide && h >= 1 && h < kTcHashSide) {
      chain = ctx->hash[h * kTcHashSide + w];
    } else {
      // Sizes outside the hash share one list, which needs walking just once for all offsets.
      if (overflow_done || !ctx->overflow_head) continue;
      overflow_done = true;
      chain = ctx->overflow_head;
    }
    for (TcClass* k = chain; k; k = k->bucket_next) {
      // An exhausted budget is an error and differs from finding nothing, which returns 0 with
      // *found null. A long walk can take the budget below zero, hence the comparison.
      if (ctx->match_budget <= 0) return tc_code::kNoMemory;
      if (TC_ShapeMatchesClass(ctx, s, k, tolerant_flag, false)) {
        *found = k;
        return 0;
      }
    }
  }
  return 0;
}

namespace {

struct TolerantJob {
  TC_Context* ctx;
  int32_t flag;
};

// New class or instance, then the instance's place in the stream.
int TC_AddInstance(IPWState* state, TC_Context* ctx, const TcShape& s, TcClass* cls, int32_t flag) {
  ctx->instance_count++;
  if (cls) {
    cls->instance_count++;
  } else {
    int32_t runs = 0;
    for (const TcRun* r = s.rows; r; r = r->next)
      ++runs;
    // The class receives its own copy of the runs, so the shape's rows may be released afterwards.
    cls = tc_new_class(state, ctx, s.width, s.height, s.doubled_pixels, runs, s.rows);
    if (!cls) return tc_code::kNoMemory;
    if (int rc = tc_class_complete(state, ctx, cls, s, flag)) return rc;
  }
  int32_t x, row;
  // The signatures and the class go into the placement, so the features must be complete before
  // this point.
  tc_place_instance(s.left, s.top, s.width, s.height, s.left_signature, s.right_signature, cls,
                    ctx->page_height, &x, &row);
  return tc_queue_instance(state, ctx, x, row, cls->index, s.top + s.height - 1);
}

// Called by the scan for a component. It rewrites the component's runs in place, from framed
// columns and rows to centre coordinates and row numbers counted from the bottom.
int TC_MatchTolerant(IPWState* state, void* user, const TcComponent& c) {
  auto* job = static_cast<TolerantJob*>(user);
  TC_Context* ctx = job->ctx;
  // The first run lies on the bottom row. Its row is saved before the loop below overwrites it
  // with 0.
  const int32_t bottom = c.runs ? c.runs->row : 0;
  tc_center_runs(c);
  for (TcRun* r = c.runs; r; r = r->next)
    r->row = bottom - r->row;
  TcShape s;
  std::memset(&s, 0, sizeof s);
  // The scanned image has a frame of 32 pixels on each side, which page coordinates leave out.
  s.left = c.left - 32;
  s.top = c.top - 32;
  s.width = s.min_width = s.max_width = c.width;
  s.height = s.min_height = s.max_height = c.height;
  s.doubled_pixels = 2 * c.pixels;
  s.rows = c.runs;
  if (int rc = tc_shape_build(state, ctx, &s)) return TC_FAIL(state, TcModule::Compress, rc);
  TcClass* found = nullptr;
  int rc = TC_MatchShape(ctx, s, job->flag, &found);
  if (rc == 0) rc = TC_AddInstance(state, ctx, s, found, job->flag);
  // Comes after the class is built, because its column outline reads s.columns. The component's
  // own runs are not released here.
  tc_shape_release(ctx, &s);
  if (rc != 0) return TC_FAIL(state, TcModule::Compress, rc);
  return 0;
}

} // namespace

// On success info->value holds the bytes written. The buffer and capacity pointers are borrowed
// for the call, and the writer may replace the buffer while it grows.
int TC_CompressTolerant(IPWState* state, const uint8_t* origin, int32_t framed_width,
                        int32_t framed_height, int32_t bytes_per_line, TC_Context* ctx,
                        int32_t tolerant_flag, uint8_t** buffer, uint32_t* capacity,
                        TC_Info* info) {
  if (!state) return tc_code::kNullState;
  if (!origin || !ctx || !buffer || !*buffer || !info || !capacity || *capacity == 0)
    return TC_FAIL(state, TcModule::Compress, tc_code::kBadParameter);
  if (ctx->bound && ctx->exact) return TC_FAIL(state, TcModule::Compress, tc_code::kBadParameter);
  if (!ctx->bound) {
    ctx->bound = true;
    ctx->exact = false;
    ctx->tolerant_value = tolerant_flag;
    ctx->exact_value = -1;
  }
  // The value stored at binding counts, so a different tolerant_flag in a later call has no
  // effect.
  const int32_t flag = ctx->tolerant_value;
  tc_free_index(state, ctx);
  // Turns the run budget into whole pool blocks, rounded up with some room: a budget of 10000 and
  // blocks of 4096 give 2 + 1 = 3.
  ctx->run_pool.max_blocks = static_cast<int32_t>(ctx->run_budget / ctx->run_pool.per_block + 1);
  ctx->page_width = framed_width - 64;
  ctx->page_height = framed_height - 64;
  int rc = ensure_column_work(state, ctx, ctx->page_width + 1);
  // Classes left from an earlier call without features and outlines get them.
  for (TcClass* k = ctx->list_head; k && rc == 0; k = k->list_next) {
    // Without features such a class could not be matched, and its shapes would be stored again as
    // new classes.
    if (k->has_features) continue;
    TcShape s;
    rc = tc_shape_of_class(state, ctx, k, &s);
    if (rc == 0) rc = tc_class_complete(state, ctx, k, s, flag);
    // Also reached when building the shape failed; its pointers are null by then, so nothing is
    // released twice.
    tc_shape_release(ctx, &s);
  }
  if (rc == 0)
    rc = tc_writer_begin(state, ctx, buffer, capacity, true, ctx->page_width, ctx->page_height);
  if (rc == 0) {
    TolerantJob job{ctx, flag};
    int callback_code = 0;
    rc = TC_ScanComponents(state, origin, framed_width, framed_height, bytes_per_line,
                           TC_MatchTolerant, &job, &callback_code, ctx->run_budget);
    // The scan reports just that its callback failed; the callback's own code tells the caller
    // why.
    if (rc == tc_code::kCallbackFailed) rc = callback_code;
  }
  if (rc == 0) rc = tc_finish_tolerant(state, ctx);
  if (rc == 0) info->value = ctx->used;
  // Dropped on success and failure alike, so that the context keeps no pointer to the caller's
  // variables after the return.
  ctx->buffer = nullptr;
  ctx->buffer_ptr = nullptr;
  ctx->capacity_ptr = nullptr;
  if (rc != 0) return TC_FAIL(state, TcModule::Compress, rc);
  return 0;
}

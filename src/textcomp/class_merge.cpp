/*
 * Merges classes that look alike and numbers the survivors from 0, with a map telling where each
 * old index went. Classes are re-matched from the list tail to its head, as they are and, when
 * large enough, shifted by a row or a column; a find links two classes into a group, a ring
 * through group_next. Each group then settles on a representative that takes over the instances of
 * the members fitting it, while the others leave. Linking must be finished by then, because the
 * weights it adds up choose the representative.
 */
#include "textcomp/class_merge.h"

#include <algorithm>
#include <cstring>

#include "textcomp/tc_errors.h"
#include "textcomp/tolerant_match.h"

namespace {

// The sizes a further member may have without stretching the group beyond its tolerance. Widths 10
// to 11 with tolerance 2 give a window of 9 to 12; a group already wider than the tolerance gets
// just its own range. Must run again after a change of the extents or the tolerance.
void set_windows(TcGroup* g) {
  const int32_t t = g->tolerance;
  g->window_w_lo = std::min(g->max_width - t, g->min_width);
  g->window_w_hi = std::max(g->max_width, g->min_width + t);
  g->window_h_lo = std::min(g->max_height - t, g->min_height);
  g->window_h_hi = std::max(g->max_height, g->min_height + t);
}

void include(TcGroup* g, const TcClass* c) {
  g->min_width = std::min(g->min_width, c->width);
  g->max_width = std::max(g->max_width, c->width);
  g->min_height = std::min(g->min_height, c->height);
  g->max_height = std::max(g->max_height, c->height);
}

// Joins the group of `found` and the group of `rematched` (or the classes themselves).
int TC_LinkClasses(IPWState* state, TC_Context* ctx, TcClass* y, TcClass* x) {
  if (!y->group && !x->group) {
    auto* g = static_cast<TcGroup*>(tc_pool_get(state, ctx, &ctx->class_pool));
    if (!g) return tc_code::kNoMemory;
    g->min_width = g->max_width = y->width;
    g->min_height = g->max_height = y->height;
    include(g, x);
    g->tolerance = std::max(0, std::min(std::max(g->min_width, g->max_height), 2));
    set_windows(g);
    g->stroke = (y->stroke + x->stroke) / 2;
    g->larger_side = std::min(y->larger_side, x->larger_side);
    g->members = 2;
    y->group = x->group = g;
    // Two classes form the smallest ring; a class outside any group has a null group_next.
    y->group_next = x;
    x->group_next = y;
  } else if (!y->group || !x->group) {
    TcClass* in = y->group ? y : x;
    TcClass* out = y->group ? x : y;
    TcGroup* g = in->group;
    out->group_next = in->group_next;
    in->group_next = out;
    out->group = g;
    g->members++;
    include(g, out);
    // A group starts with a tolerance of at most 2, and joining can lower it but not raise it.
    g->tolerance = std::max(0, std::min(g->tolerance, std::max(g->max_width, g->max_height)));
    set_windows(g);
  } else if (y->group != x->group) {
    TcGroup* g = y->group;
    TcGroup* h = x->group;
    // Walks x's ring while it is still separate, so just h's members are moved to g; none may
    // point at h once it returns to the pool.
    for (TcClass* m = x;;) {
      m->group = g;
      m = m->group_next;
      if (m == x) break;
    }
    // Exchanging one successor in each of two separate rings splices them: y-a-y and x-b-x become
    // y-b-x-a-y. Within a single ring the same swap would split it, hence the test for different
    // groups.
    std::swap(y->group_next, x->group_next);
    g->min_width = std::min(g->min_width, h->min_width);
    g->max_width = std::max(g->max_width, h->max_width);
    g->min_height = std::min(g->min_height, h->min_height);
    g->max_height = std::max(g->max_height, h->max_height);
    g->tolerance = std::min(g->tolerance, h->tolerance);
    g->stroke = (g->stroke + h->stroke) / 2;
    g->larger_side = std::min(g->larger_side, h->larger_side);
    g->members += h->members;
    set_windows(g);
    tc_pool_put(&ctx->class_pool, h);
  }
  // Added even when both were already in one group, so a class found repeatedly gains weight:
  // counts 5 and 3 add 8 to both each time.
  const int32_t w = y->instance_count + x->instance_count;
  y->group_weight += w;
  x->group_weight += w;
  return 0;
}

// Copies runs into scratch runs of the pool, moved and re-tagged as the variant asks.
int copy_runs(IPWState* state, TC_Context* ctx, const TcRun* from, int variant, int32_t width,
              TcRun** out, int32_t* doubled) {
  TcRun* head = nullptr;
  TcRun** tail = &head;
  int64_t sum = 0;
  auto add = [&](int32_t s, int32_t e, uint64_t tag, int32_t line) {
    auto* r = static_cast<TcRun*>(tc_pool_get(state, ctx, &ctx->run_pool));
    if (!r) return false;
    r->start = static_cast<int16_t>(s);
    r->end = static_cast<int16_t>(e);
    r->tag = tag;
    r->row = line;
    *tail = r;
    tail = &r->next;
    // Run ends are inclusive and lie two units per pixel about the centre, so this is twice the
    // pixel count: -4 to 4 adds 10 for 5 pixels.
    sum += e - s + 2;
    return true;
  };
  bool ok = true;
  if (variant == 1 && from) {
    // One row lower: a zero-length run under the centre of the first run, parities inverted.
    const int32_t mid = (from->start + from->end) / 2;
    ok = add(mid, mid, 2, 0);
  }
  // Variant 2 is one column wider, which moves the left edge from -(width - 1) to -width. At width
  // 5, a run from -4 to 4 touches that edge and grows to -5 to 5, six pixels; one from -2 to 0
  // becomes -1 to 1, one pixel further right.
  for (const TcRun* r = from; r && ok; r = r->next) {
    if (variant == 1)
      ok = add(r->start, r->end, r->tag ^ 6, r->row + 1);
    else if (variant == 2)
      ok = add(r->start == -(width - 1) ? -width : r->start + 1, r->end + 1, r->tag, r->row);
    else
      ok = add(r->start, r->end, r->tag, r->row);
  }
  *tail = nullptr;
  if (!ok) {
    tc_runs_release(ctx, head);
    return tc_code::kNoMemory;
  }
  *out = head;
  *doubled = static_cast<int32_t>(sum);
  return 0;
}

// Re-matches class x (or one of its shifted variants) and links it with what it finds.
int rematch(IPWState* state, TC_Context* ctx, TcClass* x, int variant, int32_t flag) {
  TcShape s;
  std::memset(&s, 0, sizeof s);
  s.width = x->width + (variant == 2 ? 1 : 0);
  s.height = x->height + (variant == 1 ? 1 : 0);
  TcRun* runs = nullptr;
  if (int rc = copy_runs(state, ctx, x->runs, variant, x->width, &runs, &s.doubled_pixels))
    return rc;
  s.rows = runs;
  s.rematch = x;
  int rc = tc_shape_build(state, ctx, &s);
  if (rc == 0) {
    // The shape carries the size range its group would have with it, so a match is judged for the
    // group and not for x alone.
    if (x->group) {
      s.min_width = std::min(x->group->min_width, s.width);
      s.max_width = std::max(x->group->max_width, s.width);
      s.min_height = std::min(x->group->min_height, s.height);
      s.max_height = std::max(x->group->max_height, s.height);
    } else {
      s.min_width = s.max_width = s.width;
      s.min_height = s.max_height = s.height;
    }
    TcClass* found = nullptr;
    rc = TC_MatchShape(ctx, s, flag, &found);
    if (rc == 0 && found) rc = TC_LinkClasses(state, ctx, found, x);
    tc_shape_release(ctx, &s);
  }
  // The shape merely borrows the runs, so they are given back here whether building and matching
  // succeeded or not.
  tc_runs_release(ctx, runs);
  return rc;
}

// Whether member d may be drawn with representative r: d's own shape against r's own outline.
int member_fits(IPWState* state, TC_Context* ctx, TcClass* d, const TcClass* r, int32_t flag,
                bool* fits) {
  TcShape s;
  if (int rc = tc_shape_of_class(state, ctx, d, &s)) return rc;
  *fits = TC_ShapeMatchesClass(ctx, s, r, flag, true);
  tc_shape_release(ctx, &s);
  return 0;
}

// Picks the representative of the group of c and gives it the instances of the members that fit
// it; members that do not fit leave the group with their own instances.
int settle_group(IPWState* state, TC_Context* ctx, TcClass* c, int32_t flag) {
  int32_t n = 0;
  for (TcClass* m = c;;) {
    ++n;
    m = m->group_next;
    if (m == c) break;
  }
  // The members are copied out first because tc_leave_group changes the ring during the second
  // pass.
  auto** members = static_cast<TcClass**>(tc_rec_malloc(state, sizeof(TcClass*) * n));
  if (!members) return tc_code::kNoMemory;
  TcClass* rep = c;
  int32_t i = 0;
  for (TcClass* m = c;;) {
    members[i++] = m;
    // The heaviest class wins, then the one with more instances; on a full tie the earlier one in
    // the ring from c stays.
    if (m->group_weight > rep->group_weight ||
        (m->group_weight == rep->group_weight && m->instance_count > rep->instance_count))
      rep = m;
    m = m->group_next;
    if (m == c) break;
  }
  int rc = 0;
  for (i = 0; i < n && rc == 0; ++i) {
    TcClass* d = members[i];
    if (d == rep) continue;
    bool fits = false;
    rc = member_fits(state, ctx, d, rep, flag, &fits);
    if (rc != 0) break;
    if (fits) {
      // An absorbed member stays in the ring with a count of 0, which later marks it for mapping
      // to the representative and freeing. With counts 8 and 3 the result is 11 and 0.
      rep->instance_count += d->instance_count;
      d->instance_count = 0;
    } else {
      tc_leave_group(ctx, d); // keeps its instances and its own class
    }
  }
  tc_rec_free(state, members);
  return rc;
}

// Order numbers: increasing height, then width, then age.
int TC_OrderClasses(IPWState* state, TC_Context* ctx) {
  const int32_t n = ctx->class_count;
  auto** all = static_cast<TcClass**>(tc_rec_malloc(state, sizeof(TcClass*) * (n + 1)));
  if (!all) return tc_code::kNoMemory;
  int32_t i = 0;
  for (TcClass* c = ctx->list_head; c && i < n; c = c->list_next)
    all[i++] = c;
  // Stable, so classes of equal size keep their list order.
  std::stable_sort(all, all + i, [](const TcClass* a, const TcClass* b) {
    return a->height != b->height ? a->height < b->height : a->width < b->width;
  });
  for (int32_t k = 0; k < i; ++k)
    all[k]->order_number = k;
  tc_rec_free(state, all);
  return 0;
}

// Most instances first; on equal counts the higher order number, thus the larger height, comes
// first. Reads order_number, so TC_OrderClasses must have run.
bool TC_CompareClasses(const TcClass* a, const TcClass* b) {
  if (a->instance_count != b->instance_count) return a->instance_count > b->instance_count;
  return a->order_number > b->order_number;
}

} // namespace

int TC_MergeClasses(IPWState* state, TC_Context* ctx, TC_MergeEntry* map, uint32_t map_count) {
  if (!state) return tc_code::kNullState;
  if (int rc = tc_yield(state)) return TC_FAIL(state, TcModule::Compress, rc);
  if (!ctx || !map || (ctx->bound && ctx->exact))
    return TC_FAIL(state, TcModule::Compress, tc_code::kBadParameter);
  // Cleared before the test for an empty context, so that case too returns a map of unmapped
  // entries.
  for (uint32_t i = 0; i < map_count; ++i)
    map[i] = TC_MergeEntry{0, 0, 0, 0, kTcUnmapped};
  if (ctx->class_count == 0) return 0;
  if (map_count < static_cast<uint32_t>(ctx->class_count))
    return TC_FAIL(state, TcModule::Compress, tc_code::kBadParameter);
  tc_free_index(state, ctx);
  ctx->merge_mode = true;
  const int32_t flag = ctx->tolerant_value < 0 ? 0 : ctx->tolerant_value;
  int rc = 0;
  for (TcClass* x = ctx->list_tail; x && rc == 0; x = x->list_prev) {
    if (x->width > kTcMaxRematchSide || x->height > kTcMaxRematchSide || !x->has_features) continue;
    rc = rematch(state, ctx, x, 0, flag);
    // Shifted variants are tried from 15 pixels on the shorter side: 15 by 15 qualifies, 14 by 40
    // does not.
    if (rc == 0 && std::min(x->width, x->height) >= 15) {
      rc = rematch(state, ctx, x, 1, flag);
      if (rc == 0) rc = rematch(state, ctx, x, 2, flag);
    }
  }
  if (rc != 0) return TC_FAIL(state, TcModule::Compress, rc);
  // Representatives.
  for (TcClass* c = ctx->list_head; c && rc == 0; c = c->list_next)
    if (c->group_next && c->instance_count > 0 && c->group_next->instance_count > 0)
      rc = settle_group(state, ctx, c, flag);
  if (rc == 0) rc = TC_OrderClasses(state, ctx);
  if (rc != 0) return TC_FAIL(state, TcModule::Compress, rc);
  int32_t result = 0;
  for (TcClass* c = ctx->list_head; c; c = c->list_next)
    if (c->instance_count > 0) ++result;
  auto** order = static_cast<TcClass**>(tc_rec_malloc(state, sizeof(TcClass*) * (result + 1)));
  if (!order) return TC_FAIL(state, TcModule::Compress, tc_code::kNoMemory);
  int32_t k = 0;
  for (TcClass* c = ctx->list_head; c; c = c->list_next)
    if (c->instance_count > 0) order[k++] = c;
  std::stable_sort(order, order + result, TC_CompareClasses);
  // Every index must come from this context's numbering.
  for (TcClass* c = ctx->list_head; c; c = c->list_next)
    if (c->index < 0 || static_cast<uint32_t>(c->index) >= map_count) {
      // No class has been freed and no index changed up to here.
      tc_rec_free(state, order);
      return TC_FAIL(state, TcModule::Compress, tc_code::kInternal);
    }
  for (int32_t n = 0; n < result; ++n) {
    TcClass* r = order[n];
    // Ends because TC_FreeClass takes d out of the ring. The entry is written first, as it reads
    // d.
    while (r->group_next) {
      TcClass* d = r->group_next;
      map[d->index] =
          TC_MergeEntry{static_cast<uint32_t>(d->width), static_cast<uint32_t>(d->height),
                        d->left_signature, d->right_signature, n};
      TC_FreeClass(state, ctx, d);
    }
    map[r->index] = TC_MergeEntry{static_cast<uint32_t>(r->width), static_cast<uint32_t>(r->height),
                                  r->left_signature, r->right_signature, n};
    // The map is keyed by the old index, so this comes last: old index 7 at rank 2 sets map[7] to
    // 2, then the class becomes 2.
    r->index = n;
  }
  // The class list in the new order.
  ctx->list_head = ctx->list_tail = nullptr;
  // Relinked from an empty list after the freeing, so list position, index and rank agree from 0
  // to result - 1.
  for (int32_t n = 0; n < result; ++n) {
    TcClass* r = order[n];
    r->list_prev = ctx->list_tail;
    r->list_next = nullptr;
    if (ctx->list_tail)
      ctx->list_tail->list_next = r;
    else
      ctx->list_head = r;
    ctx->list_tail = r;
  }
  ctx->class_count = result;
  tc_rec_free(state, order);
  return 0;
}

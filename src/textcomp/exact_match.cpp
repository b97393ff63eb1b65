/*
 * Turns a framed page into symbol classes and a stream of instances, each instance naming its
 * class by index. TC_CompressExact prepares the context and the stream writer, then starts the
 * scanner, which calls TC_MatchExact for each finished component. The callback centres the runs,
 * looks for a class with the same runs and writes the instance before the scanner goes on. An
 * error in the callback ends the scan and becomes the result of the whole call.
 */
#include "textcomp/exact_match.h"

#include "textcomp/components.h"
#include "textcomp/symbol_stream.h"
#include "textcomp/tc_errors.h"

namespace {

struct ExactJob {
  TC_Context* ctx;
  int32_t param;
};

// Rows are not compared: an 8-connected component has runs in every row it spans, so a change of
// the parity tag marks the next row.
bool same_runs(const TcRun* a, const TcRun* b) {
  for (; a && b; a = a->next, b = b->next)
    if (a->start != b->start || a->end != b->end || a->tag != b->tag) return false;
  return a == nullptr && b == nullptr;
}

// Classes of the component's size, compared pixel for pixel through their run lists.
TcClass* find_class(TC_Context* ctx, const TcComponent& c, int32_t doubled_pixels) {
  const bool overflow = c.width >= kTcHashSide || c.height >= kTcHashSide;
  for (TcClass* k = tc_lookup_head(ctx, c.width, c.height); k; k = k->bucket_next) {
    if (overflow) {
      // The overflow list is sorted by height, then width.
      if (k->height > c.height || (k->height == c.height && k->width > c.width)) break;
    }
    if (k->width == c.width && k->height == c.height && k->doubled_pixels == doubled_pixels &&
        k->run_count == c.run_count && same_runs(k->runs, c.runs))
      return k;
  }
  return nullptr;
}

// Records the instance (a new class when nothing matched) and writes it to the stream at once.
int TC_EmitExact(IPWState* state, TC_Context* ctx, const TcComponent& c, int32_t doubled,
                 TcClass* cls) {
  ctx->instance_count++;
  if (cls) {
    cls->instance_count++;
  } else {
    // The scanner takes c.runs back as soon as the callback returns, so that list must not be
    // relied on later.
    cls = tc_new_class(state, ctx, c.width, c.height, doubled, c.run_count, c.runs);
    if (!cls) return TC_FAIL(state, TcModule::Compress, tc_code::kNoMemory);
  }
  // The position is the bottom right corner in page coordinates: left 42 and width 10 give x = 42
  // - 32 + 9 = 19.
  const int32_t x = c.left - 32 + c.width - 1;
  const int32_t y = c.top - 32 + c.height - 1;
  if (int rc = tc_write_exact(state, ctx, x, y, cls->index))
    return TC_FAIL(state, TcModule::Compress, rc);
  return 0;
}

// The component callback: centre coordinates, then the class search unless every component is
// to be a class of its own.
int TC_MatchExact(IPWState* state, void* user, const TcComponent& c) {
  auto* job = static_cast<ExactJob*>(user);
  // Must come before the search, which compares centred runs: with left 40 and width 5, the run 40
  // to 44 becomes -4 to 4.
  tc_center_runs(c);
  const int32_t doubled = 2 * c.pixels;
  TcClass* cls = job->param == 0 ? find_class(job->ctx, c, doubled) : nullptr;
  return TC_EmitExact(state, job->ctx, c, doubled, cls);
}

void release_writer(TC_Context* ctx) {
  ctx->buffer = nullptr;
  ctx->buffer_ptr = nullptr;
  ctx->capacity_ptr = nullptr;
}

} // namespace

int TC_CompressExact(IPWState* state, const uint8_t* origin, int32_t framed_width,
                     int32_t framed_height, int32_t bytes_per_line, TC_Context* ctx,
                     int32_t exact_param, uint8_t** buffer, uint32_t* capacity, TC_Info* info) {
  if (!state) return tc_code::kNullState;
  if (!origin || !ctx || !buffer || !*buffer || !info || !capacity || *capacity == 0)
    return TC_FAIL(state, TcModule::Compress, tc_code::kBadParameter);
  if (ctx->bound && !ctx->exact) return TC_FAIL(state, TcModule::Compress, tc_code::kBadParameter);
  if (!ctx->bound) {
    ctx->bound = true;
    ctx->exact = true;
    ctx->exact_value = exact_param;
    ctx->tolerant_value = -1;
  }
  tc_free_index(state, ctx);
  ctx->run_pool.max_blocks = static_cast<int32_t>(ctx->run_budget / ctx->run_pool.per_block + 1);
  ctx->page_width = framed_width - 64;
  ctx->page_height = framed_height - 64;
  // Classes from an earlier call that lack their exact-matching fields get them.
  for (TcClass* k = ctx->list_head; k; k = k->list_next) {
    if (k->run_count != 0) continue;
    int64_t doubled = 0;
    for (const TcRun* r = k->runs; r; r = r->next) {
      k->run_count++;
      // Centred ends are doubled, so a run of 5 pixels from -4 to 4 adds 4 + 4 + 2 = 10, twice its
      // pixels.
      doubled += r->end - r->start + 2;
    }
    k->doubled_pixels = static_cast<int32_t>(doubled);
    k->larger_side = k->width > k->height ? k->width : k->height;
    k->instance_count = 1;
    k->group_weight = 0;
  }
  int rc = tc_writer_begin(state, ctx, buffer, capacity, true, ctx->page_width, ctx->page_height);
  if (rc == 0) {
    // A later call uses the value bound by the first one, not its own exact_param.
    ExactJob job{ctx, ctx->exact_value};
    int callback_code = 0;
    rc = TC_ScanComponents(state, origin, framed_width, framed_height, bytes_per_line,
                           TC_MatchExact, &job, &callback_code, ctx->run_budget);
    // Code 13 only tells that the callback stopped the scan; its own code lets the caller
    // recognise a full buffer.
    if (rc == tc_code::kCallbackFailed) rc = callback_code;
  }
  if (rc == 0) rc = tc_finish_exact(state, ctx);
  if (rc == 0) info->value = ctx->used;
  // The buffer and capacity variables are the caller's, so the context must not point to them
  // after this call.
  release_writer(ctx);
  if (rc != 0) return TC_FAIL(state, TcModule::Compress, rc);
  return 0;
}

/*
 * Encodes symbol positions and class indices as a compact byte stream and decodes them again. Both
 * writers begin with tc_writer_begin and share the context's buffer, used count and last row: the
 * exact one emits an instance at once and needs rows in order, while the tolerant one keeps
 * instances in a queue sorted by x until their row can be closed. The reader is opened by
 * tc_stream_open and advanced by tc_stream_next, on which counting, placing and rewriting are
 * built. TC_RewriteStream joins the two halves, reading one stream and feeding its instances,
 * moved to their new classes, into the tolerant queue.
 */
#include "textcomp/symbol_stream.h"

#include <cstring>

#include "textcomp/tc_errors.h"

namespace {

// Longest forms of the byte grammar.
constexpr int32_t kMaxLineStep = 16383;
// Largest x two bytes can hold: 255 * 128 + 127.
constexpr int32_t kMaxAbsoluteX = 32767;
// The high byte of a two-byte x step is signed, so steps run from -128 * 128 up to 127 * 128 +
// 127.
constexpr int32_t kMinXStep = -16384;
constexpr int32_t kMaxXStep = 16383;
// Rows beyond any page a stream can describe: a reader stops there instead of overflowing.
constexpr int32_t kMaxStreamRow = 1 << 24;
// Bytes of the longest instance: line close, same-line code, two-byte x, four-byte index.
constexpr uint32_t kWorstInstance = 9;

// Makes room for n more bytes, doubling the buffer where the writer may grow it.
int ensure(IPWState* state, TC_Context* ctx, uint32_t n) {
  // The sum is taken in 64 bits so that it cannot wrap. One doubling may not be enough for n,
  // hence the loop.
  while (static_cast<uint64_t>(ctx->used) + n > ctx->capacity) {
    if (!ctx->can_grow) return tc_code::kBufferOverflow;
    const uint64_t doubled = static_cast<uint64_t>(ctx->capacity) * 2;
    // A capacity of 0 would stay 0 when doubled and loop forever. Large sizes are refused too,
    // except a doubling that lands exactly on the stream cap.
    if (doubled == 0 || (doubled >= 0x63FFFFF && doubled != kTcMaxStreamCapacity))
      return tc_code::kBufferOverflow;
    auto* moved = static_cast<uint8_t*>(tc_rec_realloc(state, ctx->buffer, doubled));
    if (!moved) return tc_code::kBufferOverflow;
    ctx->buffer = moved;
    ctx->capacity = static_cast<uint32_t>(doubled);
    // The caller's pointer and size follow each move at once, so the caller holds the live block
    // even when a later step fails.
    if (ctx->buffer_ptr) *ctx->buffer_ptr = moved;
    if (ctx->capacity_ptr) *ctx->capacity_ptr = ctx->capacity;
  }
  return 0;
}

// Callers have made room with ensure().
void put(TC_Context* ctx, uint8_t b) { ctx->buffer[ctx->used++] = b; }

// Takes 0 to 32767. For example 300 becomes 172, 2, because 300 = 2 * 128 + 44 and 44 + 128 = 172;
// the added 128 marks the two-byte form.
void put_absolute_x(TC_Context* ctx, int32_t x) {
  if (x < 128) {
    put(ctx, static_cast<uint8_t>(x));
  } else {
    put(ctx, static_cast<uint8_t>(x % 128 + 128));
    put(ctx, static_cast<uint8_t>((x / 128) % 256));
  }
}

// Callers pass 1 to 16383. Zero would read as the end of the stream, and the upper limit keeps the
// second byte below 128, so no real step can look like the same-line code FF FF.
void put_line_step(TC_Context* ctx, int32_t step) {
  if (step < 128) {
    put(ctx, static_cast<uint8_t>(step));
  } else {
    put(ctx, static_cast<uint8_t>(step % 128 + 128));
    put(ctx, static_cast<uint8_t>((step / 128) % 256));
  }
}

// x step d, 1 to 127 in one byte, else (d mod 128) + 128 and floor(d / 128) as a signed byte.
void put_x_step(TC_Context* ctx, int32_t d) {
  if (d >= 1 && d <= 127) {
    put(ctx, static_cast<uint8_t>(d));
    return;
  }
  // The remainder of a negative d is negative in C++, so it is brought into 0 to 127 first. For d
  // = -5, low is 123 and high is (-5 - 123) / 128 = -1, giving bytes 251, 255; the reader computes
  // -128 + 123 = -5.
  const int32_t low = ((d % 128) + 128) % 128;
  const int32_t high = (d - low) / 128;
  put(ctx, static_cast<uint8_t>(low + 128));
  put(ctx, static_cast<uint8_t>(static_cast<int8_t>(high)));
}

// An index takes one byte or four, with nothing in between. For example 40000 becomes 192, 56, 1,
// 0, read back as 64 + 56 * 128 + 1 * 32768.
void put_index(TC_Context* ctx, int32_t i) {
  if (i < 128) {
    put(ctx, static_cast<uint8_t>(i));
    return;
  }
  const uint32_t u = static_cast<uint32_t>(i);
  put(ctx, static_cast<uint8_t>(u % 128 + 128));
  put(ctx, static_cast<uint8_t>((u / 128) % 256));
  const uint32_t high = u / 32768;
  put(ctx, static_cast<uint8_t>(high & 0xFF));
  put(ctx, static_cast<uint8_t>(high >> 8));
}

// The escape form for a position the short forms cannot reach: close the line, same-line code,
// absolute x.
void put_same_line(TC_Context* ctx, int32_t x) {
  put(ctx, 0);
  put(ctx, 0xFF);
  put(ctx, 0xFF);
  put_absolute_x(ctx, x);
}

// Hands pending instances back to the pool and marks the row range as unset. Running it when a
// stream starts keeps leftovers of a failed stream out of the next one.
void clear_queue(TC_Context* ctx) {
  for (TcPending* p = ctx->queue_head; p;) {
    TcPending* next = p->next;
    tc_pool_put(&ctx->pending_pool, p);
    p = next;
  }
  ctx->queue_head = ctx->queue_tail = ctx->queue_cursor = nullptr;
  ctx->queue_count = 0;
  ctx->queue_active = false;
  ctx->queue_low = -1;
  ctx->queue_high = -1;
}

// Writes the pending instances of row r, in queue order, as one line.
int TC_WriteLine(IPWState* state, TC_Context* ctx, int32_t r) {
  // The queue is sorted by x across all rows together, so the instances of one row have to be
  // picked out of it. A row with none writes no bytes; the gap simply goes into the next line's
  // step.
  TcPending* p = ctx->queue_head;
  while (p && p->row != r)
    p = p->next;
  if (!p) return 0;
  if (int rc = ensure(state, ctx, 3 + kWorstInstance)) return rc;
  if (r > ctx->last_row) {
    const int32_t step = r - ctx->last_row;
    if (step > kMaxLineStep) return tc_code::kBadParameter; // no encoding for such a gap
    put_line_step(ctx, step);
  } else {
    // The row was written already (placement moved an instance back by a row): continue it.
    put(ctx, 0xFF);
    put(ctx, 0xFF);
  }
  ctx->last_row = r > ctx->last_row ? r : ctx->last_row;
  bool first = true;
  int32_t prev_x = 0;
  while (p) {
    // Read before the instance returns to the pool, since tc_pool_put overwrites its first bytes.
    TcPending* next = p->next;
    if (p->row == r) {
      if (p->x < 0 || p->x > kMaxAbsoluteX) return tc_code::kBadParameter;
      // The extra byte beyond the worst instance is room for the 0 that closes the line after the
      // loop.
      if (int rc = ensure(state, ctx, kWorstInstance + 1)) return rc;
      if (first) {
        put_absolute_x(ctx, p->x);
      } else {
        // The queue order makes d zero or positive here, so unlike in tc_write_exact no lower
        // limit needs testing.
        const int32_t d = p->x - prev_x;
        if (d == 0 || d > kMaxXStep)
          put_same_line(ctx, p->x);
        else
          put_x_step(ctx, d);
      }
      put_index(ctx, p->index);
      first = false;
      prev_x = p->x;
      // Out of the queue.
      if (p->prev)
        p->prev->next = p->next;
      else
        ctx->queue_head = p->next;
      if (p->next)
        p->next->prev = p->prev;
      else
        ctx->queue_tail = p->prev;
      // The cursor must not point at an instance that is back in the pool, or the next search
      // would start from a recycled element.
      if (ctx->queue_cursor == p) ctx->queue_cursor = nullptr;
      ctx->queue_count--;
      tc_pool_put(&ctx->pending_pool, p);
    }
    p = next;
  }
  put(ctx, 0);
  return 0;
}

} // namespace

int tc_writer_begin(IPWState* state, TC_Context* ctx, uint8_t** buffer_ptr, uint32_t* capacity_ptr,
                    bool can_grow, int32_t width, int32_t height) {
  clear_queue(ctx);
  ctx->buffer_ptr = buffer_ptr;
  ctx->capacity_ptr = capacity_ptr;
  // The writer works on its own copies of address and size, and ensure() reports changes through
  // the two pointers. What they point to must therefore outlive the writing of the stream.
  ctx->buffer = *buffer_ptr;
  ctx->capacity = *capacity_ptr;
  ctx->can_grow = can_grow;
  ctx->used = 0;
  // Starting at -1 makes row 0 a line step of 1, as a step of 0 is taken by the end mark.
  ctx->last_row = -1;
  ctx->last_x = 0;
  if (int rc = ensure(state, ctx, kTcHeaderSize)) return rc;
  std::memset(ctx->buffer, 0, kTcHeaderSize);
  std::memcpy(ctx->buffer, kTcStreamMagic, 4);
  ctx->buffer[4] = 2;
  // Width and height are stored low byte first and keep only their lower 16 bits.
  ctx->buffer[6] = static_cast<uint8_t>(width & 0xFF);
  ctx->buffer[7] = static_cast<uint8_t>((width >> 8) & 0xFF);
  ctx->buffer[8] = static_cast<uint8_t>(height & 0xFF);
  ctx->buffer[9] = static_cast<uint8_t>((height >> 8) & 0xFF);
  ctx->used = kTcHeaderSize;
  return 0;
}

// Instances must come with y never decreasing, but x may go either way within a row. Every refusal
// happens before the first byte is put, so a refused instance leaves the bytes written so far and
// the last position as they were.
int tc_write_exact(IPWState* state, TC_Context* ctx, int32_t x, int32_t y, int32_t index) {
  if (x < 0 || x > kMaxAbsoluteX || y < 0 || index < 0) return tc_code::kBadParameter;
  if (int rc = ensure(state, ctx, kWorstInstance + 2)) return rc;
  if (y == ctx->last_row) {
    const int32_t d = x - ctx->last_x;
    if (d == 0 || d < kMinXStep || d > kMaxXStep)
      put_same_line(ctx, x);
    else
      put_x_step(ctx, d);
  } else {
    const int32_t step = y - ctx->last_row;
    if (step < 0) return tc_code::kInternal;                // instances come in row order
    if (step > kMaxLineStep) return tc_code::kBadParameter; // no encoding for such a gap
    // The previous line is closed only when there is one; before the first instance last_row is
    // still -1.
    if (ctx->last_row >= 0) put(ctx, 0);
    put_line_step(ctx, step);
    put_absolute_x(ctx, x);
  }
  put_index(ctx, index);
  ctx->last_row = y;
  ctx->last_x = x;
  return 0;
}

// The first 0 closes the open line and the second stands where a line step would, ending the
// stream. With no instance written, the first one already ends it.
int tc_finish_exact(IPWState* state, TC_Context* ctx) {
  if (int rc = ensure(state, ctx, 2)) return rc;
  put(ctx, 0);
  put(ctx, 0);
  return 0;
}

int tc_queue_instance(IPWState* state, TC_Context* ctx, int32_t x, int32_t row, int32_t index,
                      int32_t bottom) {
  if (x < 0 || x > kMaxAbsoluteX || row < 0 || index < 0) return tc_code::kBadParameter;
  const int32_t b = bottom < 0 ? row : bottom;
  // For example, after an instance with bottom 10 and row 10 the range is 9 to 11. One with bottom
  // 12 then writes rows 9 and 10, and row 11 stays open.
  if (ctx->queue_active) {
    // Rows below b - 1 can receive nothing more: write them.
    for (int32_t r = ctx->queue_low; r < b - 1 && ctx->queue_count > 0; ++r)
      if (int rc = TC_WriteLine(state, ctx, r)) return rc;
    if (b - 1 > ctx->queue_low) ctx->queue_low = b - 1;
    if (row < ctx->queue_low) ctx->queue_low = row;
    if (b + 1 > ctx->queue_high) ctx->queue_high = b + 1;
    if (row > ctx->queue_high) ctx->queue_high = row;
  } else {
    ctx->queue_active = true;
    // The range must cover the row of every queued instance, because tc_finish_tolerant visits no
    // row outside it.
    ctx->queue_low = b - 1 < row ? b - 1 : row;
    ctx->queue_high = b + 1 > row ? b + 1 : row;
  }
  auto* p = static_cast<TcPending*>(tc_pool_get(state, ctx, &ctx->pending_pool));
  if (!p) return tc_code::kNoMemory;
  p->x = x;
  p->row = row;
  p->index = index;
  // Sorted by x; equal x stay in the order they came. The search starts at the most recently
  // inserted instance when it lies at or left of the new one.
  TcPending* at =
      (ctx->queue_cursor && ctx->queue_cursor->x <= x) ? ctx->queue_cursor : ctx->queue_head;
  // Passing over equal x puts the new instance behind its equals. Starting at the cursor gives the
  // same place as starting at the head, as nothing to the left of the cursor has a larger x.
  while (at && at->x <= x)
    at = at->next;
  // When no larger x was found, the instance goes behind the tail. In an empty queue the tail is
  // null too, and the instance becomes both head and tail.
  p->next = at;
  p->prev = at ? at->prev : ctx->queue_tail;
  if (p->prev)
    p->prev->next = p;
  else
    ctx->queue_head = p;
  if (at)
    at->prev = p;
  else
    ctx->queue_tail = p;
  ctx->queue_cursor = p;
  ctx->queue_count++;
  return 0;
}

// TC_WriteLine closes its own lines, so a single 0 is enough here where the exact stream needs
// two.
int tc_finish_tolerant(IPWState* state, TC_Context* ctx) {
  if (ctx->queue_active) {
    for (int32_t r = ctx->queue_low; r <= ctx->queue_high && ctx->queue_count > 0; ++r)
      if (int rc = TC_WriteLine(state, ctx, r)) return rc;
  }
  // An instance still queued had a row outside the range; this is reported instead of dropping it
  // silently.
  if (ctx->queue_count != 0) return tc_code::kInternal;
  if (int rc = ensure(state, ctx, 1)) return rc;
  put(ctx, 0);
  return 0;
}

// Centres the class box over the component and returns the box's right edge as x. With left 10,
// width 5 and a class 8 wide, x is 10 + 14 / 2 - 1 = 16: the class covers columns 9 to 16 around
// the component's 10 to 14.
void tc_place_instance(int32_t left, int32_t top, int32_t width, int32_t height, uint32_t s,
                       uint32_t t, const TcClass* cls, int32_t page_height, int32_t* out_x,
                       int32_t* out_row) {
  *out_x = left + (cls->width + width + 1) / 2 - 1;
  int32_t row = top + height - 1;
  const uint32_t S = cls->left_signature, T = cls->right_signature;
  // Differing signature bits with no shift, for the left and the right side. The next two lines
  // count them again with the class's signatures, then the component's, shifted by one bit. Fewer
  // differing bits mean a better fit.
  const int r = __builtin_popcount(s ^ S), u = __builtin_popcount(t ^ T);
  const int w = __builtin_popcount((S >> 1) ^ s), g = __builtin_popcount((T >> 1) ^ t);
  const int v = __builtin_popcount((s >> 1) ^ S), k = __builtin_popcount((t >> 1) ^ T);
  // Better means that neither side gets worse and at least one improves.
  const bool class_better = w <= r && g <= u && (w < r || g < u);
  const bool instance_better = v <= r && k <= u && (v < r || k < u);
  // A move also requires that the opposite shift improves neither side, and that the row stays on
  // the page.
  const bool move_up = class_better && v >= r && k >= u && row > 0;
  const bool move_down = instance_better && w >= r && g >= u && row + 1 < page_height;
  // With unequal heights only one direction is open: a taller component may move up, a shorter one
  // down. Equal heights allow both, and no conflict arises because move_down requires w >= r and g
  // >= u, which class_better rules out.
  if (height > cls->height) {
    if (move_up) --row;
  } else if (height < cls->height) {
    if (move_down) ++row;
  } else if (class_better) {
    if (move_up) --row;
  } else if (move_down) {
    ++row;
  }
  *out_row = row;
}

int tc_stream_open(TcStreamReader* r, const uint8_t* data, uint32_t length, bool rewrite_only) {
  if (!data || length < kTcHeaderSizeV1 || std::memcmp(data, kTcStreamMagic, 4) != 0)
    return tc_code::kBadParameter;
  const int32_t version = data[4] | (data[5] << 8);
  if (version > 2 || (rewrite_only && version != 2)) return tc_code::kBadParameter;
  // Version 1 has the short header; versions 0 and 2 are read with the long one. The reader is not
  // touched until the checks have passed.
  const uint32_t body = version == 1 ? kTcHeaderSizeV1 : kTcHeaderSize;
  if (length < body) return tc_code::kBadParameter;
  r->data = data;
  r->length = length;
  r->pos = body;
  r->version = version;
  r->x = 0;
  r->y = -1;
  // A lead of 0 means that no line is open, so the first call to tc_stream_next expects a line
  // step.
  r->lead = 0;
  r->strict_same_line = rewrite_only;
  return 0;
}

// The byte after an instance is read ahead into lead: 0 closes the line, anything else begins an x
// step. The body 1, 5, 3, 4, 7, 0, 0 gives row 0, x 5, index 3, then x 9, index 7; the last 0
// returns 1.
int tc_stream_next(TcStreamReader* r, int32_t* out_x, int32_t* out_y, int32_t* out_index) {
  auto next_byte = [r](uint8_t* b) {
    if (r->pos >= r->length) return false;
    *b = r->data[r->pos++];
    return true;
  };
  uint8_t b = 0, c = 0;
  if (r->lead == 0) {
    if (!next_byte(&b)) return tc_code::kBadParameter;
    if (b == 0) return 1;
    if (b < 128) {
      r->y += b;
    } else {
      if (!next_byte(&c)) return tc_code::kBadParameter;
      // Bytes 0x80 0x90 mean the same line to the loose reader, while the strict one refuses them
      // below.
      const bool same_line = r->strict_same_line ? (b == 0xFF && c == 0xFF) : c >= 128;
      if (!same_line) {
        if (c >= 128) return tc_code::kBadParameter;
        r->y += c * 128 + (b - 128);
      }
    }
    // This also catches a same-line code before any row has been set, since y is still -1 then.
    if (r->y < 0 || r->y > kMaxStreamRow) return tc_code::kBadParameter;
    if (!next_byte(&b)) return tc_code::kBadParameter;
    if (b < 128) {
      r->x = b;
    } else {
      if (!next_byte(&c)) return tc_code::kBadParameter;
      r->x = c * 128 + (b - 128);
    }
  } else {
    b = r->lead;
    if (b < 128) {
      r->x += b;
    } else {
      if (!next_byte(&c)) return tc_code::kBadParameter;
      r->x += static_cast<int8_t>(c) * 128 + (b - 128);
    }
    // Steps are signed, so a sum can leave the valid range on either side. The absolute form above
    // cannot exceed 32767 and needs no such test.
    if (r->x < 0 || r->x > kMaxAbsoluteX) return tc_code::kBadParameter;
  }
  if (!next_byte(&b)) return tc_code::kBadParameter;
  int32_t index = b;
  if (b >= 128) {
    uint8_t b1, b2, b3;
    if (!next_byte(&b1) || !next_byte(&b2) || !next_byte(&b3)) return tc_code::kBadParameter;
    // The largest four-byte value is 127 + 255 * 128 + 65535 * 32768 = 2147483647, which just fits
    // an int32_t.
    index = (b - 128) + b1 * 128 + (b2 | (b3 << 8)) * 32768;
  }
  // A stream that stops right after an index is malformed, as at least a closing 0 must follow.
  // The outputs are set only once this byte has been read.
  if (!next_byte(&r->lead)) return tc_code::kBadParameter;
  *out_x = r->x;
  *out_y = r->y;
  *out_index = index;
  return 0;
}

// Uses the same loose reader as TC_ReadInstances, so the result is the number of records that
// function fills. It is stored only when the end mark is reached.
int TC_CountInstances(const uint8_t* stream, uint32_t length, uint32_t* out_count) {
  if (!out_count) return tc_code::kBadParameter;
  TcStreamReader r;
  if (int rc = tc_stream_open(&r, stream, length, false)) return rc;
  uint32_t n = 0;
  int32_t x, y, i;
  for (;;) {
    int rc = tc_stream_next(&r, &x, &y, &i);
    if (rc == 1) break;
    if (rc != 0) return rc;
    ++n;
  }
  *out_count = n;
  return 0;
}

int TC_ReadInstances(IPWState* state, void* const* symbols, uint32_t symbol_count, TC_Context* ctx,
                     const uint8_t* stream, uint32_t length, TC_Instance* out, uint32_t count) {
  if (!state) return tc_code::kNullState;
  if (int rc = tc_yield(state)) return rc;
  if (!ctx || !stream || !symbols || (count > 0 && !out)) return tc_code::kBadParameter;
  TcStreamReader r;
  if (int rc = tc_stream_open(&r, stream, length, false)) return rc;
  if (!ctx->index_array || ctx->index_count != ctx->class_count) {
    if (int rc = TC_IndexClasses(state, ctx)) return rc;
  }
  uint32_t n = 0;
  int32_t x, y, index;
  for (;;) {
    int rc = tc_stream_next(&r, &x, &y, &index);
    if (rc == 1) return 0;
    if (rc != 0) return rc;
    // The limit is tested when a further instance arrives, so exactly count instances are
    // accepted. A shorter stream succeeds as well and leaves the remaining records untouched.
    if (n >= count || index < 0 || static_cast<uint32_t>(index) >= symbol_count || !symbols[index])
      return tc_code::kBadParameter;
    TC_SymbolSize size;
    std::memcpy(&size, symbols[index], sizeof size);
    // The stream holds the bottom-right pixel: x = 16 with a width of 8 gives left = 9.
    out[n].left = x - size.width + 1;
    out[n].top = y - size.height + 1;
    out[n].symbol = symbols[index];
    out[n].flags = 0;
    ++n;
  }
}

int TC_RewriteStream(IPWState* state, TC_Context* ctx, const TC_MergeEntry* map, uint32_t map_count,
                     const uint8_t* input, uint32_t input_length, uint8_t* output,
                     uint32_t output_capacity, TC_Info* info) {
  if (!state) return tc_code::kNullState;
  if (int rc = tc_yield(state)) return TC_FAIL(state, TcModule::Compress, rc);
  if (!ctx || !map || !input || !output || !info || (ctx->bound && ctx->exact))
    return TC_FAIL(state, TcModule::Compress, tc_code::kBadParameter);
  TcStreamReader reader;
  if (int rc = tc_stream_open(&reader, input, input_length, true))
    return TC_FAIL(state, TcModule::Compress, rc);
  const int32_t width = input[6] | (input[7] << 8);
  const int32_t height = input[8] | (input[9] << 8);
  const bool in_place = output == input;
  // New indices may need more bytes than the old ones, and a separate output cannot grow, so some
  // spare room is demanded up front.
  if (!in_place &&
      static_cast<uint64_t>(output_capacity) < static_cast<uint64_t>(input_length) + 256)
    return TC_FAIL(state, TcModule::Compress, tc_code::kBufferOverflow);
  // In place, the stream is written into a block of our own (grown as needed, so the needed
  // length is always known) and copied over the input only when it fits.
  uint8_t* target = output;
  uint32_t capacity = output_capacity;
  if (in_place) {
    const uint64_t temp = static_cast<uint64_t>(output_capacity) + 256;
    if (temp > kTcMaxStreamCapacity)
      return TC_FAIL(state, TcModule::Compress, tc_code::kBufferOverflow);
    capacity = static_cast<uint32_t>(temp);
    target = static_cast<uint8_t*>(tc_rec_malloc(state, capacity));
    if (!target) return TC_FAIL(state, TcModule::Compress, tc_code::kNoMemory);
  }
  int rc = tc_writer_begin(state, ctx, &target, &capacity, in_place, width, height);
  int32_t x, y, index;
  while (rc == 0) {
    int step = tc_stream_next(&reader, &x, &y, &index);
    if (step == 1) break;
    if (step != 0) {
      rc = step;
      break;
    }
    if (index < 0 || static_cast<uint32_t>(index) >= map_count) {
      rc = tc_code::kBadParameter;
      break;
    }
    const TC_MergeEntry& e = map[index];
    TcClass* cls = nullptr;
    if ((rc = tc_class_by_index(state, ctx, e.new_index, &cls)) != 0) break;
    // The limits come before the casts, so that both sizes are positive and fit the signed
    // arithmetic.
    if (e.width == 0 || e.height == 0 || e.width > 0x7FFF || e.height > 0x7FFF) {
      rc = tc_code::kBadParameter;
      break;
    }
    const int32_t w = static_cast<int32_t>(e.width), h = static_cast<int32_t>(e.height);
    int32_t sx, row;
    // The merge entry's size turns the old bottom-right pixel back into a corner, from which the
    // position in the new class is worked out.
    tc_place_instance(x - w + 1, y - h + 1, w, h, e.left_signature, e.right_signature, cls, height,
                      &sx, &row);
    // The old row serves as the bottom. Rows read from a stream never decrease, so lines well
    // above it can be written already.
    rc = tc_queue_instance(state, ctx, sx, row, e.new_index, y);
  }
  if (rc == 0) rc = tc_finish_tolerant(state, ctx);
  const uint32_t produced = ctx->used;
  if (in_place) {
    if (rc == 0 && produced > output_capacity) rc = tc_code::kBufferOverflow;
    if (rc == 0) std::memcpy(output, target, produced);
    // ensure() keeps target up to date when the block moves, so this frees the current one, on
    // success and on failure alike.
    tc_rec_free(state, target);
  }
  // The writer's pointers refer to local variables of this function and must not stay in the
  // context after it returns.
  ctx->buffer = nullptr;
  ctx->buffer_ptr = nullptr;
  ctx->capacity_ptr = nullptr;
  if (rc == tc_code::kBufferOverflow) info->value = produced;
  if (rc != 0) {
    clear_queue(ctx);
    return TC_FAIL(state, TcModule::Compress, rc);
  }
  info->value = produced;
  return 0;
}

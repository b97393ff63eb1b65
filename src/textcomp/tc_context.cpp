/*
 * Manages the memory and the class tables of a compression context. Fixed-size pools carve runs,
 * classes, pending instances and outline pieces out of larger blocks, and elements go back to a
 * pool's free list rather than to the allocator. A class is linked into a list in creation order
 * and into a bucket chosen by its size, and it may also belong to a group; tc_new_class sets up
 * the first two links and TC_FreeClass undoes all three. The index array is a flat copy of the
 * list, rebuilt on demand when its length no longer equals the class count.
 */
#include "textcomp/tc_context.h"

#include <cstring>
#include <initializer_list>

#include "textcomp/bit_words.h"
#include "textcomp/tc_errors.h"

// Every block a context allocates carries this header and is linked into the context's ring, so
// that freeing the context releases everything it ever allocated.
struct TcBlock {
  // Despite its name the ring has null ends; the context points at the newest block.
  TcBlock* next;
  TcBlock* prev;
  size_t size;
  // Callers hold this address, and block_free subtracts the member's offset to find the header
  // again. Only addresses handed out by block_alloc may therefore be given to it.
  alignas(16) unsigned char data[];
};

namespace {

constexpr int32_t kRunsPerBlock = 256;
constexpr int32_t kClassesPerBlock = 128;
constexpr int32_t kPendingPerBlock = 256;
constexpr int32_t kOutlinesPerBlock = 256;

// The memory comes zeroed, which the hash table relies on: its buckets start out empty without
// further work.
void* block_alloc(IPWState* state, TC_Context* ctx, size_t size) {
  auto* b = static_cast<TcBlock*>(tc_rec_calloc(state, 1, sizeof(TcBlock) + size));
  if (!b) return nullptr;
  b->size = size;
  b->next = ctx->ring;
  b->prev = nullptr;
  if (ctx->ring) ctx->ring->prev = b;
  ctx->ring = b;
  return b->data;
}

void block_free(IPWState* state, TC_Context* ctx, void* data) {
  if (!data) return;
  auto* b = reinterpret_cast<TcBlock*>(static_cast<unsigned char*>(data) - offsetof(TcBlock, data));
  if (b->prev)
    b->prev->next = b->next;
  else
    ctx->ring = b->next;
  if (b->next) b->next->prev = b->prev;
  tc_rec_free(state, b);
}

void init_pool(TcPool* pool, size_t element_size, int32_t per_block) {
  pool->free_list = nullptr;
  pool->element_size = element_size;
  pool->per_block = per_block;
  pool->blocks = 0;
  // Zero means no limit, as tc_pool_get compares the block count only with a positive maximum.
  pool->max_blocks = 0;
}

void unlink_from_bucket(TC_Context* ctx, TcClass* cls) {
  // Without a predecessor the class is the head of its chain, and which chain that is follows from
  // its size. Width and height must therefore be the same as when it was linked.
  if (cls->bucket_prev) {
    cls->bucket_prev->bucket_next = cls->bucket_next;
  } else if (cls->width < kTcHashSide && cls->height < kTcHashSide) {
    ctx->hash[cls->height * kTcHashSide + cls->width] = cls->bucket_next;
  } else {
    ctx->overflow_head = cls->bucket_next;
  }
  if (cls->bucket_next) cls->bucket_next->bucket_prev = cls->bucket_prev;
  cls->bucket_next = cls->bucket_prev = nullptr;
}

void link_into_bucket(TC_Context* ctx, TcClass* cls) {
  // Each small size has a bucket of its own, so all classes in it are equally large and a new one
  // can simply go to the front.
  if (cls->width < kTcHashSide && cls->height < kTcHashSide) {
    TcClass*& head = ctx->hash[cls->height * kTcHashSide + cls->width];
    cls->bucket_prev = nullptr;
    cls->bucket_next = head;
    if (head) head->bucket_prev = cls;
    head = cls;
    return;
  }
  // Overflow list in increasing height, equal heights in increasing width; a new class goes
  // before the first class of its height whose width is not smaller than its own.
  TcClass* prev = nullptr;
  TcClass* at = ctx->overflow_head;
  while (at &&
         (at->height < cls->height || (at->height == cls->height && at->width < cls->width))) {
    prev = at;
    at = at->bucket_next;
  }
  cls->bucket_prev = prev;
  cls->bucket_next = at;
  if (prev)
    prev->bucket_next = cls;
  else
    ctx->overflow_head = cls;
  if (at) at->bucket_prev = cls;
}

} // namespace

// Free elements store the link to the next free one in their first bytes, so an element must be at
// least as large as a pointer. Returns null when a block limit is reached or memory runs out.
void* tc_pool_get(IPWState* state, TC_Context* ctx, TcPool* pool) {
  if (!pool->free_list) {
    if (pool->max_blocks > 0 && pool->blocks >= pool->max_blocks) return nullptr;
    auto* block = static_cast<unsigned char*>(
        block_alloc(state, ctx, pool->element_size * static_cast<size_t>(pool->per_block)));
    if (!block) return nullptr;
    pool->blocks++;
    // Linking from the last element to the first makes the pool hand them out in rising address
    // order.
    for (int32_t i = pool->per_block - 1; i >= 0; --i) {
      void* element = block + pool->element_size * static_cast<size_t>(i);
      *static_cast<void**>(element) = pool->free_list;
      pool->free_list = element;
    }
  }
  void* element = pool->free_list;
  pool->free_list = *static_cast<void**>(element);
  // Clears the free-list link as well as whatever the previous user left behind.
  std::memset(element, 0, pool->element_size);
  return element;
}

// Overwrites the start of the element, so a caller walking a list must fetch the next pointer
// first.
void tc_pool_put(TcPool* pool, void* element) {
  if (!element) return;
  *static_cast<void**>(element) = pool->free_list;
  pool->free_list = element;
}

int TC_CreateContext(IPWState* state, TC_Context** out_context) {
  if (!state) return tc_code::kNullState;
  if (int rc = tc_yield(state)) return TC_FAIL(state, TcModule::Context, rc);
  if (!out_context) return TC_FAIL(state, TcModule::Context, tc_code::kBadParameter);
  auto* ctx = static_cast<TC_Context*>(tc_rec_calloc(state, 1, sizeof(TC_Context)));
  if (!ctx) return TC_FAIL(state, TcModule::Context, tc_code::kNoMemory);
  ctx->hash =
      static_cast<TcClass**>(block_alloc(state, ctx, sizeof(TcClass*) * kTcHashSide * kTcHashSide));
  if (!ctx->hash) {
    // Nothing but the context itself has been allocated at this point, so it is all there is to
    // release.
    tc_rec_free(state, ctx);
    return TC_FAIL(state, TcModule::Context, tc_code::kNoMemory);
  }
  init_pool(&ctx->run_pool, sizeof(TcRun), kRunsPerBlock);
  init_pool(&ctx->class_pool, sizeof(TcClass), kClassesPerBlock);
  init_pool(&ctx->pending_pool, sizeof(TcPending), kPendingPerBlock);
  init_pool(&ctx->outline_pool, sizeof(TcEnvelope), kOutlinesPerBlock);
  ctx->match_budget = kTcMatchWork;
  ctx->run_budget = kTcMaxRuns;
  ctx->last_row = -1;
  ctx->tolerant_value = -1;
  ctx->exact_value = -1;
  *out_context = ctx;
  return 0;
}

int TC_FreeContext(IPWState* state, TC_Context** context) {
  if (!state) return tc_code::kNullState;
  if (int rc = tc_yield(state)) return TC_FAIL(state, TcModule::Context, rc);
  if (!context) return TC_FAIL(state, TcModule::Context, tc_code::kBadParameter);
  TC_Context* ctx = *context;
  // An already cleared pointer counts as success, so freeing twice through the same variable does
  // nothing the second time.
  if (!ctx) return 0;
  // block_free moves the head on with each call until the list is empty. This releases the hash
  // table, the index and the pool blocks, so pointers to classes or runs end with the context.
  while (ctx->ring)
    block_free(state, ctx, ctx->ring->data);
  tc_rec_free(state, ctx);
  *context = nullptr;
  return 0;
}

int TC_GetClassCount(IPWState* state, TC_Context* context, TC_Info* out_info) {
  if (!state) return tc_code::kNullState;
  if (int rc = tc_yield(state)) return TC_FAIL(state, TcModule::ClassCount, rc);
  if (!context || !out_info) return TC_FAIL(state, TcModule::ClassCount, tc_code::kBadParameter);
  out_info->value = static_cast<uint32_t>(context->class_count);
  return 0;
}

int TC_EstimateSize(IPWState* state, PIXR* image, uint32_t* out_size) {
  if (!state) return tc_code::kNullState;
  if (int rc = tc_yield(state)) return TC_FAIL(state, TcModule::Compress, rc);
  if (!image || !out_size) return TC_FAIL(state, TcModule::Compress, tc_code::kBadParameter);
  if (int rc = PIXR_ValidateForCompression(state, image))
    return TC_FAIL(state, TcModule::Compress, rc);
  const int32_t w = image->width, h = image->height;
  // The run and stream fields are 16 bits wide: larger pages cannot be described.
  if (w < 0 || h < 0 || w > kTcMaxWidth || h > kTcMaxHeight)
    return TC_FAIL(state, TcModule::Compress, tc_code::kBadParameter);
  uint64_t n = 0;
  // A page of zero width skips the pixel count and gets the minimum: 44 + 44 / 8 = 49 bytes.
  if (w > 0) {
    uint8_t* data = nullptr;
    if (int rc = PIXR_GetImageData(state, image, &data))
      return TC_FAIL(state, TcModule::Compress, rc);
    const int32_t words = (w + 31) / 32;
    // Masks the padding after the last pixel, which must not be counted. A width of 70 takes 3
    // words, and the last one holds (69 % 32) + 1 = 6 pixels.
    const uint32_t last_mask = tc_left_mask((w - 1) % 32 + 1);
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* row = data + static_cast<size_t>(y) * image->bytes_per_line;
      for (int32_t k = 0; k < words; ++k) {
        uint32_t word = tc_load_word(row + 4 * static_cast<size_t>(k));
        if (k == words - 1) word &= last_mask;
        n += static_cast<uint64_t>(__builtin_popcount(word));
      }
    }
  }
  // One byte for every 8 black pixels plus the 44 header bytes, then an eighth on top: 8000 pixels
  // give 1044 + 130 = 1174. It is an estimate, not a bound, so a writer may still have to grow the
  // buffer.
  const uint64_t s = n / 8 + 44;
  uint64_t estimate = s + s / 8;
  if (estimate > kTcMaxStreamCapacity) estimate = kTcMaxStreamCapacity;
  *out_size = static_cast<uint32_t>(estimate);
  return 0;
}

void* tc_block_alloc(IPWState* state, TC_Context* ctx, size_t size) {
  return block_alloc(state, ctx, size);
}

void tc_block_free(IPWState* state, TC_Context* ctx, void* data) { block_free(state, ctx, data); }

// Runs to the null end, so a list that shares its tail with another must not be passed here as
// long as the other is in use.
void tc_free_outline(TC_Context* ctx, TcEnvelope* head) {
  for (TcEnvelope* e = head; e;) {
    TcEnvelope* next = e->next;
    tc_pool_put(&ctx->outline_pool, e);
    e = next;
  }
}

// Group members form a singly linked ring, so the predecessor is found by walking all the way
// round. When one of two leaves, the other would point to itself; its link becomes null, it leaves
// the group as well, and the member count drops from 2 to 0, which returns the shared record.
void tc_leave_group(TC_Context* ctx, TcClass* cls) {
  TcGroup* g = cls->group;
  if (cls->group_next && cls->group_next != cls) {
    TcClass* before = cls->group_next;
    while (before->group_next != cls)
      before = before->group_next;
    before->group_next = cls->group_next == before ? nullptr : cls->group_next;
    // A ring of one is no group any more.
    if (!before->group_next) {
      before->group = nullptr;
      if (g) g->members--;
    }
  }
  cls->group_next = nullptr;
  cls->group = nullptr;
  // The shared record goes back only when no class points at it.
  if (g && --g->members <= 0) tc_pool_put(&ctx->class_pool, g);
}

void tc_free_index(IPWState* state, TC_Context* ctx) {
  block_free(state, ctx, ctx->index_array);
  ctx->index_array = nullptr;
  ctx->index_count = 0;
}

int TC_IndexClasses(IPWState* state, TC_Context* ctx) {
  if (!state) return tc_code::kNullState;
  if (!ctx) return TC_FAIL(state, TcModule::Context, tc_code::kBadParameter);
  tc_free_index(state, ctx);
  const size_t n = ctx->class_count > 0 ? static_cast<size_t>(ctx->class_count) : 0;
  // One entry more than needed, so that a context without classes still gets a real array and a
  // null pointer can mean that none has been built.
  auto** array = static_cast<TcClass**>(block_alloc(state, ctx, sizeof(TcClass*) * (n + 1)));
  if (!array) return TC_FAIL(state, TcModule::Context, tc_code::kNoMemory);
  size_t i = 0;
  // A class is numbered by its position in the list, so the array follows creation order.
  for (TcClass* c = ctx->list_head; c && i < n; c = c->list_next)
    array[i++] = c;
  // The list held fewer classes than the count claims. The array is discarded rather than
  // published with empty entries.
  if (i != n) {
    block_free(state, ctx, array);
    return TC_FAIL(state, TcModule::Context, tc_code::kInternal);
  }
  ctx->index_array = array;
  ctx->index_count = static_cast<int32_t>(n);
  return 0;
}

int tc_class_by_index(IPWState* state, TC_Context* ctx, int32_t index, TcClass** out_class) {
  if (!ctx->index_array || ctx->index_count != ctx->class_count) {
    if (int rc = TC_IndexClasses(state, ctx)) return rc;
  }
  if (index < 0 || index >= ctx->index_count) return tc_code::kBadParameter;
  *out_class = ctx->index_array[index];
  return 0;
}

// A small size yields a chain of exactly that size. Any other yields the whole overflow list with
// its mixed sizes, so the caller still has to compare width and height there.
TcClass* tc_lookup_head(TC_Context* ctx, int32_t width, int32_t height) {
  if (width < kTcHashSide && height < kTcHashSide) return ctx->hash[height * kTcHashSide + width];
  return ctx->overflow_head;
}

// Copies the runs in their order and leaves the caller's list alone. The class is linked into the
// context only after every allocation has succeeded, so null means that the tables are unchanged.
TcClass* tc_new_class(IPWState* state, TC_Context* ctx, int32_t width, int32_t height,
                      int32_t doubled_pixels, int32_t run_count, const TcRun* runs) {
  auto* cls = static_cast<TcClass*>(tc_pool_get(state, ctx, &ctx->class_pool));
  if (!cls) return nullptr;
  TcRun* head = nullptr;
  TcRun** tail = &head;
  for (const TcRun* r = runs; r; r = r->next) {
    auto* copy = static_cast<TcRun*>(tc_pool_get(state, ctx, &ctx->run_pool));
    if (!copy) {
      // Gives back the runs copied so far, and then the class, which nothing refers to yet.
      for (TcRun* q = head; q;) {
        TcRun* next = q->next;
        tc_pool_put(&ctx->run_pool, q);
        q = next;
      }
      tc_pool_put(&ctx->class_pool, cls);
      return nullptr;
    }
    *copy = *r;
    copy->next = nullptr;
    *tail = copy;
    tail = &copy->next;
  }
  cls->width = width;
  cls->height = height;
  // Coordinates are doubled and centred on the class, so one pixel is a step of 2 and even widths
  // have an exact centre too. Width 5 has pixels at -4, -2, 0, 2, 4 and width 4 at -3, -1, 1, 3.
  cls->left = -(width - 1);
  cls->top = -(height - 1);
  cls->right = width - 1;
  cls->bottom = height - 1;
  cls->doubled_pixels = doubled_pixels;
  cls->run_count = run_count;
  cls->runs = head;
  cls->larger_side = width > height ? width : height;
  cls->instance_count = 1;
  cls->order_number = -1;
  cls->index = ctx->class_count++;
  cls->list_prev = ctx->list_tail;
  if (ctx->list_tail)
    ctx->list_tail->list_next = cls;
  else
    ctx->list_head = cls;
  ctx->list_tail = cls;
  // Has to follow the size assignments above, since the bucket is chosen from them.
  link_into_bucket(ctx, cls);
  return cls;
}

void TC_FreeClass(IPWState* state, TC_Context* ctx, TcClass* cls) {
  (void)state;
  if (!ctx || !cls) return;
  for (TcRun* r = cls->runs; r;) {
    TcRun* next = r->next;
    tc_pool_put(&ctx->run_pool, r);
    r = next;
  }
  cls->runs = nullptr;
  // The shifted outlines begin with their own prefix and continue into the plain outline.
  for (TcEnvelope** shifted : {&cls->row_shifted, &cls->column_shifted}) {
    TcEnvelope* plain = shifted == &cls->row_shifted ? cls->row_outline : cls->column_outline;
    // Stops where the shared part begins; those elements are returned once, with the plain outline
    // below. This must happen before the plain outlines are freed, while their elements are still
    // intact.
    for (TcEnvelope* e = *shifted; e && e != plain;) {
      TcEnvelope* next = e->next;
      tc_pool_put(&ctx->outline_pool, e);
      e = next;
    }
    *shifted = nullptr;
  }
  tc_free_outline(ctx, cls->row_outline);
  tc_free_outline(ctx, cls->column_outline);
  cls->row_outline = cls->column_outline = nullptr;
  tc_leave_group(ctx, cls);
  unlink_from_bucket(ctx, cls);
  if (cls->list_prev)
    cls->list_prev->list_next = cls->list_next;
  else
    ctx->list_head = cls->list_next;
  if (cls->list_next)
    cls->list_next->list_prev = cls->list_prev;
  else
    ctx->list_tail = cls->list_prev;
  ctx->class_count--;
  // Comes last because the pool overwrites the start of the class, while the unlinking above still
  // needs its fields.
  tc_pool_put(&ctx->class_pool, cls);
}

// Paints the runs into a bitmap that must provide cls->height rows. It is not cleared first, and
// rows painted before an error stay in it.
int TC_RenderClass(uint8_t* bitmap, int32_t bytes_per_row, const TcClass* cls) {
  if (!bitmap || !cls || bytes_per_row <= 0 || bytes_per_row % 4 != 0)
    return tc_code::kBadParameter;
  const int64_t row_bits = static_cast<int64_t>(bytes_per_row) * 8;
  // Runs are stored from the bottom row upwards and from right to left within a row.
  int32_t row = cls->height - 1;
  const TcRun* prev = nullptr;
  for (const TcRun* r = cls->runs; r; r = r->next) {
    // A run that does not lie at least one pixel left of the previous run starts the row above.
    if (prev && r->end >= prev->start - 2) --row;
    // In doubled coordinates a run ending at prev->start - 2 would touch the previous one. After a
    // start of 0, an end of -4 leaves a gap of one pixel and stays in the row, while -2 or more
    // begins the row above.
    prev = r;
    if (row < 0) return tc_code::kInternal; // more rows than the class is high
    // Halving the distance from the left edge gives the column: with width 5 and left -4, a run
    // from -2 to 2 covers columns 1 to 3.
    const int32_t x0 = (r->start - cls->left) / 2;
    const int32_t x1 = (r->end - cls->left) / 2;
    if (x0 < 0 || x1 < x0 || x1 >= cls->width || x1 >= row_bits) return tc_code::kInternal;
    tc_set_bits(bitmap + static_cast<size_t>(row) * bytes_per_row, x0, x1);
  }
  return 0;
}

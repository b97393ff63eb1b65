// The per-page compression context: the symbol classes found so far, the size hash that finds
// them, the memory pools of runs and classes, the symbol-stream writer state and the binding to
// one matching method.
#pragma once

#include <cstddef>
#include <cstdint>

#include "textcomp/ipw_state.h"
#include "textcomp/pixr.h"

// A horizontal run of set pixels. While a page is scanned, start and end are framed columns, row
// is the framed row and tag points at the run's component; once the component is complete the
// columns are centre coordinates (half pixels from the bounding box's centre) and tag holds the
// row parity, 2 for the bottom row, alternating with 4 upwards.
struct TcRun {
  TcRun* next;
  int16_t start;
  int16_t end; // inclusive
  int32_t row;
  uint64_t tag;
};

// One place of a class outline: the bounds a component's run (or runs) must keep there.
struct TcEnvelope {
  TcEnvelope* next;
  int16_t lo;    // outer start bound
  int16_t in_lo; // inner start bound
  int16_t in_hi; // inner end bound
  int16_t hi;    // outer end bound
  int16_t ref_start;
  int16_t ref_end;
  int16_t split;
  uint16_t flags; // kind in bits 0-1, line parity in bit 2, edge tracking, noted lengths
};

// The shared record of a group of classes joined by merging.
struct TcGroup {
  TcGroup* free_next; // pool link while free
  int32_t min_width, max_width, min_height, max_height;
  int32_t tolerance;
  int32_t window_w_lo, window_w_hi, window_h_lo, window_h_hi;
  int32_t stroke;
  int32_t larger_side;
  int32_t members; // classes that point at this record
};

// A symbol class: one shape standing for all the components that matched it.
struct TcClass {
  TcClass* bucket_next; // bucket chain or overflow list
  TcClass* bucket_prev;
  int32_t width;
  int32_t height;
  int32_t left, top, right, bottom; // doubled bounds relative to the centre
  int32_t group_weight;
  int32_t doubled_pixels;
  int32_t run_count;
  TcRun* runs; // representative row runs, bottom row first, right to left, centre coordinates
  int32_t larger_side;
  int32_t skew;
  int32_t stroke;
  uint32_t left_signature;
  uint32_t right_signature;
  int32_t instance_count;
  TcClass* list_next; // class list, creation (or merged) order
  TcClass* list_prev;
  TcClass* order_next;
  int32_t order_number;
  int32_t index;
  int32_t bytes_per_row; // of the rendered bitmap, set by the caller before rendering
  // Tolerant matching: features, size windows and outlines (left zero by exact matching).
  bool has_features;
  int32_t window_w_lo, window_w_hi, window_h_lo, window_h_hi;
  int32_t h_balance, v_balance;
  int16_t wide_flag, tall_flag;
  int64_t wide_sum, tall_sum;
  TcEnvelope* row_outline; // the outline's first record
  TcEnvelope* row_shifted; // entry of the shifted outline (its own prefix, then row_outline)
  TcEnvelope* column_outline;
  TcEnvelope* column_shifted;
  // Merging.
  TcGroup* group;
  TcClass* group_next; // ring of the group's members, NULL outside a group
};

// Out record of several operations: a length or a count.
struct TC_Info {
  uint32_t value;
};

// One entry of a class-merge map, indexed by the class index before merging.
struct TC_MergeEntry {
  uint32_t width;
  uint32_t height;
  uint32_t left_signature;
  uint32_t right_signature;
  int32_t new_index;
};

struct TcBlock; // header of every block the context allocates

// A pool of fixed-size elements carved from blocks of the context's ring.
struct TcPool {
  void* free_list;
  size_t element_size;
  int32_t per_block;
  int32_t blocks;
  int32_t max_blocks; // 0: no limit
};

// An instance waiting in the tolerant writer's queue, sorted by x.
struct TcPending {
  TcPending* next;
  TcPending* prev;
  int32_t x;
  int32_t row;
  int32_t index;
};

inline constexpr int kTcHashSide = 128;

struct TC_Context {
  TcBlock* ring;          // every block of the context, in allocation order
  TcClass** hash;         // kTcHashSide * kTcHashSide bucket heads, bucket (w, h) at h * 128 + w
  TcClass* overflow_head; // classes with a side of 128 or more, by height then width
  TcClass* list_head;
  TcClass* list_tail;
  TcClass** index_array; // classes in list order, or NULL
  int32_t index_count;
  int32_t class_count;
  int32_t instance_count;
  TcPool run_pool;
  TcPool class_pool;
  TcPool pending_pool;
  TcPool outline_pool;
  int32_t page_width;
  int32_t page_height;
  // Symbol-stream writer.
  uint8_t** buffer_ptr;   // the caller's buffer pointer (moved when the buffer grows)
  uint32_t* capacity_ptr; // the caller's capacity variable
  uint8_t* buffer;
  uint32_t capacity;
  uint32_t used;
  bool can_grow;
  int32_t last_row;
  int32_t last_x;
  TcPending* queue_head;
  TcPending* queue_tail;
  TcPending* queue_cursor;
  int32_t queue_low;
  int32_t queue_high;
  int32_t queue_count;
  bool queue_active;
  // Method binding: the first compression binds the context for its life.
  bool bound;
  bool exact;
  int32_t tolerant_value;
  int32_t exact_value;
  bool merge_mode;
  TcClass* rematch_class; // merge mode: the class under re-match
  TcClass* rematch_found; // merge mode: the class a re-match found
  int64_t match_budget;   // candidate-test work left for this page (kTcMatchWork unless lowered)
  void* column_work;      // per page column scratch for column runs
  int32_t column_work_size;
  int64_t run_budget; // runs the scan and the classes may hold (kTcMaxRuns unless lowered)
};

int TC_CreateContext(IPWState* state, TC_Context** out_context);
int TC_FreeContext(IPWState* state, TC_Context** context);
int TC_GetClassCount(IPWState* state, TC_Context* context, TC_Info* out_info);
// Stream-size estimate from the page's set pixels; pages beyond the coordinate limits give 2.
int TC_EstimateSize(IPWState* state, PIXR* image, uint32_t* out_size);
int TC_IndexClasses(IPWState* state, TC_Context* context);
// Draws a class into a zeroed bitmap of height rows of bytes_per_row bytes (32-bit little-endian
// words, leftmost pixel in the most significant bit). 12 when the runs do not fit the bitmap.
int TC_RenderClass(uint8_t* bitmap, int32_t bytes_per_row, const TcClass* cls);
void TC_FreeClass(IPWState* state, TC_Context* context, TcClass* cls);

// ---- Used by the matchers and the stream writer ----

// Largest image width whose framed columns fit the 16-bit run fields, and largest height.
inline constexpr int32_t kTcMaxWidth = 32720;
inline constexpr int32_t kTcMaxHeight = 32767;
// Largest symbol-stream buffer (bytes); the first estimate is capped to it as well.
inline constexpr uint32_t kTcMaxStreamCapacity = 0x6400000;
// Most runs a scan keeps at once, and most runs a context's classes hold (about 400 MB each):
// a hostile page (a checkerboard is one component with a run per pixel pair; noise at quality
// 99 copies every run into a class) fails with 1 instead of taking unbounded memory, and the
// page is then coded as a generic region. Real pages stay far below.
inline constexpr int64_t kTcMaxRuns = int64_t{1} << 24;
// Work units (outline records and runs visited while candidates are tested) tolerant matching may
// spend on one page: a dithered or noisy page of hundreds of thousands of components with long
// candidate chains would otherwise take quadratic time. Beyond it the compression fails with 1
// and the page is coded as a generic region. Text pages use a small fraction of it.
inline constexpr int64_t kTcMatchWork = int64_t{1} << 29;

void* tc_pool_get(IPWState* state, TC_Context* context, TcPool* pool);
void tc_pool_put(TcPool* pool, void* element);
// A new class from a component's runs in centre coordinates (copied), appended to the class list
// and put into its bucket or the overflow list. NULL when memory fails.
TcClass* tc_new_class(IPWState* state, TC_Context* context, int32_t width, int32_t height,
                      int32_t doubled_pixels, int32_t run_count, const TcRun* runs);
// Head of the bucket chain for (w, h), or of the overflow list for larger shapes.
TcClass* tc_lookup_head(TC_Context* context, int32_t width, int32_t height);
void tc_free_index(IPWState* state, TC_Context* context);
// Blocks linked into the context's ring (released with the context at the latest).
void* tc_block_alloc(IPWState* state, TC_Context* context, size_t size);
void tc_block_free(IPWState* state, TC_Context* context, void* data);
void tc_free_outline(TC_Context* context, TcEnvelope* head);
// Takes a class out of its group ring; the group record is released only with its last member.
void tc_leave_group(TC_Context* context, TcClass* cls);
// Pointer to the class with the given index (through the index array, rebuilt when stale).
int tc_class_by_index(IPWState* state, TC_Context* context, int32_t index, TcClass** out_class);

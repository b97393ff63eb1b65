#include "textcomp/components.h"

#include "textcomp/bit_words.h"
#include "textcomp/tc_errors.h"

namespace {

constexpr int32_t kScanRunsPerBlock = 256;
constexpr int32_t kScanComponentsPerBlock = 128;

struct ScanComp {
  ScanComp* parent; // the component it was joined into; NULL for a root
  int32_t left, top, right;
  int32_t first_start; // start of the run that made it, to choose a root on equal tops
  int32_t pixels, run_count;
  TcRun* head;
  TcRun* tail;
  int32_t stamp;         // row whose previous-row runs `pending` counts
  int32_t pending;       // its runs in the previous row not yet handled
  int32_t continued;     // row in which a current run last touched it
  ScanComp* merged_head; // records joined into this root (freed with it)
  ScanComp* merged_tail;
  ScanComp* merged_next;
};

// Fixed-size records from blocks of the record allocator, released all at once.
struct ScanPool {
  void* free_list = nullptr;
  void* blocks = nullptr; // chain through the first word of each block
  size_t element_size;
  int32_t per_block;
  int64_t blocks_made = 0;
  int64_t max_blocks = 0; // 0: no limit
};

void* pool_get(IPWState* state, ScanPool& pool) {
  if (!pool.free_list) {
    if (pool.max_blocks > 0 && pool.blocks_made >= pool.max_blocks) return nullptr;
    const size_t size = sizeof(void*) * 2 + pool.element_size * static_cast<size_t>(pool.per_block);
    auto* block = static_cast<unsigned char*>(tc_rec_malloc(state, size));
    if (!block) return nullptr;
    *reinterpret_cast<void**>(block) = pool.blocks;
    pool.blocks = block;
    pool.blocks_made++;
    unsigned char* first = block + sizeof(void*) * 2;
    for (int32_t i = pool.per_block - 1; i >= 0; --i) {
      void* e = first + pool.element_size * static_cast<size_t>(i);
      *static_cast<void**>(e) = pool.free_list;
      pool.free_list = e;
    }
  }
  void* e = pool.free_list;
  pool.free_list = *static_cast<void**>(e);
  return e;
}

void pool_put(ScanPool& pool, void* e) {
  *static_cast<void**>(e) = pool.free_list;
  pool.free_list = e;
}

void pool_release(IPWState* state, ScanPool& pool) {
  while (pool.blocks) {
    void* next = *static_cast<void**>(pool.blocks);
    tc_rec_free(state, pool.blocks);
    pool.blocks = next;
  }
  pool.free_list = nullptr;
}

ScanComp* find_root(ScanComp* c) {
  while (c->parent) {
    if (c->parent->parent) c->parent = c->parent->parent;
    c = c->parent;
  }
  return c;
}

ScanComp* comp_of(const TcRun* r) { return reinterpret_cast<ScanComp*>(r->tag); }
void set_comp(TcRun* r, ScanComp* c) { r->tag = reinterpret_cast<uint64_t>(c); }

// Sorts a run list by row (bottom first), then by start (right to left).
bool run_before(const TcRun* a, const TcRun* b) {
  return a->row != b->row ? a->row > b->row : a->start > b->start;
}

TcRun* sort_runs(TcRun* list, int32_t count) {
  if (count <= 1) {
    if (list) list->next = nullptr;
    return list;
  }
  const int32_t half = count / 2;
  TcRun* mid = list;
  for (int32_t i = 1; i < half; ++i)
    mid = mid->next;
  TcRun* second = mid->next;
  mid->next = nullptr;
  TcRun* a = sort_runs(list, half);
  TcRun* b = sort_runs(second, count - half);
  TcRun head{};
  TcRun* tail = &head;
  while (a && b) {
    if (run_before(b, a)) {
      tail->next = b;
      b = b->next;
    } else {
      tail->next = a;
      a = a->next;
    }
    tail = tail->next;
  }
  tail->next = a ? a : b;
  return head.next;
}

struct Scanner {
  IPWState* state;
  ScanPool runs{nullptr, nullptr, sizeof(TcRun), kScanRunsPerBlock};
  ScanPool comps{nullptr, nullptr, sizeof(ScanComp), kScanComponentsPerBlock};
  TcComponentFn callback;
  void* user;
  int callback_code = 0;

  TcRun* new_run(int32_t start, int32_t end, int32_t row) {
    auto* r = static_cast<TcRun*>(pool_get(state, runs));
    if (!r) return nullptr;
    r->next = nullptr;
    r->start = static_cast<int16_t>(start);
    r->end = static_cast<int16_t>(end);
    r->row = row;
    r->tag = 0;
    return r;
  }

  void free_list(TcRun* r) {
    while (r) {
      TcRun* next = r->next;
      pool_put(runs, r);
      r = next;
    }
  }

  // Reads framed row `row` into a list of runs in framed columns; returns false on memory.
  bool read_row(const uint8_t* data, int32_t width, int32_t row, TcRun** out) {
    *out = nullptr;
    TcRun** tail = out;
    const int32_t words = (width + 31) / 32;
    const uint32_t last_mask = tc_left_mask((width - 1) % 32 + 1);
    bool open = false;
    int32_t start = 0;
    for (int32_t k = 0; k < words; ++k) {
      uint32_t w = tc_load_word(data + 4 * static_cast<size_t>(k));
      if (k == words - 1) w &= last_mask;
      if (!open && w == 0) continue;
      if (open && w == ~0u) continue;
      int bit = 0;
      while (bit < 32) {
        if (!open) {
          const uint32_t rest = w << bit;
          if (rest == 0) break;
          bit += __builtin_clz(rest);
          start = 32 * k + bit;
          open = true;
        } else {
          const uint32_t rest = ~w << bit;
          if (rest == 0) break;
          bit += __builtin_clz(rest);
          TcRun* r = new_run(start + 32, 32 * k + bit - 1 + 32, row);
          if (!r) return false;
          *tail = r;
          tail = &r->next;
          open = false;
        }
      }
    }
    if (open) {
      TcRun* r = new_run(start + 32, width - 1 + 32, row);
      if (!r) return false;
      *tail = r;
    }
    return true;
  }

  void count_pending(ScanComp* root, int32_t row) {
    if (root->stamp != row) {
      root->stamp = row;
      root->pending = 0;
    }
    root->pending++;
  }

  void join(ScanComp* a, ScanComp* b) {
    // The component with the higher top (smaller row) stays the root; on equal tops the one whose
    // first run started further left.
    ScanComp* root = a;
    ScanComp* gone = b;
    if (b->top < a->top || (b->top == a->top && b->first_start < a->first_start)) {
      root = b;
      gone = a;
    }
    gone->parent = root;
    if (gone->left < root->left) root->left = gone->left;
    if (gone->right > root->right) root->right = gone->right;
    if (gone->top < root->top) root->top = gone->top;
    root->pixels += gone->pixels;
    root->run_count += gone->run_count;
    root->pending += gone->pending;
    if (gone->head) {
      if (root->tail)
        root->tail->next = gone->head;
      else
        root->head = gone->head;
      root->tail = gone->tail;
    }
    gone->head = gone->tail = nullptr;
    // Keep the joined record (and those joined into it) until the root completes.
    ScanComp* seg_tail = gone->merged_tail ? gone->merged_tail : gone;
    gone->merged_next = gone->merged_head;
    gone->merged_head = gone->merged_tail = nullptr;
    seg_tail->merged_next = root->merged_head;
    root->merged_head = gone;
    if (!root->merged_tail) root->merged_tail = seg_tail;
  }

  int complete(ScanComp* root, int32_t row) {
    TcComponent c;
    c.left = root->left;
    c.top = root->top;
    c.width = root->right - root->left + 1;
    c.height = row - root->top;
    c.pixels = root->pixels;
    c.run_count = root->run_count;
    c.runs = sort_runs(root->head, root->run_count);
    int rc = 0;
    if (c.width >= 1 && c.height >= 1) rc = callback(state, user, c);
    free_list(c.runs);
    for (ScanComp* m = root->merged_head; m;) {
      ScanComp* next = m->merged_next;
      pool_put(comps, m);
      m = next;
    }
    pool_put(comps, root);
    return rc;
  }

  ScanComp* new_comp(TcRun* p) {
    auto* c = static_cast<ScanComp*>(pool_get(state, comps));
    if (!c) return nullptr;
    *c = ScanComp{};
    c->left = p->start;
    c->right = p->end;
    c->top = p->row;
    c->first_start = p->start;
    c->pixels = p->end - p->start + 1;
    c->run_count = 1;
    c->stamp = -1;
    c->continued = -1;
    return c;
  }

  // Joins the previous row's runs P through the current row's runs C; returns 0, 1 or 13.
  int join_rows(TcRun* P, TcRun* C, int32_t row) {
    // Pass 1: every previous-row run gets a component; runs bridged by a current run share one.
    TcRun* cursor = C;
    TcRun* before = nullptr;
    for (TcRun* p = P; p; before = p, p = p->next) {
      bool bridged = false;
      if (before) {
        while (cursor && cursor->end < p->start - 1)
          cursor = cursor->next;
        bridged = cursor && cursor->start <= before->end + 1;
      }
      if (!comp_of(p)) {
        if (bridged) {
          ScanComp* root = find_root(comp_of(before));
          set_comp(p, root);
          root->pixels += p->end - p->start + 1;
          root->run_count++;
          if (p->end > root->right) root->right = p->end;
          count_pending(root, row);
        } else {
          ScanComp* c = new_comp(p);
          if (!c) return tc_code::kNoMemory;
          set_comp(p, c);
          count_pending(c, row);
        }
      } else {
        ScanComp* root = find_root(comp_of(p));
        count_pending(root, row);
        if (bridged) {
          ScanComp* other = find_root(comp_of(before));
          if (other != root) join(other, root);
        }
      }
    }
    // Pass 2: previous-row runs go into their component's run list; current runs that touch them
    // join the component; a component that no current run continues is complete.
    cursor = C;
    for (TcRun* p = P; p;) {
      TcRun* next = p->next;
      ScanComp* root = find_root(comp_of(p));
      p->next = nullptr;
      if (root->tail)
        root->tail->next = p;
      else
        root->head = p;
      root->tail = p;
      while (cursor && cursor->end < p->start - 1)
        cursor = cursor->next;
      for (TcRun* c = cursor; c && c->start <= p->end + 1; c = c->next) {
        root->continued = row;
        if (!comp_of(c)) {
          set_comp(c, root);
          root->pixels += c->end - c->start + 1;
          root->run_count++;
          if (c->start < root->left) root->left = c->start;
          if (c->end > root->right) root->right = c->end;
        }
      }
      if (--root->pending == 0 && root->continued != row) {
        if (int rc = complete(root, row)) {
          callback_code = rc;
          // Runs of this row not yet moved still belong to the scan's pools.
          return tc_code::kCallbackFailed;
        }
      }
      p = next;
    }
    return 0;
  }
};

} // namespace

int TC_ScanComponents(IPWState* state, const uint8_t* origin, int32_t framed_width,
                      int32_t framed_height, int32_t bytes_per_line, TcComponentFn callback,
                      void* user, int* callback_code, int64_t run_budget) {
  if (!state) return tc_code::kNullState;
  if (!origin || !callback || framed_width < 64 || framed_height < 64 ||
      framed_width - 64 > kTcMaxWidth || framed_height - 64 > kTcMaxHeight)
    return TC_FAIL(state, TcModule::Compress, tc_code::kBadParameter);
  const int32_t width = framed_width - 64, height = framed_height - 64;
  Scanner scan;
  scan.state = state;
  scan.callback = callback;
  scan.user = user;
  scan.runs.max_blocks = run_budget / kScanRunsPerBlock + 1;
  int rc = 0;
  TcRun* previous = nullptr;
  // One empty row after the last real row completes every component.
  for (int32_t y = 0; y <= height && rc == 0; ++y) {
    if (int yr = tc_yield(state)) {
      rc = yr;
      break;
    }
    TcRun* current = nullptr;
    if (y < height && width > 0) {
      const uint8_t* data = origin + static_cast<size_t>(y + 32) * bytes_per_line + 4;
      if (!scan.read_row(data, width, y + 32, &current)) {
        scan.free_list(current);
        rc = tc_code::kNoMemory;
        break;
      }
    }
    rc = scan.join_rows(previous, current, y + 32);
    previous = current;
  }
  // All memory of the scan (runs and components, finished or not) goes back at once.
  pool_release(state, scan.runs);
  pool_release(state, scan.comps);
  if (callback_code) *callback_code = scan.callback_code;
  if (rc != 0 && rc != tc_code::kCallbackFailed) return TC_FAIL(state, TcModule::Compress, rc);
  return rc;
}

void tc_center_runs(const TcComponent& c) {
  const int32_t offset = 2 * c.left + c.width - 1;
  int32_t bottom = c.runs ? c.runs->row : 0;
  for (TcRun* r = c.runs; r; r = r->next) {
    r->start = static_cast<int16_t>(2 * r->start - offset);
    r->end = static_cast<int16_t>(2 * r->end - offset);
    r->tag = ((bottom - r->row) % 2 == 0) ? 2 : 4;
  }
}

// The memory data sink.
#include "jbig2/encode/jb2_memsink.h"

#include <cstring>

#include "jbig2/adt/vek_adt_list.h"
#include "jbig2/encode/jb2_datasink.h"
#include "jbig2/err/vek_state.h"

// Gathers output of unknown length in memory. The sink writes into one window at a time;
// mdsink_moredata moves a full window to the chunk list and installs a fresh one, and closing
// appends the last window too. A sink remembers a single mark, so a later mark replaces the
// earlier one. Closing or joining frees the sink, which must not be used afterwards.
#define VEK_FILE "jbig2/encode/jb2_memsink"

namespace {

// Records the window as a full chunk at the end of the list.
int appendWindow(Jb2DataSink* sink, const char* func) {
  Vek_State* state = sink->state;
  auto* user = static_cast<Jb2MemorySinkUser*>(sink->user);
  auto* chunk = static_cast<Jb2MemoryChunk*>(state->malloc_fn(sizeof(Jb2MemoryChunk)));
  if (chunk == nullptr) return VEK_REPORT(state, func, VEK_ERR_NOMEM);
  chunk->buffer = sink->buffer;
  chunk->used = sink->fill;
  int rc = VekAdt_liAdd(user->chunks, chunk, nullptr);
  if (rc != 0) {
    // Only the record is released; the window still belongs to the sink, so the caller decides
    // what becomes of it.
    state->free_fn(chunk);
    return VEK_REPORT(state, func, rc);
  }
  return 0;
}

} // namespace

int mdsink_moredata(Jb2DataSink* sink) {
  static const char kFunc[] = "mdsink_moredata";
  Vek_State* state = sink->state;
  // The new buffer is obtained before the old one is listed. In the other order, a failed
  // allocation would leave the window both in the list and in the sink, and closing would append
  // it a second time.
  auto* fresh = static_cast<uint8_t*>(state->malloc_fn(JB2_MEMSINK_CHUNK));
  if (fresh == nullptr) return VEK_REPORT(state, kFunc, VEK_ERR_NOMEM);
  int rc = appendWindow(sink, kFunc);
  if (rc != 0) {
    state->free_fn(fresh);
    return rc;
  }
  // The old buffer now belongs to the list. The sink's count stays, as it runs across windows.
  sink->buffer = fresh;
  sink->capacity = JB2_MEMSINK_CHUNK;
  sink->fill = 0;
  return 0;
}

int mdsink_mark(Jb2DataSink* sink, uint64_t) {
  auto* user = static_cast<Jb2MemorySinkUser*>(sink->user);
  user->mark_fill = sink->fill;
  // The current window has no list node yet, so the mark keeps the node before it; once the window
  // is full, it becomes that node's successor.
  user->mark_tail = user->chunks->tail;
  return 0;
}

int mdsink_fillmark(Jb2DataSink* sink, uint64_t length, const uint8_t* bytes) {
  static const char kFunc[] = "mdsink_fillmark";
  auto* user = static_cast<Jb2MemorySinkUser*>(sink->user);
  // Null here means that the window of the mark is still the sink's current one.
  VekAdt_ListNode* first = user->mark_tail ? user->mark_tail->next : user->chunks->head;
  // Two passes: more bytes than the data after the mark holds are refused before anything is
  // written; then the bytes are copied from the mark on, across the chunks.
  for (int pass = 0; pass < 2; ++pass) {
    VekAdt_ListNode* node = first;
    uint64_t offset = user->mark_fill;
    uint64_t left = length;
    const uint8_t* from = bytes;
    while (left > 0) {
      // A null node stands for the sink's current window, which follows the last listed chunk.
      uint8_t* buffer = sink->buffer;
      uint64_t used = sink->fill;
      if (node != nullptr) {
        auto* chunk = static_cast<Jb2MemoryChunk*>(node->element);
        buffer = chunk->buffer;
        used = chunk->used;
      }
      // A mark set on a full window has offset equal to used; nothing fits there, and the copy
      // starts at offset 0 of the next chunk.
      if (offset < used) {
        // With the mark at 16,380, ten bytes split into 4 at the end of that chunk and 6 at the
        // start of the next.
        const uint64_t n = left < used - offset ? left : used - offset;
        if (pass == 1) std::memcpy(buffer + offset, from, n);
        from += n;
        left -= n;
      }
      if (left == 0) break;
      // The current window is the last place to write, so bytes left over here do not fit. The
      // first pass finds this, before any copy.
      if (node == nullptr) return VEK_REPORT(sink->state, kFunc, VEK_ERR_WRITE);
      node = node->next;
      offset = 0;
    }
  }
  return 0;
}

int jb2NewMemoryDataSink(Vek_State* state, Jb2DataSink** out) {
  static const char kFunc[] = "jb2NewMemoryDataSink";
  if (state == nullptr) return VEK_ERR_PARAM;
  if (out == nullptr) return VEK_REPORT(state, kFunc, VEK_ERR_NULL_POINTER);
  *out = nullptr;
  auto* sink = static_cast<Jb2DataSink*>(state->calloc_fn(1, sizeof(Jb2DataSink)));
  auto* buffer = static_cast<uint8_t*>(state->malloc_fn(JB2_MEMSINK_CHUNK));
  auto* user = static_cast<Jb2MemorySinkUser*>(state->calloc_fn(1, sizeof(Jb2MemorySinkUser)));
  // The three allocations are checked together, so one cleanup path serves a failure of any of
  // them or of the list.
  int rc = (sink && buffer && user) ? 0 : VEK_ERR_NOMEM;
  VekAdt_List* list = nullptr;
  if (rc == 0) rc = VekAdt_liNew(&list, state);
  if (rc != 0) {
    if (sink) state->free_fn(sink);
    if (buffer) state->free_fn(buffer);
    if (user) state->free_fn(user);
    return VEK_REPORT(state, kFunc, rc);
  }
  user->chunks = list;
  sink->buffer = buffer;
  sink->capacity = JB2_MEMSINK_CHUNK;
  sink->fill = 0;
  sink->count = 0;
  sink->moreData = mdsink_moredata;
  sink->mark = mdsink_mark;
  sink->writeAtMark = mdsink_fillmark;
  sink->user = user;
  sink->state = state;
  *out = sink;
  return 0;
}

int jb2CloseMemoryDataSink(Jb2DataSink* sink, VekAdt_List** out_list) {
  static const char kFunc[] = "jb2CloseMemoryDataSink";
  Vek_State* state = sink->state;
  auto* user = static_cast<Jb2MemorySinkUser*>(sink->user);
  VekAdt_List* list = user->chunks;
  // The last window is appended even when empty, so a list may end in a chunk with used 0. On
  // failure the buffer is in no list and is freed here.
  int rc = appendWindow(sink, kFunc);
  if (rc != 0) state->free_fn(sink->buffer);
  state->free_fn(user);
  state->free_fn(sink);
  // The list is handed over on failure too, with the chunks appended earlier, and still has to be
  // freed.
  if (out_list != nullptr) *out_list = list;
  if (rc != 0) return VEK_REPORT(state, kFunc, rc);
  return 0;
}

void jb2FreeMemoryChunks(VekAdt_List* list) {
  if (list == nullptr) return;
  Vek_State* state = list->state;
  for (VekAdt_ListNode* n = list->head; n != nullptr; n = n->next) {
    auto* chunk = static_cast<Jb2MemoryChunk*>(n->element);
    // Only the buffers and records go here; the nodes must last until the loop has followed their
    // next pointers.
    state->free_fn(chunk->buffer);
    state->free_fn(chunk);
  }
  VekAdt_liFree(list);
}

int jb2JoinMemoryDataSink(Jb2DataSink* sink, uint8_t** out, uint64_t* length) {
  // Kept in a local because the close frees the sink.
  Vek_State* state = sink->state;
  *out = nullptr;
  *length = 0;
  VekAdt_List* chunks = nullptr;
  int rc = jb2CloseMemoryDataSink(sink, &chunks);
  uint64_t size = 0;
  if (chunks != nullptr)
    for (VekAdt_ListNode* n = chunks->head; n != nullptr; n = n->next)
      size += static_cast<Jb2MemoryChunk*>(n->element)->used;
  uint8_t* bytes = nullptr;
  if (rc == 0) {
    // An empty result still gets one byte, since a zero-size allocation may return null and would
    // look like a lack of memory.
    bytes = static_cast<uint8_t*>(state->malloc_fn(size > 0 ? size : 1));
    if (bytes == nullptr) rc = VEK_ERR_NOMEM;
  }
  if (rc == 0) {
    uint64_t at = 0;
    for (VekAdt_ListNode* n = chunks->head; n != nullptr; n = n->next) {
      auto* chunk = static_cast<Jb2MemoryChunk*>(n->element);
      std::memcpy(bytes + at, chunk->buffer, chunk->used);
      at += chunk->used;
    }
    *out = bytes;
    *length = size;
  }
  jb2FreeMemoryChunks(chunks);
  return rc;
}

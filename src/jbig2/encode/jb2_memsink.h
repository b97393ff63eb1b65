// The memory data sink: collects bytes in a list of 16,384-byte chunks, with marks that are
// written back across chunks. Used where data of unknown length must be gathered.
#pragma once

#include <cstdint>

struct Vek_State;
struct Jb2DataSink;
struct VekAdt_List;
struct VekAdt_ListNode;

constexpr uint64_t JB2_MEMSINK_CHUNK = 0x4000;

// One element of the chunk list.
struct Jb2MemoryChunk {
  uint8_t* buffer;
  uint64_t used;
};

// The sink's user record.
struct Jb2MemorySinkUser {
  VekAdt_List* chunks;        // full chunks; the current one is the sink's window
  uint64_t mark_fill;         // fill of the window at the mark
  VekAdt_ListNode* mark_tail; // the list's tail node at the mark (NULL: the list was empty)
};

int jb2NewMemoryDataSink(Vek_State* state, Jb2DataSink** out);
// Appends the current chunk, frees the sink and hands the chunk list over; the caller owns the
// list, its chunk records and their buffers (jb2FreeMemoryChunks releases them).
int jb2CloseMemoryDataSink(Jb2DataSink* sink, VekAdt_List** out_list);
// Frees a chunk list handed over by jb2CloseMemoryDataSink: buffers, records and the list.
void jb2FreeMemoryChunks(VekAdt_List* list);
// Closes the sink and joins its chunks into one buffer from the state's allocator (at least one
// byte), which the caller owns; the chunks are freed. On failure *out is null and *length 0.
int jb2JoinMemoryDataSink(Jb2DataSink* sink, uint8_t** out, uint64_t* length);

int mdsink_moredata(Jb2DataSink* sink);
int mdsink_mark(Jb2DataSink* sink, uint64_t n);
int mdsink_fillmark(Jb2DataSink* sink, uint64_t length, const uint8_t* bytes);

// The symbol stream: the compact byte form in which a page's symbol instances go from the text
// compressor to the JBIG2 encoding filter. For every instance it holds the position of the
// instance's bottom-right pixel and the index of its symbol class.
//
// Header (44 bytes): magic 34 25 16 07, u16 LE version 2, u16 LE page width, u16 LE page height,
// 34 zero bytes. Body: lines in increasing y, each a line record (line step, absolute x, class
// index) followed by further instances (x step, class index), closed by 0; a 0 in the place of a
// line step ends the stream.
#pragma once

#include <cstddef>
#include <cstdint>

#include "textcomp/ipw_state.h"
#include "textcomp/tc_context.h"

inline constexpr uint8_t kTcStreamMagic[4] = {0x34, 0x25, 0x16, 0x07};
inline constexpr uint32_t kTcHeaderSize = 44;
inline constexpr uint32_t kTcHeaderSizeV1 = 14;

// The leading fields of a symbol record in the class-to-symbol table.
struct TC_SymbolSize {
  int32_t width;
  int32_t height;
};

// One placed instance: top-left corner in image coordinates and its symbol record.
struct TC_Instance {
  int32_t left;
  int32_t top;
  void* symbol;
  int32_t reserved; // left unchanged
  int32_t flags;    // set to 0
};

// Walks a stream's instances in stream order. `strict_same_line`: within a two-byte line step
// only FF FF is the same-line code (else any second byte of 128 or more is).
struct TcStreamReader {
  const uint8_t* data;
  uint32_t length;
  uint32_t pos;
  int32_t version;
  int32_t x;
  int32_t y;
  uint8_t lead;
  bool strict_same_line;
};

// Checks magic and version (0 to 2, or only 2 when `rewrite_only`) and positions the reader
// at the body. 2 for a malformed header.
int tc_stream_open(TcStreamReader* r, const uint8_t* data, uint32_t length, bool rewrite_only);
// 0 with the next instance, 1 at the stream end, 2 for a malformed or truncated body.
int tc_stream_next(TcStreamReader* r, int32_t* x, int32_t* y, int32_t* index);

// Number of instances in a stream; 2 when it is malformed.
int TC_CountInstances(const uint8_t* stream, uint32_t length, uint32_t* out_count);

// Turns a stream into placed instances through the class-to-symbol table (one record per class
// index; `symbol_count` entries). 2 for a malformed stream, a bad index or more than `count`
// instances.
int TC_ReadInstances(IPWState* state, void* const* symbols, uint32_t symbol_count,
                     TC_Context* context, const uint8_t* stream, uint32_t length,
                     TC_Instance* out_instances, uint32_t count);

// Re-addresses every instance of a tolerant stream through a merge map (`map_count` entries,
// indexed by the old class index) and writes it again, sorted by x within each line.
int TC_RewriteStream(IPWState* state, TC_Context* context, const TC_MergeEntry* map,
                     uint32_t map_count, const uint8_t* input, uint32_t input_length,
                     uint8_t* output, uint32_t output_capacity, TC_Info* out_info);

// ---- Writers (used by the matchers) ----

// Starts a stream in the caller's buffer: resets the writer and writes the header. With
// `can_grow` the buffer grows by doubling through the record realloc up to the stream cap.
int tc_writer_begin(IPWState* state, TC_Context* ctx, uint8_t** buffer_ptr, uint32_t* capacity_ptr,
                    bool can_grow, int32_t width, int32_t height);
// Exact writer: one instance with bottom-right pixel (x, y), written at once.
int tc_write_exact(IPWState* state, TC_Context* ctx, int32_t x, int32_t y, int32_t index);
// Closes an exact stream (line close and stream end).
int tc_finish_exact(IPWState* state, TC_Context* ctx);
// Tolerant writer: queues an instance; lines are written once no later instance can join them.
// `bottom` is the bottom row of the component the instance stands for (its row may lie one
// above or below): rows below bottom - 1 are written first, so a row still open receives the
// instance. A negative `bottom` takes the row itself.
int tc_queue_instance(IPWState* state, TC_Context* ctx, int32_t x, int32_t row, int32_t index,
                      int32_t bottom = -1);
// Writes every pending line and the stream end.
int tc_finish_tolerant(IPWState* state, TC_Context* ctx);

// Stream position and row of an instance placed with a class (centred horizontally, the row
// moved by one where the edge signatures fit better).
void tc_place_instance(int32_t left, int32_t top, int32_t width, int32_t height, uint32_t left_sig,
                       uint32_t right_sig, const TcClass* cls, int32_t page_height, int32_t* out_x,
                       int32_t* out_row);

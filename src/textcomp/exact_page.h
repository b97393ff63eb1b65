// Lossless symbol coding of one page, as the JBIG2 encoding filter runs it at qualities 98 and
// 99: compress the page with exact matching, render every class into a symbol bitmap and turn
// the symbol stream into placed instances, ready for the symbol dictionary and text region
// encoders.
#pragma once

#include <cstdint>

#include "textcomp/ipw_state.h"
#include "textcomp/pixr.h"
#include "textcomp/symbol_stream.h"

// One symbol: a class rendered into a packed bitmap (rows of words_per_row 32-bit little-endian
// words, leftmost pixel in the most significant bit, 1 black). Begins with width and height, so
// it can stand in the class-to-symbol table of TC_ReadInstances.
struct TC_SymbolBitmap {
  int32_t width;
  int32_t height;
  int32_t words_per_row;
  int32_t class_index;
  uint8_t* bits; // height * words_per_row * 4 bytes
};

struct TC_ExactPage {
  int32_t width;
  int32_t height;
  uint8_t* stream; // the symbol stream, exactly stream_length bytes
  uint32_t stream_length;
  int32_t symbol_count;
  TC_SymbolBitmap* symbols; // by class index
  uint32_t instance_count;
  TC_Instance* instances;       // in stream order; symbol points into `symbols`
  int32_t classes_before_merge; // tolerant coding: classes found before merging (else 0)
  int64_t match_work;           // tolerant coding: work units the matching spent
  uint8_t lossy;                // tolerant coding: the symbols only approximate the page
  uint32_t resolution;          // pixels per metre across and down, 0 unknown (set by the caller)
};

// Builds the symbols and instances of a page. `level` 0 lets identical shapes share a symbol,
// any other value gives every component a symbol of its own. On failure nothing stays
// allocated and the caller codes the page losslessly as a generic region instead.
int TC_BuildExactPage(IPWState* state, PIXR* page, int32_t level, TC_ExactPage* out);
// The same for every quality of symbol coding: 98 and 99 as above; below 98 tolerant matching
// (with the strict thin-stroke checks from 50 up), then class merging and the stream rewritten
// with the merged classes. A page whose matching exceeds the work budget fails with 1 and is
// coded as a generic region by the caller.
int TC_BuildSymbolPage(IPWState* state, PIXR* page, int32_t quality, TC_ExactPage* out,
                       int64_t match_work_budget = kTcMatchWork);
void TC_FreeExactPage(IPWState* state, TC_ExactPage* page);

struct Vek_State;

// Codes the page as JBIG2 segments in the embedded organisation: page information, the symbol
// dictionary (MQ, template 2), one text region over the page, end of page. A lossy page gets an
// immediate text region and a page that is not eventually lossless; an exact one an immediate
// lossless region.
// *out (from vek's malloc) receives the bytes. On failure nothing is returned and the caller
// codes the page losslessly as a generic region instead.
int TC_EncodeSymbolSegments(IPWState* state, const TC_ExactPage* page, Vek_State* vek,
                            uint8_t** out, uint64_t* length);

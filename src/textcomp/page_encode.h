// The page coding that the JBIG2 encoding filter runs at close: one bilevel page in, embedded
// JBIG2 segments out (page information, the page's regions, end of page; no file header).
#pragma once

#include <cstdint>

#include "textcomp/ipw_state.h"
#include "textcomp/pixr.h"
#include "textcomp/tc_context.h"

struct Vek_State;

// Codes the page at quality (0 to 100). Below 100 the page is symbol coded (exact matching at 98
// and 99, tolerant matching and class merging below); at 100, and whenever symbol coding fails
// for any reason (memory, limits, capacity, the matching work budget), the page is coded
// losslessly as one generic region, so a page always gets a stream. `compressor` is the text
// compressor's state (NULL: the one of `vek`). *out (from vek's malloc) receives the bytes and
// *symbol_coded (when not NULL) whether the symbol coding was kept. Fails only when the generic
// coding itself cannot be done. The page information gives the resolution in pixels per metre
// (0: unknown).
int jbig2_encode_page(Vek_State* vek, IPWState* compressor, PIXR* page, int32_t quality,
                      uint8_t** out, uint64_t* length, uint8_t* symbol_coded = nullptr,
                      int64_t match_work_budget = kTcMatchWork, uint32_t resolution = 0);

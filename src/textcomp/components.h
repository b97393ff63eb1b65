// The component scanner: reads a framed bilevel page row by row into runs of set pixels, joins
// them into 8-connected components and hands every complete component to a callback.
#pragma once

#include <cstdint>

#include "textcomp/ipw_state.h"
#include "textcomp/tc_context.h"

// A complete component, in framed coordinates (image coordinates + 32).
struct TcComponent {
  int32_t left;
  int32_t top;
  int32_t width;
  int32_t height;
  int32_t pixels;
  int32_t run_count;
  // Row runs in framed columns with their framed rows, bottom row first and right to left within
  // a row: one canonical order, so equal shapes always give equal run lists.
  TcRun* runs;
};

// Returns 0 to go on; any other value stops the scan.
typedef int (*TcComponentFn)(IPWState* state, void* user, const TcComponent& component);

// Scans the page whose framed origin, framed size and row length are given. Components complete
// in the order of the row below their last row, and within one row in the left-to-right order of
// their last run there. Returns 0, 1 for memory, or 13 when the callback stopped the scan (its
// own code in *callback_code). More than `run_budget` runs held at once is a memory failure.
int TC_ScanComponents(IPWState* state, const uint8_t* origin, int32_t framed_width,
                      int32_t framed_height, int32_t bytes_per_line, TcComponentFn callback,
                      void* user, int* callback_code, int64_t run_budget = kTcMaxRuns);

// Rewrites a component's runs in centre coordinates and row-parity tags (2 for the bottom row,
// alternating with 4), in place.
void tc_center_runs(const TcComponent& component);

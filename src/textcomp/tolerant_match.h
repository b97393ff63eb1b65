// Tolerant symbol matching: components (and, when classes are merged, classes) are described by
// their row and column runs and a few scalar features, and compared with the classes of similar
// size through the classes' outlines, records of the bounds a matching shape's runs must keep.
#pragma once

#include <cstdint>

#include "textcomp/ipw_state.h"
#include "textcomp/tc_context.h"

// A shape being matched: a component, or a class under re-match. Runs are in centre coordinates;
// `row` of each run holds its line number (0 for the bottom row or the left column).
struct TcShape {
  int32_t min_width, max_width, min_height, max_height;
  int32_t left, top; // image coordinates
  int32_t width, height;
  int32_t larger_side;
  int32_t stroke;
  int32_t doubled_pixels;
  uint32_t left_signature, right_signature;
  int16_t wide_flag, tall_flag;
  int64_t wide_sum, tall_sum;
  int32_t skew;
  int32_t h_balance, v_balance;
  TcRun* rows;
  TcRun* rows_shifted; // a zero-length run under each bottom-row run, then the rows
  TcRun* columns;
  TcRun* columns_shifted;
  TcClass* rematch; // merge mode: the class under re-match
};

// Builds the shifted rows, columns, shifted columns and features of a shape whose `rows` (line
// numbers in `row`), width, height and doubled pixel count are set. 1 for memory, 12 for broken
// runs. The built lists come from the context's run pool: release them with tc_shape_release.
int tc_shape_build(IPWState* state, TC_Context* ctx, TcShape* shape);
// Returns the lists tc_shape_build made (not `rows`).
void tc_shape_release(TC_Context* ctx, TcShape* shape);

// Searches the classes around the shape's size for one whose tests and outlines the shape
// passes. 0 with the class (or NULL) in *found; 1 when the work budget is spent.
int TC_MatchShape(TC_Context* ctx, const TcShape& shape, int32_t tolerant_flag, TcClass** found);
// The tests of one candidate class. With `own_bounds` a class's own size windows and stroke are
// used even when it belongs to a group (merging re-tests members against their representative).
bool TC_ShapeMatchesClass(TC_Context* ctx, const TcShape& shape, const TcClass* cls,
                          int32_t tolerant_flag, bool own_bounds);

// Sets a class's features, size windows and outlines from a shape of its own runs (a new class,
// or one left from an earlier call without them). 1 for memory.
int tc_class_complete(IPWState* state, TC_Context* ctx, TcClass* cls, const TcShape& shape,
                      int32_t tolerant_flag);
// The shape of a class's representative runs (used in place, not copied), with its features;
// release with tc_shape_release.
int tc_shape_of_class(IPWState* state, TC_Context* ctx, TcClass* cls, TcShape* shape);
void tc_runs_release(TC_Context* ctx, TcRun* runs);

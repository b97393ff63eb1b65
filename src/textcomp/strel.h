// Structuring-element tables: one process-wide, reference-counted table shared by every state and
// one table per state. Nothing in the library puts an element into a table; the tables are made
// with every state, counted and released, and the release path frees whatever a slot holds.
#pragma once

#include <cstdint>

#include "textcomp/ipw_state.h"

inline constexpr int kStrelSlots = 68;

struct StrelElement {
  int32_t row_block_count;
  void** row_blocks; // row_block_count owned blocks
  void* extra[4];    // four further owned blocks
};

struct StrelSlot {
  StrelElement* element;
  int32_t count;
};

struct StrelTable {
  StrelTable* global; // the process-wide table (which points to itself)
  int32_t count;      // process-wide table: number of live states
  int32_t reserved[3];
  StrelSlot* slots; // kStrelSlots entries
};

int Strel_InitManager(IPWState* state);
int Strel_FreeManager(IPWState* state);
int Strel_NewTable(IPWState* state, StrelTable** out_table);
int Strel_FreeTable(IPWState* state, StrelTable** table);
int Strel_Release(IPWState* state, StrelTable* table, int slot);

// The process-wide table, NULL while no state exists.
StrelTable* Strel_GlobalTable();

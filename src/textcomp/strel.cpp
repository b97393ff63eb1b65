/*
 * Manages the StrelTable of each state and the one table shared by the whole process. The shared
 * table's count is the number of states holding it: Strel_InitManager adds one and
 * Strel_FreeManager takes it away. Slots carry counts of their own, and Strel_Release lowers them
 * in the state's table and the shared table together, freeing an element when the shared count
 * runs out. A state's table must therefore go before the shared one.
 */
#include "textcomp/strel.h"

#include "textcomp/tc_errors.h"

namespace {

// Shared by every state of the process; created with the first state and released with the last.
// States are created and freed one operation at a time, so no lock guards it.
StrelTable* g_strel_table = nullptr;

int Strel_FreeRecord(IPWState* state, StrelElement* element) {
  if (!element) return TC_FAIL(state, TcModule::StrelIo, tc_code::kUnexpectedNull);
  for (void* block : element->extra)
    tc_rec_free(state, block);
  tc_rec_free(state, element);
  return 0;
}

// The caller passes a copy already detached from the tables. An empty slot succeeds without doing
// anything.
int Strel_FreeSlot(IPWState* state, StrelSlot* slot) {
  StrelElement* element = slot->element;
  if (!element) return 0;
  for (int32_t i = 0; i < element->row_block_count; ++i)
    tc_rec_free(state, element->row_blocks[i]);
  // The pointer array goes after the blocks, since the loop reads their addresses from it.
  tc_rec_free(state, element->row_blocks);
  element->row_blocks = nullptr;
  if (int rc = tc_yield(state)) return TC_FAIL(state, TcModule::StrelIo, rc);
  slot->element = nullptr;
  if (int rc = Strel_FreeRecord(state, element)) return TC_FAIL(state, TcModule::StrelIo, rc);
  return 0;
}

} // namespace

StrelTable* Strel_GlobalTable() { return g_strel_table; }

int Strel_NewTable(IPWState* state, StrelTable** out_table) {
  if (!state) return tc_code::kNullState;
  if (!out_table) return TC_FAIL(state, TcModule::StrelMgr, tc_code::kUnexpectedNull);
  if (*out_table) return TC_FAIL(state, TcModule::StrelMgr, tc_code::kBadParameter);
  auto* table = static_cast<StrelTable*>(tc_rec_calloc(state, 1, sizeof(StrelTable)));
  if (!table) return TC_FAIL(state, TcModule::StrelMgr, tc_code::kNoMemory);
  table->slots = static_cast<StrelSlot*>(tc_rec_calloc(state, kStrelSlots, sizeof(StrelSlot)));
  if (!table->slots) {
    tc_rec_free(state, table);
    return TC_FAIL(state, TcModule::StrelMgr, tc_code::kNoMemory);
  }
  // While the shared table itself is being created the global pointer is still null, so that table
  // refers to itself.
  table->global = g_strel_table ? g_strel_table : table;
  *out_table = table;
  return 0;
}

int Strel_InitManager(IPWState* state) {
  if (!state) return tc_code::kNullState;
  bool created = false;
  if (!g_strel_table) {
    if (int rc = tc_yield(state)) return TC_FAIL(state, TcModule::StrelMgr, rc);
    if (int rc = Strel_NewTable(state, &g_strel_table))
      return TC_FAIL(state, TcModule::StrelMgr, rc);
    g_strel_table->count = 0;
    created = true;
  }
  // The reference is taken before the state's own table is built, and the failure branch below
  // gives it back.
  g_strel_table->count++;
  int rc = tc_yield(state);
  StrelTable* own = nullptr;
  if (rc == 0) rc = Strel_NewTable(state, &own);
  if (rc == 0) rc = tc_yield(state);
  if (rc != 0) {
    // Give the reference back before the state goes.
    if (own) Strel_FreeTable(state, &own);
    g_strel_table->count--;
    if (created || g_strel_table->count == 0) Strel_FreeTable(state, &g_strel_table);
    return TC_FAIL(state, TcModule::StrelMgr, rc);
  }
  state->strel_manager = own;
  return 0;
}

int Strel_FreeManager(IPWState* state) {
  if (!state) return tc_code::kNullState;
  if (int rc = tc_yield(state)) return TC_FAIL(state, TcModule::StrelMgr, rc);
  // Has to run while the shared table exists, because Strel_Release refuses to work without it.
  if (int rc = Strel_FreeTable(state, &state->strel_manager))
    return TC_FAIL(state, TcModule::StrelMgr, rc);
  if (g_strel_table) {
    g_strel_table->count--;
    if (g_strel_table->count <= 0) {
      if (int rc = tc_yield(state)) return TC_FAIL(state, TcModule::StrelMgr, rc);
      // The shared table is freed through the allocators of whichever state goes last, so states
      // that overlap need record allocators able to free each other's blocks.
      if (int rc = Strel_FreeTable(state, &g_strel_table))
        return TC_FAIL(state, TcModule::StrelMgr, rc);
      g_strel_table = nullptr;
    }
  }
  return 0;
}

int Strel_FreeTable(IPWState* state, StrelTable** table) {
  if (!table || !*table) return 0;
  if (int rc = tc_yield(state)) return TC_FAIL(state, TcModule::StrelMgr, rc);
  StrelTable* t = *table;
  for (int slot = 1; slot <= kStrelSlots - 2; ++slot) {
    // Each release drops one count, so a slot held three times can take three passes. A yield
    // abort here leaves the table in place with its remaining counts.
    while (t->slots[slot].count > 0) {
      if (int rc = tc_yield(state)) return TC_FAIL(state, TcModule::StrelMgr, rc);
      if (int rc = Strel_Release(state, t, slot)) return TC_FAIL(state, TcModule::StrelMgr, rc);
    }
  }
  tc_rec_free(state, t->slots);
  tc_rec_free(state, t);
  *table = nullptr;
  return 0;
}

// A null table means the state's own. With a shared count of 3 and an own count of 2, one call
// leaves 2 and 1 and the element stays; it is freed by the call that brings the shared count to 0.
int Strel_Release(IPWState* state, StrelTable* table, int slot) {
  if (!state) return tc_code::kNullState;
  if (!table) table = state->strel_manager;
  if (!table || !g_strel_table) return TC_FAIL(state, TcModule::StrelMgr, tc_code::kStrelNoManager);
  if (slot < 0 || slot >= kStrelSlots)
    return TC_FAIL(state, TcModule::StrelMgr, tc_code::kBadParameter);
  if (table->slots[slot].count < 1) return TC_FAIL(state, TcModule::StrelMgr, tc_code::kInternal);
  StrelSlot& shared = g_strel_table->slots[slot];
  shared.count--;
  // For the shared table both names mean the same slot, and a second decrement would count one
  // release twice.
  if (table != g_strel_table) table->slots[slot].count--;
  if (shared.count > 0) return 0;
  // The slot is copied and then cleared in both tables before the yield check and the free, so
  // neither table points to an element that is being freed.
  StrelSlot held = shared;
  shared = StrelSlot{};
  table->slots[slot] = StrelSlot{};
  if (int rc = tc_yield(state)) return TC_FAIL(state, TcModule::StrelMgr, rc);
  if (int rc = Strel_FreeSlot(state, &held)) return TC_FAIL(state, TcModule::StrelMgr, rc);
  return 0;
}

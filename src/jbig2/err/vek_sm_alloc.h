// The built-in small-block allocator: eight pools of fixed-size blocks carved from chunks of
// the state's malloc. Neighbouring sizes share a free list; blocks are never returned one by
// one, the chunk chain is released as a whole with the state.
#pragma once

#include <cstdint>

struct Vek_State;

#define VEK_NUM_SMALLPOOLS 8

struct Vek_SmallFreeList {
  void* head;           // first free block; its first 8 bytes point to the next
  int32_t element_size; // bytes per block of this list
};

struct Vek_SmallPools {
  Vek_SmallFreeList* pools[VEK_NUM_SMALLPOOLS]; // the free list that serves each pool index
  Vek_SmallFreeList lists[VEK_NUM_SMALLPOOLS];
  void* chunks;        // most recently allocated chunk; its first 8 bytes link to the previous
  uint32_t grown_mask; // bit i: free list i has received a chunk
  Vek_State* state;
};

// Pool indexes with their own free list at creation (pools 0, 1, 3, 6 and 7).
constexpr uint32_t VEK_SMALLPOOLS_OWN_MASK = 203;

int vek_initSmallMem(Vek_State* state, void** out_handle);
void vek_freeSmallMem(void** handle);
int vek_mallocSmall(void* handle, int pool, void** out_block);
void vek_freeSmall(void* handle, int pool, void* block);
void vek_linkSmallPools(Vek_SmallPools* pools, uint32_t mask);
// Element size of a pool index, or -1 outside 0 to 7.
int32_t vek_smallPoolSize(int pool);
// Blocks per chunk of a pool index (0 outside 0 to 7).
int32_t vek_smallPoolChunkCount(int pool);

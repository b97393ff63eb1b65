// The built-in small-block pools.
#include "jbig2/err/vek_sm_alloc.h"

#include <cstring>

#include "jbig2/err/vek_state.h"

// Hands out and takes back fixed-size blocks by pool index, using memory from the owning state's
// allocators. vek_initSmallMem creates the record, and vek_linkSmallPools decides which free list
// serves each index. vek_mallocSmall pops that list's head, or carves a new chunk when the list is
// empty, and vek_freeSmall pushes a block back. Free blocks carry the list links in their own
// first bytes, while the chunk headers form a second chain that vek_freeSmallMem walks. A block
// must go back under the index it was taken with, and before the chunks are released.
#define VEK_FILE "jbig2/err/vek_sm_alloc"

namespace {

constexpr int32_t kElementSize[VEK_NUM_SMALLPOOLS] = {16, 32, 40, 48, 56, 64, 80, 248};
constexpr int32_t kPerChunk[VEK_NUM_SMALLPOOLS] = {1000, 1000, 1000, 1000, 1000, 1000, 1000, 100};
constexpr uint64_t kLinkSize = 8; // chunk header: link to the previously allocated chunk

void* nextOf(void* block) {
  void* next;
  std::memcpy(&next, block, sizeof next);
  return next;
}

void setNext(void* block, void* next) { std::memcpy(block, &next, sizeof next); }

} // namespace

int32_t vek_smallPoolSize(int pool) {
  if (pool < 0 || pool >= VEK_NUM_SMALLPOOLS) return -1;
  return kElementSize[pool];
}

int32_t vek_smallPoolChunkCount(int pool) {
  if (pool < 0 || pool >= VEK_NUM_SMALLPOOLS) return 0;
  return kPerChunk[pool];
}

// Runs from the largest index down, so that an index without its own list can copy the choice just
// made for the next one. With mask 203, pools 4 and 5 use list 6 (80 bytes) and pool 2 uses list 3
// (48 bytes).
void vek_linkSmallPools(Vek_SmallPools* pools, uint32_t mask) {
  if (pools == nullptr) return;
  for (int i = VEK_NUM_SMALLPOOLS - 1; i >= 0; --i) {
    uint32_t bit = 1u << i;
    // The last pool has no larger neighbour to borrow from. A list that has grown stays in use, so
    // after relinking a block cannot return to a list with larger elements than its own.
    if (i == VEK_NUM_SMALLPOOLS - 1 || (mask & bit) || (pools->grown_mask & bit))
      pools->pools[i] = &pools->lists[i];
    else
      pools->pools[i] = pools->pools[i + 1];
  }
}

int vek_initSmallMem(Vek_State* state, void** out_handle) {
  static const char kFunc[] = "vek_initSmallMem()";
  if (state == nullptr) return VEK_ERR_PARAM;
  if (out_handle == nullptr) return VEK_REPORT(state, kFunc, VEK_ERR_NULL_POINTER);
  auto* pools = static_cast<Vek_SmallPools*>(state->calloc_fn(1, sizeof(Vek_SmallPools)));
  if (pools == nullptr) return VEK_REPORT(state, kFunc, VEK_ERR_NOMEM);
  pools->state = state;
  for (int i = 0; i < VEK_NUM_SMALLPOOLS; ++i)
    pools->lists[i].element_size = kElementSize[i];
  vek_linkSmallPools(pools, VEK_SMALLPOOLS_OWN_MASK);
  *out_handle = pools;
  return 0;
}

void vek_freeSmallMem(void** handle) {
  if (handle == nullptr || *handle == nullptr) return;
  auto* pools = static_cast<Vek_SmallPools*>(*handle);
  *handle = nullptr;
  Vek_State* state = pools->state;
  void* chunk = pools->chunks;
  while (chunk != nullptr) {
    // Read before the free, because the link lives inside the chunk.
    void* previous = nextOf(chunk);
    state->free_fn(chunk);
    chunk = previous;
  }
  state->free_fn(pools);
}

int vek_mallocSmall(void* handle, int pool_id, void** out_block) {
  static const char kFunc[] = "vek_mallocSmall()";
  auto* pools = static_cast<Vek_SmallPools*>(handle);
  Vek_State* state = pools ? pools->state : nullptr;
  VEK_ASSERT(state, kFunc, pools != NULL);
  VEK_ASSERT(state, kFunc, (pool_id >= 0) && (pool_id < VEK_NUM_SMALLPOOLS));
  VEK_ASSERT(state, kFunc, out_block != NULL);
  Vek_SmallFreeList* list = pools->pools[pool_id];
  if (list->head != nullptr) {
    void* block = list->head;
    list->head = nextOf(block);
    *out_block = block;
    return 0;
  }
  // Grow the serving list by one chunk; the chunk size cannot overflow (at most 1000 x 248).
  const uint64_t size = static_cast<uint64_t>(list->element_size);
  const uint64_t count = static_cast<uint64_t>(kPerChunk[pool_id]);
  auto* chunk = static_cast<unsigned char*>(state->malloc_fn(count * size + kLinkSize));
  if (chunk == nullptr) return VEK_REPORT(state, kFunc, VEK_ERR_NOMEM);
  setNext(chunk, pools->chunks);
  pools->chunks = chunk;
  // Marks the serving list, not pool_id: growth for pool 4 under the initial links sets bit 6.
  pools->grown_mask |= 1u << static_cast<uint32_t>(list - pools->lists);
  unsigned char* first = chunk + kLinkSize;
  // Block 0 goes to the caller, so linking starts at block 1; with 1000 blocks, block 999 ends the
  // list.
  for (uint64_t k = 1; k < count; ++k) {
    unsigned char* block = first + k * size;
    setNext(block, k + 1 < count ? block + size : nullptr);
  }
  list->head = count > 1 ? first + size : nullptr;
  *out_block = first;
  return 0;
}

void vek_freeSmall(void* handle, int pool_id, void* ptr) {
  static const char kFunc[] = "vek_freeSmall()";
  auto* pools = static_cast<Vek_SmallPools*>(handle);
  Vek_State* state = pools ? pools->state : nullptr;
  VEK_ASSERT_VOID(state, kFunc, pools != NULL);
  VEK_ASSERT_VOID(state, kFunc, (pool_id >= 0) && (pool_id < VEK_NUM_SMALLPOOLS));
  VEK_ASSERT_VOID(state, kFunc, ptr != NULL);
  // Last freed, first reused.
  Vek_SmallFreeList* list = pools->pools[pool_id];
  setNext(ptr, list->head);
  list->head = ptr;
}

// Library state, error table and built-in small-block pools.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>

#include "jbig2/err/vek_sm_alloc.h"
#include "jbig2/err/vek_state.h"
#include "jbig2/err/vek_textcomp.h"
#include "support/jbig2_support.h"

namespace {

using vtest::VekRecorder;

// Counting allocators, so a test can see that everything went back.
int g_live = 0;
int g_fail_after = -1; // allocations left before malloc/calloc fail (-1: never)
// Counts g_fail_after down to 0 and then refuses. With 2, two allocations succeed and each one
// after that fails, because the value stays at 0 until a test resets it. A negative value is never
// changed.
bool consume() {
  if (g_fail_after == 0) return false;
  if (g_fail_after > 0) --g_fail_after;
  return true;
}
void* countMalloc(uint64_t n) {
  // A refused request returns before g_live is raised, so failures do not count as live blocks.
  if (!consume()) return nullptr;
  ++g_live;
  return std::malloc(n);
}
void* countCalloc(uint64_t c, uint64_t n) {
  if (!consume()) return nullptr;
  ++g_live;
  return std::calloc(c, n);
}
// Resizing keeps the number of live blocks as it is, so neither counter is involved.
void* countRealloc(void* p, uint64_t n) { return std::realloc(p, n); }
void countFree(void* p) {
  // free accepts null, but a null pointer was never counted and must not lower the count.
  if (p) --g_live;
  std::free(p);
}
// The entries are matched by position: malloc, free, calloc, realloc.
const Vek_Allocators kCounting = {countMalloc, countFree, countCalloc, countRealloc};

TEST(VekState, DefaultStateHasCrtAllocatorsAndPools) {
  VekRecorder rec;
  Vek_State* state = nullptr;
  ASSERT_EQ(0, Vek_InitVekState(&state, nullptr, nullptr, &rec, vtest::vek_record_callback, 0, 0));
  ASSERT_NE(nullptr, state);
  // Bit 1 marks pools owned by the state. Bit 2 is set only here, with the default allocators; the
  // caller's own set further down gives 1.
  EXPECT_EQ(3u, state->flags);
  EXPECT_NE(nullptr, state->small_handle);
  EXPECT_EQ(&vek_mallocSmall, state->mallocSmall);
  ASSERT_NE(nullptr, state->err);
  EXPECT_EQ(&rec, state->err->user);
  // Both sub-states are absent because the last two arguments are 0; passing 1, 1 creates them.
  EXPECT_EQ(nullptr, state->ipw);
  EXPECT_EQ(nullptr, state->ip);
  EXPECT_EQ(0, Vek_FreeVekState(&state));
  // Freeing takes the address of the pointer and clears it, so a second free through the same
  // variable finds null.
  EXPECT_EQ(nullptr, state);
  EXPECT_TRUE(rec.reports.empty());
}

TEST(VekState, IncompleteSetsAreRefused) {
  Vek_Allocators no_realloc = kCounting;
  no_realloc.realloc_fn = nullptr;
  Vek_SmallAllocators no_free = {nullptr, vek_mallocSmall, nullptr};
  // A recognisable value, never dereferenced, that shows a refused creation does not write the out
  // pointer.
  Vek_State* sentinel = reinterpret_cast<Vek_State*>(uintptr_t{0x1234});
  struct Case {
    const Vek_Allocators* set;
    const Vek_SmallAllocators* small;
  } cases[] = {{&no_realloc, nullptr}, {nullptr, &no_free}};
  // One set lacks realloc and the other lacks the small-block free. Each is tried alone, with null
  // for the other argument, so the refusal can have only one cause.
  for (const Case& c : cases) {
    VekRecorder rec;
    Vek_State* state = sentinel;
    EXPECT_EQ(118,
              Vek_InitVekState(&state, c.set, c.small, &rec, vtest::vek_record_callback, 0, 0));
    EXPECT_EQ(sentinel, state);
    ASSERT_EQ(1u, rec.reports.size());
    EXPECT_EQ(118, rec.reports[0].code);
    EXPECT_EQ("Unexpected NULL pointer", rec.reports[0].message);
    // Without a callback the failure is returned and nothing is reported.
    EXPECT_EQ(118, Vek_InitVekState(&state, c.set, c.small, nullptr, nullptr, 0, 0));
  }
  VekRecorder rec;
  EXPECT_EQ(118,
            Vek_InitVekState(nullptr, nullptr, nullptr, &rec, vtest::vek_record_callback, 0, 0));
  // The report arrives although there is no state to hold the callback, so it must be sent from
  // the arguments themselves.
  EXPECT_TRUE(rec.has_code(118));
}

TEST(VekState, CallerAllocatorsServeEverythingAndFailuresLeaveNothing) {
  // The counters are globals shared by several tests, so each test that uses them sets both first.
  g_live = 0;
  g_fail_after = -1;
  Vek_State* state = nullptr;
  VekRecorder rec;
  ASSERT_EQ(0,
            Vek_InitVekState(&state, &kCounting, nullptr, &rec, vtest::vek_record_callback, 1, 1));
  EXPECT_EQ(1u, state->flags); // owns pools, caller's allocators
  EXPECT_NE(nullptr, state->ipw);
  EXPECT_NE(nullptr, state->ip);
  void* block = nullptr;
  // The block is deliberately not returned: freeing the state has to release the pool memory
  // behind it, which the zero count below confirms.
  ASSERT_EQ(0, state->mallocSmall(state->small_handle, 1, &block));
  EXPECT_GT(g_live, 0);
  Vek_FreeVekState(&state);
  EXPECT_EQ(0, g_live);

  // Every allocation of the creation failing in turn: the failure code comes back, the out
  // pointer stays unset and nothing is left allocated.
  for (int n = 0; n < 6; ++n) {
    g_live = 0;
    g_fail_after = n;
    VekRecorder r;
    Vek_State* s = nullptr;
    int rc = Vek_InitVekState(&s, &kCounting, nullptr, &r, vtest::vek_record_callback, 1, 1);
    // Switched off at once, so that nothing after the creation is refused.
    g_fail_after = -1;
    // When n is at least the number of allocations a creation makes, it succeeds; the state is
    // then freed normally and the count must still return to zero.
    if (rc == 0) {
      Vek_FreeVekState(&s);
    } else {
      EXPECT_EQ(1, rc) << n;
      EXPECT_EQ(nullptr, s);
      EXPECT_TRUE(r.has_code(1));
    }
    EXPECT_EQ(0, g_live) << n;
  }
}

TEST(VekState, FreeOfNullDoesNothing) {
  Vek_State* none = nullptr;
  // Both levels are accepted: a null state behind a valid pointer, and a null pointer itself.
  EXPECT_EQ(0, Vek_FreeVekState(&none));
  EXPECT_EQ(0, Vek_FreeVekState(nullptr));
}

TEST(VekState, SubStatesAreCreatedOnce) {
  Vek_State* state = vtest::make_vek_state(nullptr);
  ASSERT_NE(nullptr, state);
  EXPECT_EQ(2, Vek_InitIPWState(nullptr));
  EXPECT_EQ(2, Vek_InitIPState(nullptr));
  ASSERT_EQ(0, Vek_InitIPWState(state));
  IPWState* first = state->ipw;
  ASSERT_NE(nullptr, first);
  // A second call reports success but must keep the existing object, as pointers to it may already
  // be held. The IP state follows the same rule.
  EXPECT_EQ(0, Vek_InitIPWState(state));
  EXPECT_EQ(first, state->ipw);
  ASSERT_EQ(0, Vek_InitIPState(state));
  void* ip = state->ip;
  EXPECT_EQ(0, Vek_InitIPState(state));
  EXPECT_EQ(ip, state->ip);
  int32_t size = 0;
  EXPECT_EQ(0, IP_GetStateSize(&size));
  EXPECT_EQ(136, size);
  Vek_FreeVekState(&state);
}

TEST(VekState, TextCompressorMessagesBecomeCode10002) {
  VekRecorder rec;
  Vek_State* state = vtest::make_vek_state(&rec);
  ASSERT_NE(nullptr, state);
  const char* msg = "--REDori Error-- File:x Line:1 Error: 2\n";
  vekIpErrPrinter(state->err, msg);
  // Without an error object the message is dropped, so the count below stays at one.
  vekIpErrPrinter(nullptr, msg);
  ASSERT_EQ(1u, rec.reports.size());
  EXPECT_EQ(10002, rec.reports[0].code);
  EXPECT_EQ(msg, rec.reports[0].message);
  Vek_FreeVekState(&state);
}

TEST(VekErrors, GroupBoundaries) {
  // The codes sit on both sides of the group edges: 37 is the last text of the first group and 38
  // already falls outside, 122 and 123 do the same for the next. Adding a text at the end of a
  // group therefore changes the row after it.
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      {-1, "Undefined error"},
      {-2, "Invalid error code"},
      {0, "No error"},
      {1, "Unable to allocate memory"},
      {37, "Channels required to be equal"},
      {38, "Invalid error code"},
      {99, "Invalid error code"},
      {100, "Out of bounds error"},
      {118, "Unexpected NULL pointer"},
      {122, "Pointer to pIPState was NULL"},
      {123, "Invalid error code"},
      {999, "Invalid error code"},
      {1000, "PIXR: Incorrect byte order"},
      {1006, "PIXR: Invalid colormap"},
      {1007, "Invalid error code"},
      {1999, "Invalid error code"},
      {2000, "Error during read"},
      {2003, "Bad file length"},
      {2008, "TIFF strip not filled"},
      {2009, "Invalid error code"},
      {3035, "Invalid error code"},
      {3999, "Invalid error code"},
      {4000, "Strel: Invalid error code"},
      {4004, "Strel: ID not initialized"},
      {4005, "Invalid error code"},
      {4999, "Invalid error code"},
      {5000, "Nothing found"},
      {5001, "Not enough points"},
      {5002, "Invalid error code"},
      {5999, "Invalid error code"},
      {6000, "Invalid rectangle count"},
      {6001, "Invalid error code"},
      {6999, "Invalid error code"},
      {7000, "Invalid error code"},
      {7001, "Bad reduction factor"},
      {7006, "Too much data"},
      {7007, "Invalid error code"},
      {8000, "Invalid error code"},
      {8500, "Invalid error code"},
      {9999, "Invalid error code"},
      {10000, "File not found"},
      {10003, "Vek assert failure"},
      {10005, "Insufficient Memory"},
      {10007, "ADT:  Null stack requested"},
      {10008, "ADT:  Smaller stack requested"},
      {10012, "Jpeg6b : Corrupt input data. "},
      {10013, "Jpeg6b : Out of Memory error. "},
      {10014, "Jpeg6b : Not a JPEG file at all."},
      {10015, "Jpeg6b : File IO Error. "},
      {10016, "Invalid error code"},
      {10999, "Invalid error code"},
      {11024, "Invalid error code"},
      {11999, "Invalid error code"},
      {13000, "Win32 error"},
      {13500, "Win32 error"},
      {13999, "Win32 error"},
      {14000, "Invalid error code"},
  };
  for (const Case& c : cases)
    EXPECT_STREQ(c.text, Vek_GetErrorString(c.code)) << c.code;
  // Codes from 12000 carry a system error number as an offset: 12002 gives the text of error 2,
  // 12000 that of error 0.
  EXPECT_STREQ(std::strerror(2), Vek_GetErrorString(12002));
  EXPECT_STREQ(std::strerror(0), Vek_GetErrorString(12000));
  // An error number without a text keeps a stable text of its own.
  const char* unknown = Vek_GetErrorString(12999);
  // A second unknown number is looked up in between, so a message buffer shared by both calls and
  // filled with the number would show as a changed first text.
  Vek_GetErrorString(12998);
  EXPECT_STREQ("Unknown error", unknown);
  // The groups nobody asks for still have a text of their own for every code.
  for (int code : {3000, 3034, 10006, 10009, 10011, 11000, 11023})
    EXPECT_STRNE("Invalid error code", Vek_GetErrorString(code)) << code;
}

// --- Pools ----------------------------------------------------------------------------------

class VekPools : public ::testing::Test {
protected:
  void SetUp() override {
    state = vtest::make_vek_state(&rec);
    ASSERT_NE(nullptr, state);
    // The state's opaque handle is the pool structure itself, which lets these tests look at its
    // lists, chunks and growth mask.
    pools = static_cast<Vek_SmallPools*>(state->small_handle);
  }
  void TearDown() override { Vek_FreeVekState(&state); }
  int chunkCount() const {
    int n = 0;
    // Each chunk begins with the pointer to the next one. memcpy reads it from the raw bytes and
    // overwrites c, so the walk ends at the null stored in the last chunk.
    for (void* c = pools->chunks; c; std::memcpy(&c, c, sizeof c))
      ++n;
    return n;
  }
  VekRecorder rec;
  Vek_State* state = nullptr;
  Vek_SmallPools* pools = nullptr;
};

TEST_F(VekPools, SizesAndSharing) {
  const int32_t sizes[] = {16, 32, 40, 48, 56, 64, 80, 248};
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(sizes[i], vek_smallPoolSize(i));
  // Pool indexes run from 0 to 7; -1 is the answer just outside either end.
  EXPECT_EQ(-1, vek_smallPoolSize(8));
  EXPECT_EQ(-1, vek_smallPoolSize(-1));
  // Several pools share the free list of a larger size: pool 2 (40 bytes) uses list 3 (48 bytes),
  // and pools 4 and 5 (56 and 64) use list 6 (80). A block may therefore be larger than its pool's
  // nominal size.
  const int serving[] = {0, 1, 3, 3, 6, 6, 6, 7};
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(&pools->lists[serving[i]], pools->pools[i]) << i;
}

TEST_F(VekPools, ChunkGrowthAndBlockPlacement) {
  std::set<uintptr_t> seen;
  unsigned char* first_chunk = nullptr;
  for (int k = 0; k < 1000; ++k) {
    void* b = nullptr;
    ASSERT_EQ(0, vek_mallocSmall(pools, 1, &b));
    // The first request made the list grow, so the chunk exists only now. It is remembered here
    // because chunks will point to a newer one after the next growth.
    if (k == 0) first_chunk = static_cast<unsigned char*>(pools->chunks);
    // Blocks lie 8 bytes past the chunk start plus a multiple of the size, in address order.
    EXPECT_EQ(first_chunk + 8 + 32 * k, b);
    std::memset(b, 0xA5, 32); // the whole block is usable
    EXPECT_TRUE(seen.insert(reinterpret_cast<uintptr_t>(b)).second);
  }
  EXPECT_EQ(1, chunkCount());
  // A chunk for this list holds 1000 blocks, so the free list is exactly used up and the next
  // request has to add a second chunk.
  EXPECT_EQ(nullptr, pools->lists[1].head);
  void* b1001 = nullptr;
  ASSERT_EQ(0, vek_mallocSmall(pools, 1, &b1001));
  EXPECT_EQ(2, chunkCount());
  EXPECT_EQ(static_cast<unsigned char*>(pools->chunks) + 8, b1001);
  // Bit i stands for list i, so 2 means that only list 1 has grown, however many chunks it has.
  EXPECT_EQ(2u, pools->grown_mask);
  // Pool 7 chunks hold 100 blocks of 248 bytes.
  for (int k = 0; k < 101; ++k) {
    void* b = nullptr;
    ASSERT_EQ(0, vek_mallocSmall(pools, 7, &b));
  }
  // 101 blocks need a second chunk of 100, which adds two to the two chunks already there.
  EXPECT_EQ(4, chunkCount());
  EXPECT_TRUE(rec.reports.empty());
}

TEST_F(VekPools, SharedListsReuseLastFreedFirst) {
  void* a = nullptr;
  void* b = nullptr;
  ASSERT_EQ(0, vek_mallocSmall(pools, 2, &a));
  // The bit belongs to the list that serves the request, not to the pool asked for: list 3 gives 1
  // << 3 = 8.
  EXPECT_EQ(8u, pools->grown_mask); // pool 2 grew the 48-byte list
  ASSERT_EQ(0, vek_mallocSmall(pools, 3, &b));
  EXPECT_EQ(static_cast<char*>(a) + 48, b);
  vek_freeSmall(pools, 2, a);
  void* c = nullptr;
  ASSERT_EQ(0, vek_mallocSmall(pools, 3, &c));
  // A block freed through pool 2 comes back through pool 3, because both use the same list.
  EXPECT_EQ(a, c);
  // a is freed first and b second, each under the other pool's number. The list works as a stack,
  // so b comes out first and a after it.
  vek_freeSmall(pools, 3, c);
  vek_freeSmall(pools, 2, b);
  void* d = nullptr;
  void* e = nullptr;
  ASSERT_EQ(0, vek_mallocSmall(pools, 2, &d));
  ASSERT_EQ(0, vek_mallocSmall(pools, 2, &e));
  EXPECT_EQ(b, d);
  EXPECT_EQ(a, e);
  // 56- and 64-byte blocks come from the 80-byte list.
  void* f = nullptr;
  void* g = nullptr;
  ASSERT_EQ(0, vek_mallocSmall(pools, 4, &f));
  ASSERT_EQ(0, vek_mallocSmall(pools, 5, &g));
  // The second block lies 80 bytes on, which shows the stride of the shared list, not the 56 or 64
  // bytes of the pools.
  EXPECT_EQ(static_cast<char*>(f) + 80, g);
}

TEST_F(VekPools, BadArgumentsAreAssertionFailures) {
  void* b = nullptr;
  ASSERT_EQ(0, vek_mallocSmall(pools, 0, &b));
  // Remembered so that the three refused frees can be seen to leave the free list as it was.
  void* head = pools->lists[0].head;
  vek_freeSmall(pools, 8, b);
  vek_freeSmall(pools, -1, b);
  vek_freeSmall(pools, 0, nullptr);
  EXPECT_EQ(head, pools->lists[0].head);
  ASSERT_EQ(3u, rec.reports.size());
  for (const auto& r : rec.reports)
    EXPECT_EQ(10003, r.code);
  EXPECT_EQ("((pool_id >= 0) && (pool_id < VEK_NUM_SMALLPOOLS)) assertion failed",
            rec.reports[0].message);
  EXPECT_EQ("(ptr != NULL) assertion failed", rec.reports[2].message);
  // The allocating side checks its pool index too.
  void* out = reinterpret_cast<void*>(uintptr_t{1});
  EXPECT_EQ(10003, vek_mallocSmall(pools, 8, &out));
  EXPECT_EQ(10003, vek_mallocSmall(pools, -3, &out));
  EXPECT_EQ(reinterpret_cast<void*>(uintptr_t{1}), out);
  // Three refused frees and two refused allocations make five, so each bad call reports exactly
  // once.
  EXPECT_EQ(5u, rec.reports.size());
}

TEST_F(VekPools, GrowthFailureReportsOne) {
  Vek_State* failing = nullptr;
  // A second state is needed, since the fixture's own one does not use the counting allocators.
  // Both report to the same recorder.
  Vek_Allocators set = kCounting;
  g_live = 0;
  g_fail_after = -1;
  ASSERT_EQ(0, Vek_InitVekState(&failing, &set, nullptr, &rec, vtest::vek_record_callback, 0, 0));
  // Set only after creation. Pool 1 gets its first chunk on the first request, so the call below
  // must allocate and is refused.
  g_fail_after = 0;
  void* b = nullptr;
  EXPECT_EQ(1, vek_mallocSmall(failing->small_handle, 1, &b));
  EXPECT_EQ(nullptr, b);
  g_fail_after = -1;
  EXPECT_TRUE(rec.has_code(1));
  Vek_FreeVekState(&failing);
  EXPECT_EQ(0, g_live);
}

TEST(VekPoolsInit, Arguments) {
  VekRecorder rec;
  Vek_State* state = vtest::make_vek_state(&rec);
  void* h = nullptr;
  // A null state leaves nowhere to send a report, so only code 2 comes back. A missing out pointer
  // is reported through the state as 118.
  EXPECT_EQ(2, vek_initSmallMem(nullptr, &h));
  EXPECT_EQ(118, vek_initSmallMem(state, nullptr));
  EXPECT_TRUE(rec.has_code(118));
  vek_freeSmallMem(nullptr);
  // h is still null, so this is the case of a valid address with no pools behind it, next to the
  // null address above.
  vek_freeSmallMem(&h);
  Vek_FreeVekState(&state);
}

} // namespace

// Linked lists over the small-block pools.
#include <gtest/gtest.h>

#include <vector>

#include "jbig2/adt/vek_adt_list.h"
#include "jbig2/err/vek_state.h"
#include "support/jbig2_support.h"

namespace {

// Fixture giving each test one state with a recorder for its reports. The elements are addresses
// into v, and the tests compare those addresses, not the values. Tests free their lists before
// TearDown frees the state whose pools the blocks come from.
class VekList : public ::testing::Test {
protected:
  void SetUp() override {
    state = vtest::make_vek_state(&rec);
    ASSERT_NE(nullptr, state);
  }
  void TearDown() override { Vek_FreeVekState(&state); }
  VekAdt_List* make(std::initializer_list<int*> elements) {
    VekAdt_List* list = nullptr;
    // EXPECT is used because a failing ASSERT returns without a value, which a function returning
    // a list does not allow.
    EXPECT_EQ(0, VekAdt_liNew(&list, state));
    for (int* e : elements)
      EXPECT_EQ(0, VekAdt_liAdd(list, e, nullptr));
    return list;
  }
  // The elements in order, after checking every link both ways.
  static std::vector<int*> walk(const VekAdt_List* list) {
    std::vector<int*> out;
    const VekAdt_ListNode* prev = nullptr;
    for (const VekAdt_ListNode* n = list->head; n; n = n->next) {
      // prev trails n by one node, so the back link is compared with the node really visited
      // before it, and with null at the head.
      EXPECT_EQ(prev, n->previous);
      EXPECT_EQ(list, n->list);
      out.push_back(static_cast<int*>(n->element));
      prev = n;
    }
    // prev now holds the last node reached, or null for an empty list, so one comparison covers
    // the tail in both cases.
    EXPECT_EQ(prev, list->tail);
    EXPECT_EQ(static_cast<int32_t>(out.size()), list->count);
    EXPECT_EQ(list->head == nullptr, list->tail == nullptr);
    return out;
  }
  vtest::VekRecorder rec;
  Vek_State* state = nullptr;
  int v[6] = {0, 1, 2, 3, 4, 5};
};

TEST_F(VekList, AddAndAddAfter) {
  VekAdt_List* list = make({});
  VekAdt_ListNode* only = nullptr;
  // A null position means the front. In an empty list the new node becomes both head and tail;
  // further down the same call puts v[0] ahead of v[1].
  ASSERT_EQ(0, VekAdt_liAddAfter(list, nullptr, &v[1], &only));
  EXPECT_EQ(only, list->head);
  EXPECT_EQ(only, list->tail);
  EXPECT_EQ(nullptr, only->next);
  EXPECT_EQ(nullptr, only->previous);
  VekAdt_ListNode* tail = nullptr;
  ASSERT_EQ(0, VekAdt_liAddAfter(list, only, &v[3], &tail)); // after the tail: appends
  EXPECT_EQ(tail, list->tail);
  // The list is v[1], v[3] at this point, so this insertion has a neighbour on each side to
  // relink.
  ASSERT_EQ(0, VekAdt_liAddAfter(list, only, &v[2], nullptr));
  ASSERT_EQ(0, VekAdt_liAddAfter(list, nullptr, &v[0], nullptr));
  ASSERT_EQ(0, VekAdt_liAdd(list, &v[4], nullptr));
  EXPECT_EQ((std::vector<int*>{&v[0], &v[1], &v[2], &v[3], &v[4]}), walk(list));
  VekAdt_liFree(list);
}

TEST_F(VekList, RemoveHeadMiddleTailAndOnly) {
  VekAdt_List* list = make({&v[0], &v[1], &v[2], &v[3]});
  // The contents go from 0,1,2,3 to 0,2,3, then 2,3, then 2, then nothing, so a middle node, the
  // head, the tail and a sole node are each unlinked once.
  ASSERT_EQ(0, VekAdt_liRemove(list->head->next));
  EXPECT_EQ((std::vector<int*>{&v[0], &v[2], &v[3]}), walk(list));
  ASSERT_EQ(0, VekAdt_liRemove(list->head));
  EXPECT_EQ(nullptr, list->head->previous);
  ASSERT_EQ(0, VekAdt_liRemove(list->tail));
  EXPECT_EQ((std::vector<int*>{&v[2]}), walk(list));
  ASSERT_EQ(0, VekAdt_liRemove(list->head));
  EXPECT_TRUE(walk(list).empty());
  EXPECT_EQ(0, list->count);
  VekAdt_liFree(list);
}

TEST_F(VekList, Concat) {
  // Both filled, either one empty and both empty: joining has to set head and tail differently in
  // each.
  struct Case {
    std::vector<int> first, second;
  } cases[] = {{{0, 1}, {2, 3}}, {{0, 1}, {}}, {{}, {2, 3}}, {{}, {}}};
  for (const Case& c : cases) {
    VekAdt_List* a = make({});
    VekAdt_List* b = make({});
    std::vector<int*> want;
    for (int i : c.first)
      VekAdt_liAdd(a, &v[i], nullptr), want.push_back(&v[i]);
    for (int i : c.second)
      VekAdt_liAdd(b, &v[i], nullptr), want.push_back(&v[i]);
    ASSERT_EQ(0, VekAdt_liConcat(a, b));
    // walk also checks that the nodes taken over from b now name a as their list. After the join b
    // is neither read nor freed here.
    EXPECT_EQ(want, walk(a));
    VekAdt_liFree(a);
  }
}

TEST_F(VekList, BlocksComeFromPoolOneAndAreReused) {
  VekAdt_List* list = make({&v[0]});
  VekAdt_ListNode* node = list->head;
  // Removing the node gives its block back to the pool, which is what lets the next add return the
  // same address.
  VekAdt_liRemove(node);
  VekAdt_ListNode* again = nullptr;
  ASSERT_EQ(0, VekAdt_liAdd(list, &v[1], &again));
  EXPECT_EQ(node, again); // last freed, first reused
  VekAdt_liFree(list);
  EXPECT_EQ(1, v[1]); // elements are untouched
  VekAdt_List* next = nullptr;
  ASSERT_EQ(0, VekAdt_liNew(&next, state));
  // Getting the old header's address back shows that the header was the last block freed into its
  // pool.
  EXPECT_EQ(static_cast<void*>(list), static_cast<void*>(next));
  VekAdt_liFree(next);
}

TEST_F(VekList, AllocationFailureLeavesTheListUnchanged) {
  int calls = 0;
  auto failing = [](void* handle, int, void** out) -> int {
    // The first request, made for the list header, succeeds; each later one returns 1 and leaves
    // *out alone, so no node can be allocated.
    if (++*static_cast<int*>(handle) > 1) return 1;
    static unsigned char block[32];
    *out = block;
    return 0;
  };
  // The block handed out above is static, so there is nothing to give back when it is freed.
  auto noop = [](void*, int, void*) {};
  Vek_SmallAllocators small = {&calls, failing, noop};
  Vek_State* s = nullptr;
  ASSERT_EQ(0, Vek_InitVekState(&s, nullptr, &small, &rec, vtest::vek_record_callback, 0, 0));
  EXPECT_EQ(0u, s->flags & 1u); // the state does not own the caller's pools
  VekAdt_List* list = nullptr;
  ASSERT_EQ(0, VekAdt_liNew(&list, s));
  EXPECT_EQ(1, VekAdt_liAdd(list, &v[0], nullptr));
  EXPECT_EQ(1, VekAdt_liAddAfter(list, nullptr, &v[0], nullptr));
  EXPECT_EQ(0, list->count);
  EXPECT_EQ(nullptr, list->head);
  // One report for each failed add. The recorder is shared with the fixture's own state, so that
  // state must have reported nothing.
  ASSERT_EQ(2u, rec.reports.size());
  EXPECT_EQ("VekAdt_liAdd", rec.reports[0].func);
  // The made-up address is never dereferenced; it only shows that a failed creation leaves the out
  // pointer as it was.
  VekAdt_List* other = reinterpret_cast<VekAdt_List*>(uintptr_t{16});
  EXPECT_EQ(1, VekAdt_liNew(&other, s));
  EXPECT_EQ(reinterpret_cast<VekAdt_List*>(uintptr_t{16}), other);
  Vek_FreeVekState(&s);
}

} // namespace

// Linked lists over the small-block pools.
#include "jbig2/adt/vek_adt_list.h"

#include "jbig2/err/vek_state.h"

#define VEK_FILE "jbig2/adt/vek_adt_list"

// Blocks are requested by pool number alone, without a size, so a struct that outgrew 32 bytes
// would overrun its block unnoticed at run time.
static_assert(sizeof(VekAdt_List) <= 32 && sizeof(VekAdt_ListNode) <= 32,
              "list blocks must fit the 32-byte pool");

namespace {

int takeBlock(Vek_State* state, void** out) {
  return state->mallocSmall(state->small_handle, VEKADT_LIST_POOL, out);
}

void giveBlock(Vek_State* state, void* block) {
  state->freeSmall(state->small_handle, VEKADT_LIST_POOL, block);
}

} // namespace

int VekAdt_liNew(VekAdt_List** out, Vek_State* state) {
  static const char kFunc[] = "VekAdt_liNew";
  // Without a state there is nothing to report through, so the bare code is returned.
  if (state == nullptr) return VEK_ERR_PARAM;
  VEK_ASSERT(state, kFunc, out != NULL);
  void* block = nullptr;
  int rc = takeBlock(state, &block);
  if (rc != 0) return VEK_REPORT(state, kFunc, rc);
  auto* list = static_cast<VekAdt_List*>(block);
  list->head = nullptr;
  list->tail = nullptr;
  list->state = state;
  list->count = 0;
  *out = list;
  return 0;
}

int VekAdt_liAdd(VekAdt_List* list, void* element, VekAdt_ListNode** out_node) {
  static const char kFunc[] = "VekAdt_liAdd";
  if (list == nullptr) return VEK_ERR_PARAM;
  void* block = nullptr;
  int rc = takeBlock(list->state, &block);
  if (rc != 0) return VEK_REPORT(list->state, kFunc, rc);
  auto* node = static_cast<VekAdt_ListNode*>(block);
  node->next = nullptr;
  // The old tail has to be read here, before the list's tail moves to the new node.
  node->previous = list->tail;
  node->list = list;
  node->element = element;
  if (list->tail != nullptr)
    list->tail->next = node;
  else
    list->head = node;
  list->tail = node;
  ++list->count;
  if (out_node != nullptr) *out_node = node;
  return 0;
}

int VekAdt_liAddAfter(VekAdt_List* list, VekAdt_ListNode* after, void* element,
                      VekAdt_ListNode** out_node) {
  static const char kFunc[] = "VekAdt_liAddAfter";
  if (list == nullptr) return VEK_ERR_PARAM;
  void* block = nullptr;
  int rc = takeBlock(list->state, &block);
  if (rc != 0) return VEK_REPORT(list->state, kFunc, rc);
  auto* node = static_cast<VekAdt_ListNode*>(block);
  if (after != nullptr) {
    // The successor is saved in the new node before after->next is overwritten; the other order
    // would lose the rest of the list. The node passed as after must belong to this list, since
    // only this list's tail and count are adjusted.
    node->next = after->next;
    after->next = node;
    node->previous = after;
    if (node->next != nullptr)
      node->next->previous = node;
    else
      list->tail = node;
  } else {
    node->next = list->head;
    node->previous = nullptr;
    // In an empty list the new front node is the tail as well.
    if (list->head == nullptr)
      list->tail = node;
    else
      list->head->previous = node;
    list->head = node;
  }
  node->list = list;
  node->element = element;
  ++list->count;
  if (out_node != nullptr) *out_node = node;
  return 0;
}

int VekAdt_liConcat(VekAdt_List* list, VekAdt_List* second) {
  if (list == nullptr || second == nullptr) return VEK_ERR_PARAM;
  // Removal finds the head, tail and count through the node's list pointer, so each moved node is
  // pointed at its new list. This makes the call linear in the length of second.
  for (VekAdt_ListNode* n = second->head; n != nullptr; n = n->next)
    n->list = list;
  if (list->tail != nullptr) {
    list->tail->next = second->head;
    // An empty second leaves the tail where it is; the link written above is then null, as it was
    // before.
    if (second->head != nullptr) {
      second->head->previous = list->tail;
      list->tail = second->tail;
    }
  } else {
    list->head = second->head;
    list->tail = second->tail;
  }
  list->count += second->count;
  // Only the header goes back, and second must not be used afterwards. The moved nodes will be
  // returned through the state of list, so both lists must share one small-block allocator, and
  // they must be two different lists.
  giveBlock(second->state, second);
  return 0;
}

int VekAdt_liRemove(VekAdt_ListNode* node) {
  if (node == nullptr || node->list == nullptr) return VEK_ERR_PARAM;
  VekAdt_List* list = node->list;
  // The head has no previous node to relink, so the list's head moves instead. A sole node passes
  // this test and the tail test below, which leaves both ends null.
  if (node == list->head)
    list->head = node->next;
  else
    node->previous->next = node->next;
  if (node == list->tail)
    list->tail = node->previous;
  else
    node->next->previous = node->previous;
  --list->count;
  giveBlock(list->state, node);
  return 0;
}

int VekAdt_liFree(VekAdt_List* list) {
  if (list == nullptr) return 0;
  Vek_State* state = list->state;
  VekAdt_ListNode* n = list->head;
  while (n != nullptr) {
    // The link is read before the block goes back to the pool, after which its contents can no
    // longer be relied on.
    VekAdt_ListNode* next = n->next;
    giveBlock(state, n);
    n = next;
  }
  giveBlock(state, list);
  return 0;
}

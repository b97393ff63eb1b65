// Doubly linked lists of untyped element pointers. Headers and nodes are 32-byte blocks of
// pool 1 of the state's small-block allocator; the list never owns or frees its elements.
// Other modules walk a list by reading its fields (head along next, or tail along previous).
#pragma once

#include <cstdint>

struct Vek_State;
struct VekAdt_List;

struct VekAdt_ListNode {
  VekAdt_ListNode* next;
  VekAdt_ListNode* previous;
  VekAdt_List* list;
  void* element;
};

struct VekAdt_List {
  VekAdt_ListNode* head;
  VekAdt_ListNode* tail;
  Vek_State* state;
  int32_t count;
};

// The small-block pool that serves list headers and nodes.
constexpr int VEKADT_LIST_POOL = 1;

int VekAdt_liNew(VekAdt_List** out, Vek_State* state);
// Appends at the tail; out_node (may be NULL) receives the new node.
int VekAdt_liAdd(VekAdt_List* list, void* element, VekAdt_ListNode** out_node);
// Inserts after node, or at the front when node is NULL.
int VekAdt_liAddAfter(VekAdt_List* list, VekAdt_ListNode* node, void* element,
                      VekAdt_ListNode** out_node);
// Moves every node of second to the end of list and frees second's header.
int VekAdt_liConcat(VekAdt_List* list, VekAdt_List* second);
int VekAdt_liRemove(VekAdt_ListNode* node);
// Frees the nodes and the header; the elements are not touched.
int VekAdt_liFree(VekAdt_List* list);

#include <gtest/gtest.h>

#include <functional>

#include "core_test_util.h"

using namespace varnel;
using coretest::FakeObjects;

namespace {

int code_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const VarnelError& e) {
    return e.code;
  }
  return 0;
}

// Every test leaves the stack empty and without storage.
class OpStack : public ::testing::Test {
protected:
  void TearDown() override {
    opstack_free();
    EXPECT_EQ(opstack.cap, 0u);
    EXPECT_EQ(opp, 0);
  }
};

TEST_F(OpStack, PushPopAndPopInto) {
  Value arr = coretest::int_array({1, 2});
  PDFARRAY* body = arr->u.array;
  opstack_push(int_value(1));
  opstack_push(arr);
  opstack_push(arr);
  EXPECT_EQ(opp, 3);
  EXPECT_EQ(body->nrefs, 3);
  Value dst = Value::adopt(int_value(9));
  opstack_pop_into(dst); // moved, counts untouched
  EXPECT_EQ(dst->u.array, body);
  EXPECT_EQ(body->nrefs, 3);
  EXPECT_EQ(opstack.ptr[2].type, PDF_NULL);
  opstack_pop(10); // more than the depth: empties and stops
  EXPECT_EQ(opp, 0);
  EXPECT_EQ(body->nrefs, 2);
  opstack_pop_into(dst); // empty stack: destination unchanged
  EXPECT_EQ(dst->u.array, body);
}

TEST_F(OpStack, PushingASlotOfTheStackWhileItGrows) {
  opstack_push(coretest::int_array({4}));
  for (int i = 0; i < 100; ++i)
    opstack_push(opstack.ptr[opp - 1]); // dup across growth
  EXPECT_EQ(opp, 101);
  EXPECT_EQ(opstack.ptr[0].u.array->nrefs, 101);
}

TEST_F(OpStack, PopInt) {
  EXPECT_EQ(code_of([] { opstack_pop_int(); }), STACKUNDERFLOW);
  opstack_push(real_value(2.0));
  EXPECT_EQ(code_of([] { opstack_pop_int(); }), TYPECHECK);
  EXPECT_EQ(opp, 1);
  opstack_pop(1);
  opstack_push(int_value(0x100000007LL));
  EXPECT_EQ(opstack_pop_int(), 7);
  EXPECT_EQ(opp, 0);
  FakeObjects objs;
  objs.set(3, int_value(33));
  opstack_push(objs.ref(3));
  EXPECT_EQ(opstack_pop_int(), 33); // a reference on top is resolved
}

TEST_F(OpStack, PushElements) {
  FakeObjects objs;
  Value empty = coretest::int_array({});
  opstack_push_elements(empty);
  EXPECT_EQ(opp, 0);
  opstack_push_elements(int_value(5));
  ASSERT_EQ(opp, 1);
  EXPECT_EQ(opstack.ptr[0].u.i, 5);
  opstack_pop(1);
  opstack_push_elements(null_value());
  opstack_push_elements(missing_value());
  EXPECT_EQ(opp, 0);

  Value inner = coretest::int_array({1, 2});
  objs.set(1, inner);
  objs.set(2, int_value(8));
  opstack_push_elements(objs.ref(1)); // resolved on a copy: the elements
  EXPECT_EQ(opp, 2);
  opstack_pop(2);
  opstack_push_elements(objs.ref(2)); // anything else: the value as given
  ASSERT_EQ(opp, 1);
  EXPECT_EQ(opstack.ptr[0].type, PDF_REF);
  opstack_pop(1);
  Value with_ref;
  new_array_value(with_ref, 2);
  with_ref->u.array->elems[0] = objs.ref(2);
  opstack_push_elements(with_ref); // elements pushed as they are
  EXPECT_EQ(opstack.ptr[0].type, PDF_REF);
  EXPECT_EQ(opstack.ptr[1].type, PDF_NULL);
}

TEST_F(OpStack, ResolveOperandStoresBackByIndex) {
  FakeObjects objs;
  Value d;
  new_dict_value(d, 1);
  objs.set(4, d);
  opstack_push(int_value(1));
  opstack_push(objs.ref(4));
  opstack_push(int_value(2));
  EXPECT_EQ(code_of([] { resolve_operand(4); }), STACKUNDERFLOW);
  EXPECT_EQ(resolve_operand(2), PDF_DICT);
  EXPECT_EQ(opstack.ptr[1].u.dict, d->u.dict);
  EXPECT_EQ(d->u.dict->nrefs, 3); // d, the object table and the slot
  EXPECT_EQ(resolve_operand(1), PDF_INTEGER);
  // In-place resolution of a stack slot is refused.
  opstack_push(objs.ref(4));
  EXPECT_EQ(code_of([] { resolve_ref(opstack.ptr[opp - 1]); }), UNDEFINEDRESULT);
}

// A loader that pushes operands while it loads, so the stack grows and moves.
void growing_loader(const PDFVALUE& ref, PDFVALUE& out) {
  for (int i = 0; i < 1000; ++i)
    opstack_push(int_value(i));
  opstack_pop(1000);
  out = int_value(ref.u.ref.num * 2);
}

TEST_F(OpStack, ResolveOperandSurvivesAMovingStack) {
  OBJECT_LOADER old = set_object_loader(growing_loader);
  opstack_push(ref_value(21, 0, nullptr));
  PDFVALUE* before = opstack.ptr;
  EXPECT_EQ(resolve_operand(1), PDF_INTEGER);
  EXPECT_NE(opstack.ptr, before);
  EXPECT_EQ(opstack.ptr[0].u.i, 42);
  set_object_loader(old);
}

TEST_F(OpStack, DepthLimit) {
  // Pretend the stack already holds 0x7FFFFF nulls (slots above opp are null anyway): the
  // storage is allocated but its pages are never written, so memory stays modest.
  opp = limits::kOperandStackDepth - 1;
  EXPECT_EQ(code_of([] { opstack_push(int_value(1)); }), STACKOVERFLOW);
  EXPECT_EQ(opp, limits::kOperandStackDepth); // the value stays pushed
  EXPECT_EQ(opstack.ptr[opp - 1].u.i, 1);
  opstack_pop(1);
  EXPECT_EQ(code_of([] { opstack_push_name(builtin_name(N_Type)); }), STACKOVERFLOW);
  EXPECT_EQ(opp, limits::kOperandStackDepth);
  EXPECT_EQ(opstack.ptr[opp - 1].type, PDF_NAME);
  opstack_pop(2);
  opstack_push_name(builtin_name(N_Type)); // below the limit
  EXPECT_EQ(opp, limits::kOperandStackDepth - 1);
  opp = 0;
}

TEST_F(OpStack, PushNameCountsTheStoredSlot) {
  PDFNAME* n = intern_name("pushed-name");
  opstack_push_name(n);
  EXPECT_EQ(opp, 1);
  EXPECT_EQ(opstack.ptr[0].u.name, n);
  EXPECT_EQ(n->nrefs, 1);
  opstack_pop(1);
}

// A parser that pushes containers, recurses, and fails at the bottom. Each level notes the
// depth and pops back to it when a code passes through, as every stack user must.
void nested_parse(int level) {
  if (level < 0) return;
  OpstackGuard guard;
  Value d;
  new_dict_value(d, 2);
  dict_put(d, builtin_name(N_Kids), coretest::int_array({1, 2, 3}));
  opstack_push(mark_value(true));
  opstack_push(d);
  opstack_push(coretest::string_of("partial"));
  if (level > 0)
    nested_parse(level - 1);
  else
    throw_syntaxerror();
}

TEST_F(OpStack, NestedFailurePopsBackToTheNotedDepth) {
  Value callers = coretest::int_array({7});
  opstack_push(int_value(1));
  opstack_push(callers);
  int32_t noted = opp;
  try {
    nested_parse(6);
    FAIL();
  } catch (const VarnelError& e) {
    EXPECT_EQ(e.code, SYNTAXERROR);
    opstack_pop_to(noted); // the outer handler's own step (a no-op here: the guards did it)
  }
  EXPECT_EQ(opp, noted);
  EXPECT_EQ(opstack.ptr[1].u.array, callers->u.array);
  EXPECT_EQ(callers->u.array->nrefs, 2);
  for (uint32_t i = static_cast<uint32_t>(opp); i < opstack.cap; ++i)
    EXPECT_EQ(opstack.ptr[i].type, PDF_NULL);

  // The same with a handler that catches and pops back by hand, then carries on.
  int32_t depth = opp;
  try {
    opstack_push(coretest::int_array({9}));
    throw_ioerror();
  } catch (const VarnelError&) {
    opstack_pop(opp - depth);
  }
  EXPECT_EQ(opp, depth);
  // Nothing leaks: LeakSanitizer checks that every body pushed above was released.
}

} // namespace

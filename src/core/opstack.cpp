#include "core/opstack.h"

#include "core/errors.h"
#include "core/limits.h"
#include "core/resolve.h"

namespace varnel {

// Process-wide operand stack and depth.
DYNARRAY<PDFVALUE> opstack;
int32_t opp = 0;

namespace {

// Frees the stack when the process exits, whatever the last operation left on it.
struct OpstackExitFree {
  ~OpstackExitFree() { opstack_free(); }
} opstack_exit_free;

// Stores an already-counted value into slot opp, then counts the slot.
void push_counted(const PDFVALUE& counted) {
  PDFVALUE held = counted;
  try {
    PDFVALUE& slot = dynarray_grow_value(opstack, opp);
    release_value(slot);
    slot = held;
  } catch (...) {
    release_value(held);
    throw;
  }
  ++opp;
  if (opp >= limits::kOperandStackDepth) throw_stackoverflow();
}

} // namespace

void opstack_push_slow(const PDFVALUE& v) {
  PDFVALUE copy = v; // v may be a slot that moves when the stack grows
  add_value_ref(copy);
  push_counted(copy);
}

void opstack_push_name(PDFNAME* name) {
  PDFVALUE v;
  set_name_value(v, name);
  push_counted(v);
}

void opstack_pop_to(int32_t depth) {
  if (depth < 0) depth = 0;
  while (opp > depth)
    release_value(opstack.ptr[--opp]);
}

void opstack_pop_into(PDFVALUE& dst) {
  if (opp <= 0) return;
  PDFVALUE top = opstack.ptr[opp - 1];
  opstack.ptr[opp - 1] = PDFVALUE{};
  --opp;
  release_value(dst);
  dst = top;
}

int32_t opstack_pop_int() {
  if (opp <= 0) throw_stackunderflow();
  if (resolve_operand(1) != PDF_INTEGER) throw_typecheck();
  int32_t r = static_cast<int32_t>(opstack.ptr[opp - 1].u.i);
  opstack_pop(1);
  return r;
}

void opstack_push_elements(const PDFVALUE& v) {
  Value given(v); // v may be a slot that moves while we push
  Value resolved(given);
  resolve_ref(resolved);
  switch (resolved.type()) {
  case PDF_ARRAY: {
    const PDFARRAY* a = resolved->u.array; // held by resolved while we push
    for (int32_t i = 0; a && i < a->length; ++i)
      opstack_push(a->elems[i]);
    break;
  }
  case PDF_NULL:
  case PDF_MISSING:
    break;
  default:
    opstack_push(given);
  }
}

void opstack_free() {
  free_value_array(opstack);
  opp = 0;
}

PDFVALUE& opstack_operand(int32_t n) {
  if (n < 1 || opp < n) throw_stackunderflow();
  return opstack.ptr[opp - n];
}

int resolve_operand(int32_t n) {
  if (n < 1 || opp < n) throw_stackunderflow();
  int32_t index = opp - n;
  if (opstack.ptr[index].type != PDF_REF) return opstack.ptr[index].type;
  Value copy(opstack.ptr[index]);
  int type = resolve_ref(copy);
  // The loader may have grown the stack: address the slot by index again.
  if (index < opp) assign_value(opstack.ptr[index], copy);
  return type;
}

bool opstack_holds(const PDFVALUE* p) {
  if (!opstack.ptr || opp <= 0) return false;
  return p >= opstack.ptr && p < opstack.ptr + opp;
}

} // namespace varnel

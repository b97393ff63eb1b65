// The operand stack: one process-wide stack of PDFVALUE slots shared by the object parser,
// the content interpreter, the CMap reader, the colour converter and the tagger.
//
// Recovery convention: a routine that pushes operands and may be interrupted by a thrown code
// notes opp on entry and, when it catches, pops back to that depth before it continues or
// rethrows (OpstackGuard does this), so a caller's operands survive a callee's failure.
#pragma once

#include <cstdint>
#include <exception>

#include "core/dynarray.h"
#include "core/limits.h"
#include "core/values.h"

namespace varnel {

// Process-wide state (one call runs at a time per process): the slots, and the number of values
// on the stack (the top value is slot opp - 1). Slots from opp upwards are null.
extern DYNARRAY<PDFVALUE> opstack;
extern int32_t opp;

// Copies v (adding a reference) into slot opp and increments opp; STACKOVERFLOW when the new
// depth reaches 0x800000 (the value stays pushed). v may itself be a stack slot.
void opstack_push_slow(const PDFVALUE& v);
inline void opstack_push(const PDFVALUE& v) {
  // Inline while the slot exists and the depth stays below the limit; the rest grows or throws.
  if (uint32_t(opp) + 1 < opstack.cap && opp + 1 < limits::kOperandStackDepth) {
    PDFVALUE copy = v;
    add_value_ref(copy);
    PDFVALUE& slot = opstack.ptr[opp];
    release_value(slot);
    slot = copy;
    ++opp;
    return;
  }
  opstack_push_slow(v);
}
// Pushes a name value holding the record, under the same depth limit.
void opstack_push_name(PDFNAME* name);
// Pops and releases up to n values (stops when the stack is empty).
inline void opstack_pop(int32_t n) {
  while (n-- > 0 && opp > 0)
    release_value(opstack.ptr[--opp]);
}
// Pops back to the given depth (nothing when the stack is not above it).
void opstack_pop_to(int32_t depth);
// Moves the top value into dst (released first) without touching counts; an empty stack leaves
// dst unchanged.
void opstack_pop_into(PDFVALUE& dst);
// The top operand, references resolved, must be an integer (TYPECHECK otherwise,
// STACKUNDERFLOW on an empty stack); returns its low 32 bits and pops it.
int32_t opstack_pop_int();
// Resolves v on a copy: an array has its elements pushed in order (as they are); null or
// missing pushes nothing; anything else pushes v itself.
void opstack_push_elements(const PDFVALUE& v);
// Releases every slot, frees the storage; capacity and opp 0.
void opstack_free();

// Resolves the operand n places from the top (1 = top) when it is a reference and returns its
// type; STACKUNDERFLOW when fewer than n operands. The reference is resolved on a copy that is
// stored back by index, since loading may grow and move the stack.
int resolve_operand(int32_t n);
// The operand n places from the top (1 = top); STACKUNDERFLOW when fewer than n operands.
// The reference is valid only until the stack next grows.
PDFVALUE& opstack_operand(int32_t n);

// True when p points into the live part of the stack (slots 0 .. opp - 1).
bool opstack_holds(const PDFVALUE* p);

// Notes the depth; when it is destroyed by an exception unwinding, pops back to that depth.
class OpstackGuard {
public:
  OpstackGuard() : depth_(opp), exceptions_(std::uncaught_exceptions()) {}
  ~OpstackGuard() {
    if (std::uncaught_exceptions() > exceptions_) opstack_pop_to(depth_);
  }
  OpstackGuard(const OpstackGuard&) = delete;
  OpstackGuard& operator=(const OpstackGuard&) = delete;
  int32_t depth() const { return depth_; }

private:
  int32_t depth_;
  int exceptions_;
};

} // namespace varnel

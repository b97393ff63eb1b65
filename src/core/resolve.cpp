#include "core/resolve.h"

#include "core/debug.h"
#include "core/errors.h"
#include "core/limits.h"
#include "core/opstack.h"

namespace varnel {

namespace {

void load_nothing(const PDFVALUE&, PDFVALUE&) {}

// Process-wide: set once by the cross-reference layer.
OBJECT_LOADER object_loader = load_nothing;

} // namespace

OBJECT_LOADER set_object_loader(OBJECT_LOADER loader) {
  OBJECT_LOADER old = object_loader;
  object_loader = loader ? loader : load_nothing;
  return old;
}

int resolve_ref(PDFVALUE& v) {
  if (v.type != PDF_REF) return v.type;
  if (opstack_holds(&v)) {
    // Loading may grow and move the operand stack under v: a caller fault, refused.
    debug_print("resolve_ref on an operand-stack slot\n");
    throw_undefinedresult();
  }
  int links = 0;
  while (v.type == PDF_REF) {
    if (++links > limits::kMaxReferenceChain) throw_syntaxerror();
    Value loaded; // released if the loader throws
    object_loader(v, loaded.get());
    // v is a reference (no body), so overwriting it releases nothing.
    v = loaded.release();
  }
  return v.type;
}

int resolved_type(const PDFVALUE& v) {
  if (v.type != PDF_REF) return v.type;
  Value copy(v);
  return resolve_ref(copy);
}

} // namespace varnel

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

namespace {

// Follows v in place to a value that is no reference. Past the chain cap: SYNTAXERROR, or v
// becomes null.
int follow_references(PDFVALUE& v, bool null_past_cap) {
  if (v.type != PDF_REF) return v.type;
  if (opstack_holds(&v)) {
    // Loading may grow and move the operand stack under v: a caller fault, refused.
    debug_print("resolve_ref on an operand-stack slot\n");
    throw_undefinedresult();
  }
  int links = 0;
  while (v.type == PDF_REF) {
    if (++links > limits::kMaxReferenceChain) {
      if (!null_past_cap) throw_syntaxerror();
      v = PDFVALUE{}; // a reference holds no body: nothing to release
      break;
    }
    Value loaded; // released if the loader throws
    object_loader(v, loaded.get());
    // v is a reference (no body), so overwriting it releases nothing.
    v = loaded.release();
  }
  return v.type;
}

} // namespace

int resolve_ref(PDFVALUE& v) { return follow_references(v, false); }

int resolve_ref_or_null(PDFVALUE& v) { return follow_references(v, true); }

int resolved_type(const PDFVALUE& v) {
  if (v.type != PDF_REF) return v.type;
  Value copy(v);
  return resolve_ref(copy);
}

} // namespace varnel

// Following indirect references. The cross-reference layer installs the loader that turns a
// reference into the object it names; until it does every reference reads as null.
#pragma once

#include "core/values.h"

namespace varnel {

// Loads the object that ref names and stores a new reference to it in out (out is null on
// entry); leaves out null when the object cannot be loaded. May throw a return code.
using OBJECT_LOADER = void (*)(const PDFVALUE& ref, PDFVALUE& out);

// Installs the loader (null restores the default, which loads nothing); returns the old one.
OBJECT_LOADER set_object_loader(OBJECT_LOADER loader);

// Follows references in place: while v is a reference it is replaced by the object it names.
// At most 4,095 links are followed; a 4,096th throws SYNTAXERROR. Returns the final type.
// v must not be an operand-stack slot (loading can move the stack): use resolve_operand.
int resolve_ref(PDFVALUE& v);

// resolve_ref for walks that pass over what names no object: a loop, or a chain longer than
// resolve_ref follows, leaves v null instead of throwing.
int resolve_ref_or_null(PDFVALUE& v);

// The type v resolves to, following references on a private copy; v is unchanged.
int resolved_type(const PDFVALUE& v);

} // namespace varnel

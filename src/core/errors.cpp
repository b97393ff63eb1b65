/*
 * Raises the engine's exceptions and names their codes. The named helpers all go through
 * throw_code, which wraps the code in a VarnelError; return_code_name maps a code back to text.
 */
#include "core/errors.h"

namespace varnel {

namespace {
// Indexed directly by return code, so the order must match the code values; entry 0 only fills the
// unused slot.
const char* const kReturnCodeNames[] = {
    "???",           "ENCRYPTED",     "INVALIDFONT",     "IOERROR",      "LIMITCHECK",
    "RANGECHECK",    "STACKOVERFLOW", "STACKUNDERFLOW",  "SYNTAXERROR",  "TYPECHECK",
    "UNDEFINED",     "UNDEFINEDRESULT", "UNMATCHEDMARK", "ABORT_ON_XFA", "ACCESS_RIGHTS"};
}

const char* return_code_name(int code) {
  // The table has 15 entries, so 14 is the last valid index; a new code needs both a name and a
  // higher bound.
  if (code < 1 || code > 14) return "???";
  return kReturnCodeNames[code];
}

void throw_code(int code) { throw VarnelError{code}; }
void throw_encrypted() { throw_code(ENCRYPTED); }
void throw_invalidfont() { throw_code(INVALIDFONT); }
void throw_ioerror() { throw_code(IOERROR); }
void throw_limitcheck() { throw_code(LIMITCHECK); }
void throw_rangecheck() { throw_code(RANGECHECK); }
void throw_stackoverflow() { throw_code(STACKOVERFLOW); }
void throw_stackunderflow() { throw_code(STACKUNDERFLOW); }
void throw_syntaxerror() { throw_code(SYNTAXERROR); }
void throw_typecheck() { throw_code(TYPECHECK); }
void throw_undefined() { throw_code(UNDEFINED); }
void throw_undefinedresult() { throw_code(UNDEFINEDRESULT); }
void throw_abort_on_xfa() { throw_code(ABORT_ON_XFA); }
void throw_access_rights() { throw_code(ACCESS_RIGHTS); }

}  // namespace varnel

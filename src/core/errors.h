// Structural failures travel as one exception type carrying a VARNEL_RETURN_CODE.
#pragma once

#include "varnel.h"

namespace varnel {

// The one exception type of the engine. Exports and drivers catch it and return its code.
struct VarnelError {
  int code;
};

// Name of a return code for "Exception: %s\n", "???" outside 1..14.
const char* return_code_name(int code);

[[noreturn]] void throw_code(int code);
[[noreturn]] void throw_encrypted();
[[noreturn]] void throw_invalidfont();
[[noreturn]] void throw_ioerror();
[[noreturn]] void throw_limitcheck();
[[noreturn]] void throw_rangecheck();
[[noreturn]] void throw_stackoverflow();
[[noreturn]] void throw_stackunderflow();
[[noreturn]] void throw_syntaxerror();
[[noreturn]] void throw_typecheck();
[[noreturn]] void throw_undefined();
[[noreturn]] void throw_undefinedresult();
[[noreturn]] void throw_abort_on_xfa();
[[noreturn]] void throw_access_rights();

}  // namespace varnel

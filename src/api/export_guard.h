// The boundary discipline of every export: no exception leaves the library, every code that
// escapes the operation becomes the export's result, and the operand stack is freed on every
// path.
#pragma once

#include <new>
#include <stdexcept>

#include "core/debug.h"
#include "core/errors.h"
#include "core/opstack.h"

namespace varnel {

// Result of an escaped exception that is neither a VarnelError nor an allocation failure
// (for example one thrown by a C++ host through one of its callbacks).
inline constexpr int kUnexpectedExceptionCode = UNDEFINEDRESULT;

enum class ExceptionReport { Quiet, Print };

// Runs body() and returns its result. A VarnelError gives its code, std::bad_alloc and
// std::length_error (a request beyond what can be allocated) give LIMITCHECK, anything else
// gives kUnexpectedExceptionCode. With ExceptionReport::Print a caught failure is printed as
// "Exception: %s\n" with the code's name. The operand stack is freed afterwards in every case.
template <typename Body> int run_guarded(Body&& body, ExceptionReport report) noexcept {
  int rc;
  bool caught = true;
  try {
    rc = body();
    caught = false;
  } catch (const VarnelError& e) {
    rc = e.code;
  } catch (const std::bad_alloc&) {
    rc = LIMITCHECK;
  } catch (const std::length_error&) {
    rc = LIMITCHECK;
  } catch (...) {
    rc = kUnexpectedExceptionCode;
  }
  if (caught && report == ExceptionReport::Print) {
    try {
      debug_print("Exception: %s\n", return_code_name(rc));
    } catch (...) {
    }
  }
  try {
    opstack_free();
  } catch (...) {
  }
  return rc;
}

} // namespace varnel

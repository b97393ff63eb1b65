// The boundary of the exports: every kind of exception becomes a return code, and the operand
// stack is freed on every path.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/export_guard.h"
#include "core/opstack.h"
#include "core/values.h"
#include "support/debug_capture.h"

using namespace varnel;

namespace {

// Leaves three integers on the operand stack, so the later checks for zero opp and cap show that
// the guard freed something. With nothing pushed they could pass without any freeing.
void push_some_operands() {
  for (int i = 0; i < 3; ++i)
    opstack_push(int_value(i));
}

TEST(ExportGuard, EveryExceptionBecomesACode) {
  struct {
    const char* name;
    std::function<int()> body;
    int rc;
    const char* printed;
  } cases[] = {
      {"result", [] { return 0; }, 0, ""},
      {"varnel error", []() -> int { throw_rangecheck(); }, RANGECHECK, "Exception: RANGECHECK\n"},
      {"code outside the table", []() -> int { throw VarnelError{42}; }, 42, "Exception: ???\n"},
      {"allocation failure", []() -> int { throw std::bad_alloc(); }, LIMITCHECK,
       "Exception: LIMITCHECK\n"},
      {"oversized container",
       []() -> int {
         // Asking for one element more than max_size makes reserve throw std::length_error before
         // it allocates, so the return below is not reached. It must end in the same code as
         // bad_alloc.
         std::vector<int> v;
         v.reserve(v.max_size() + 1);
         return 0;
       },
       LIMITCHECK, "Exception: LIMITCHECK\n"},
      {"standard exception", []() -> int { throw std::runtime_error("x"); },
       kUnexpectedExceptionCode, "Exception: UNDEFINEDRESULT\n"},
      {"anything", []() -> int { throw 7; }, kUnexpectedExceptionCode,
       "Exception: UNDEFINEDRESULT\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both report modes must give the same code and the same freed stack; they differ just in the
    // captured text.
    for (ExceptionReport report : {ExceptionReport::Quiet, ExceptionReport::Print}) {
      vtest::DebugCapture capture;
      int rc = run_guarded(
          [&] {
            // Pushing inside the guarded body puts operands on the stack before the body returns
            // or throws, so both exits are tested.
            push_some_operands();
            return c.body();
          },
          report);
      EXPECT_EQ(rc, c.rc);
      EXPECT_EQ(opp, 0);
      EXPECT_EQ(opstack.cap, 0u);
      EXPECT_EQ(capture.text(), report == ExceptionReport::Print ? c.printed : "");
    }
  }
}

// A host's debug callback that throws cannot make the guard itself throw.
TEST(ExportGuard, ThrowingSinkWhilePrinting) {
  // The sink is global state, so the previous one is put back before the result is checked.
  auto previous = set_debug_text_sink([](const char*) { throw std::runtime_error("host"); });
  int rc = run_guarded([]() -> int { throw_syntaxerror(); }, ExceptionReport::Print);
  set_debug_text_sink(previous);
  EXPECT_EQ(rc, SYNTAXERROR);
}

} // namespace

/*
 * Checks the life cycle of the text compressor's state: default allocators, the counted
 * process-wide table, the caller-placed core record, and the yield and error callbacks. States are
 * made either directly through IPW_InitState or by the JBIG2 library state, which passes in its
 * own allocators and reporting. Each live state holds one reference to the shared table, so a test
 * that left a state behind would upset the later ones that expect the table to be gone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jbig2/err/vek_state.h"
#include "textcomp/ipw_state.h"
#include "textcomp/strel.h"
#include "textcomp/tc_context.h"
#include "textcomp/tc_errors.h"

namespace {

// The null allocators select the defaults. The caller owns the result and must pass it to
// IPW_FreeState. EXPECT is used because a fatal ASSERT cannot return from a function with a return
// value.
IPWState* new_state(IPW_ErrorFn err = nullptr, void* err_user = nullptr, int32_t period = 0,
                    IPW_YieldFn yield = nullptr, void* yield_user = nullptr) {
  IPWState* s = nullptr;
  EXPECT_EQ(0, IPW_InitState(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, err, err_user, period, yield, yield_user, &s));
  return s;
}

TEST(TextCompressorState, DefaultsAndWordSize) {
  IPWState* s = new_state();
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(&IPW_DefaultMalloc, s->rec_malloc);
  EXPECT_EQ(&IPW_DefaultCalloc, s->pix_calloc);
  EXPECT_EQ(&IPW_DefaultRealloc, s->rec_realloc);
  EXPECT_EQ(&IPW_DefaultFree, s->pix_free);
  int32_t word = 0;
  ASSERT_EQ(0, IPW_GetWordSize(s, &word));
  EXPECT_EQ(8, word);
  // An out pointer that already holds a state is refused and left alone.
  IPWState* held = s;
  EXPECT_EQ(2, IPW_InitState(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &held));
  EXPECT_EQ(s, held);
  EXPECT_EQ(0, IPW_FreeState(&s));
  EXPECT_EQ(nullptr, s);
}

TEST(TextCompressorState, ProcessWideTableIsCounted) {
  // This holds only if the tests run earlier in this process freed their states, since the table
  // is global.
  ASSERT_EQ(nullptr, Strel_GlobalTable());
  IPWState* a = new_state();
  ASSERT_NE(nullptr, Strel_GlobalTable());
  EXPECT_EQ(1, Strel_GlobalTable()->count);
  IPWState* b = new_state();
  EXPECT_EQ(2, Strel_GlobalTable()->count);
  EXPECT_NE(a->strel_manager, b->strel_manager);
  IPW_FreeState(&a);
  EXPECT_EQ(1, Strel_GlobalTable()->count);
  IPW_FreeState(&b);
  EXPECT_EQ(nullptr, Strel_GlobalTable());
  IPWState* c = new_state();
  ASSERT_NE(nullptr, Strel_GlobalTable());
  EXPECT_EQ(1, Strel_GlobalTable()->count);
  // A slot without references cannot be released.
  EXPECT_EQ(tc_code::kInternal, Strel_Release(c, nullptr, 5));
  IPW_FreeState(&c);
}

TEST(TextCompressorState, CoreStateRecord) {
  int32_t size = 0;
  ASSERT_EQ(0, IP_GetStateSize(&size));
  EXPECT_EQ(136, size);
  // The record is built in the caller's memory, so the array must have the full 136 bytes and
  // pointer alignment for the cast below; a stated size of 135 is refused with 2.
  alignas(8) unsigned char memory[136];
  EXPECT_EQ(121,
            IP_InitState(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 136));
  EXPECT_EQ(2, IP_InitState(memory, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 135));
  ASSERT_EQ(0, IP_InitState(memory, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 136));
  auto* ip = reinterpret_cast<IPState*>(memory);
  // The core initializer leaves the manager unset, whereas IPW_InitState gives each state its own.
  EXPECT_EQ(nullptr, ip->strel_manager);
  EXPECT_EQ(1, ip->word_size_flag);
}

// One log serves as user pointer for both callbacks and has to outlive the state that holds it.
struct YieldLog {
  int calls = 0;
  int abort_at = 0; // call number that answers 14
  std::vector<std::string> messages;
};

int32_t on_yield(void* user) {
  auto* log = static_cast<YieldLog*>(user);
  ++log->calls;
  // The counter is raised before the comparison, so an abort_at of 0 does not match the first call
  // or those after it.
  return log->calls == log->abort_at ? 14 : 0;
}

void on_error(void* user, const char* text) {
  static_cast<YieldLog*>(user)->messages.emplace_back(text);
}

TEST(TextCompressorState, YieldEveryPeriodAndAbort) {
  YieldLog log;
  IPWState* s = new_state(on_error, &log, 3, on_yield, &log);
  ASSERT_NE(nullptr, s);
  // Creating the state may already have used up part of the period, so both counters are set to a
  // known start.
  log.calls = 0;
  s->yield_countdown = 3;
  std::vector<int> calls_after;
  for (int i = 0; i < 7; ++i) {
    tc_yield(s);
    calls_after.push_back(log.calls);
  }
  // With a period of 3 the callback runs on the third and sixth tc_yield, which shows that the
  // countdown is reloaded after each call.
  EXPECT_EQ((std::vector<int>{0, 0, 1, 1, 1, 2, 2}), calls_after);
  // The next call answers 14: the running operation stops with it and reports it.
  log.abort_at = 3;
  // Two callback calls are logged so far. A countdown of 1 makes the next yield, inside
  // TC_CreateContext, the third, which matches abort_at.
  s->yield_countdown = 1;
  TC_Context* ctx = nullptr;
  EXPECT_EQ(14, TC_CreateContext(s, &ctx));
  EXPECT_EQ(nullptr, ctx);
  ASSERT_FALSE(log.messages.empty());
  const std::string& m = log.messages.back();
  EXPECT_EQ(0u, m.find("--REDori Error-- File:jbig2/src/dedavi/redori/src/tccommon Line:"));
  EXPECT_NE(std::string::npos, m.find(" Error: 14\n"));
  log.abort_at = 0;
  EXPECT_EQ(0, IPW_FreeState(&s));
}

// The JBIG2 library state creates its text-compressor state through this library, with its
// own allocators and error reporting.
TEST(TextCompressorState, MadeByTheLibraryState) {
  Vek_State* vek = nullptr;
  ASSERT_EQ(0, Vek_InitVekState(&vek, nullptr, nullptr, nullptr, nullptr, 1, 1));
  ASSERT_NE(nullptr, vek->ipw);
  // Casting both sides to void* compares the addresses whatever the two function types are.
  EXPECT_EQ(reinterpret_cast<void*>(&vekIpMalloc), reinterpret_cast<void*>(vek->ipw->rec_malloc));
  EXPECT_EQ(vek, vek->ipw->rec_user);
  ASSERT_NE(nullptr, Strel_GlobalTable());
  EXPECT_NE(nullptr, vek->ipw->strel_manager);
  // Freeing the library state also frees its compressor state, which drops the last reference to
  // the table.
  EXPECT_EQ(0, Vek_FreeVekState(&vek));
  EXPECT_EQ(nullptr, Strel_GlobalTable());
}

} // namespace

namespace {

struct Reports {
  std::vector<int> codes;
  std::vector<std::string> formats;
};

void record_report(void* user, const char*, const char*, int, int code, const char* format, ...) {
  auto* r = static_cast<Reports*>(user);
  // Only the code and the raw format string are kept; the variadic arguments are not read.
  r->codes.push_back(code);
  r->formats.emplace_back(format);
}

// A text-compressor failure reaches the library's error callback as 10002 with its message.
TEST(TextCompressorState, FailuresReachTheLibraryCallback) {
  Reports reports;
  Vek_State* vek = nullptr;
  ASSERT_EQ(0, Vek_InitVekState(&vek, nullptr, nullptr, &reports, record_report, 1, 0));
  TC_Context* ctx = nullptr;
  // The caller gets the compressor's own code 2, while the callback is told 10002.
  EXPECT_EQ(2, TC_CreateContext(vek->ipw, nullptr));
  ASSERT_EQ(1u, reports.codes.size());
  EXPECT_EQ(10002, reports.codes[0]);
  EXPECT_EQ(0u, reports.formats[0].find("--REDori Error-- File:"));
  // The failed call leaves the state usable, so the same state can still create a context.
  EXPECT_EQ(0, TC_CreateContext(vek->ipw, &ctx));
  EXPECT_EQ(0, TC_FreeContext(vek->ipw, &ctx));
  Vek_FreeVekState(&vek);
}

} // namespace

// Calls through the exports: the W exports refuse paths that do not convert before anything
// else runs, SaveVarnel parses its option list through the host's table, and every export
// leaves the operand stack freed.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string>

#include "api/callbacks.h"
#include "core/debug.h"
#include "core/opstack.h"
#include "support/debug_capture.h"
#include "varnel.h"

using namespace varnel;

namespace {

std::string host_debug_text;
void host_debug(const char* text) { host_debug_text += text; }

VARNEL_CALLBACKS table_with_debug() {
  VARNEL_CALLBACKS cb;
  std::memset(&cb, 0, sizeof cb);
  cb.on_debug_text = host_debug;
  return cb;
}

// Results for an input that does not exist: the plain and linearise drivers answer 3, the
// conversion and the check -1; splitting is not built yet and answers UNDEFINED.
constexpr int kInputMissing = 3;
constexpr int kConversionInputMissing = -1;
constexpr int kSplitNotBuilt = kInputMissing; // splitting opens the input first

std::u16string repeat(char16_t unit, size_t n) { return std::u16string(n, unit); }

using WideCall = int (*)(const char16_t* in, const char16_t* out);
const struct {
  const char* name;
  WideCall call;
  int missing_input;
} kWideExports[] = {
    {"LinearizePDFW",
     [](const char16_t* in, const char16_t* out) { return LinearizePDFW(in, out, ""); },
     kInputMissing},
    {"SplitPDFW",
     [](const char16_t* in, const char16_t* out) { return SplitPDFW(in, out, "", 0, 1); },
     kSplitNotBuilt},
    {"SplitPDFExW",
     [](const char16_t* in, const char16_t* out) {
       const char* argv[] = {"sl1-2"};
       return SplitPDFExW(in, out, "", 0, 0, 1, argv);
     },
     kSplitNotBuilt},
};

TEST(WideExports, PathsThatDoNotConvertReturnOne) {
  const std::u16string fits = u"/nonexistent/" + repeat(u'a', 779 - 13);
  const std::u16string too_long = repeat(u'a', 780);
  const std::u16string wide_too_long = repeat(u'\u0800', 390); // 1,170 bytes
  const std::u16string pairs_too_long = repeat(u'a', 4) + [] {
    std::u16string s;
    for (int i = 0; i < 194; ++i)
      s += u"\U0001F600";
    return s;
  }();
  for (const auto& e : kWideExports) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(e.call(too_long.c_str(), u"out.pdf"), 1);
    EXPECT_EQ(e.call(wide_too_long.c_str(), u"out.pdf"), 1);
    EXPECT_EQ(e.call(pairs_too_long.c_str(), u"out.pdf"), 1);
    EXPECT_EQ(e.call(u"in.pdf", too_long.c_str()), 1);
    EXPECT_EQ(e.call(nullptr, u"out.pdf"), 1);
    EXPECT_EQ(e.call(u"in.pdf", nullptr), 1);
    EXPECT_EQ(e.call(fits.c_str(), fits.c_str()), e.missing_input);
    EXPECT_EQ(opp, 0);
  }
}

TEST(WideExports, RefusalComesBeforeTheCallbacksAreInstalled) {
  for (const auto& e : kWideExports) {
    SCOPED_TRACE(e.name);
    vtest::DebugCapture capture;
    EXPECT_EQ(e.call(repeat(u'a', 780).c_str(), u"out.pdf"), 1);
    debug_print("still captured\n");
    EXPECT_EQ(capture.text(), "still captured\n");
    // A path that converts goes on to install the default callbacks, which send debug text
    // nowhere.
    e.call(u"in.pdf", u"out.pdf");
    debug_print("discarded\n");
    EXPECT_EQ(capture.text(), "still captured\n");
  }
}

TEST(SaveVarnel, ParsesTheOptionListThroughTheHostTable) {
  VARNEL_CALLBACKS cb = table_with_debug();
  host_debug_text.clear();
  const char* items[] = {"ColorImages:JPEG2000:50", "OwnerPasswrd:hunter2", "Linearize"};
  EXPECT_EQ(SaveVarnel(&cb, "in.pdf", "out.pdf", "", 3, items), kInputMissing);
  EXPECT_EQ(host_debug_text, "c.compression: 5\nc.quality: 50\n"
                             "!!! UNKNOWN PARAMETER: OwnerPasswrd\n");
  EXPECT_EQ(host_debug_text.find("hunter2"), std::string::npos);
  EXPECT_EQ(opp, 0);
}

// An exception a C++ host throws from a callback stops the call with a code; it does not
// unwind through the export into the host.
TEST(SaveVarnel, HostCallbackThatThrows) {
  VARNEL_CALLBACKS cb = table_with_debug();
  cb.on_debug_text = [](const char*) { throw std::runtime_error("host"); };
  const char* items[] = {"Bogus"};
  EXPECT_EQ(SaveVarnel(&cb, "in.pdf", "out.pdf", "", 1, items), UNDEFINEDRESULT);
  EXPECT_EQ(opp, 0);
  install_callbacks(nullptr);
}

TEST(SaveVarnel, AcceptsNoTableAndNoItems) {
  vtest::DebugCapture capture;
  const char* items[] = {"Bogus"};
  EXPECT_EQ(SaveVarnel(nullptr, "in.pdf", "out.pdf", nullptr, 1, items), kInputMissing);
  EXPECT_EQ(SaveVarnel(nullptr, "in.pdf", "out.pdf", nullptr, 5, nullptr), kInputMissing);
  EXPECT_EQ(SaveVarnel(nullptr, "in.pdf", "out.pdf", nullptr, -1, items), kInputMissing);
  EXPECT_EQ(capture.text(), ""); // the default debug callback prints nothing
  EXPECT_EQ(opp, 0);
}

TEST(CheckPDFA, SetsTheDebugWordWithoutTheRetagBit) {
  VARNEL_CALLBACKS cb = table_with_debug();
  set_debug_word(0);
  CheckPDFA(&cb, "in.pdf", "", int(0x2D020005u));
  EXPECT_EQ(debug_word(), 0x0D020005u);
  set_debug_word(0);
}

TEST(NarrowExports, FreeTheOperandStack) {
  VARNEL_CALLBACKS cb = table_with_debug();
  const char* argv[] = {"sl3-5"};
  const int results[] = {
      CheckPDFA(&cb, "in.pdf", "", 0),
      SavePDFA(&cb, "in.pdf", "out.pdf", "", 0x0D000000),
      LinearizePDFA("in.pdf", "out.pdf", ""),
      SplitPDFA("in.pdf", "out.pdf", "", 0, 2),
      SplitPDFExA("in.pdf", "out.pdf", "", 0, 0, 1, argv),
  };
  const int expected[] = {kConversionInputMissing, kConversionInputMissing, kInputMissing,
                          kSplitNotBuilt, kSplitNotBuilt};
  for (size_t i = 0; i < std::size(results); ++i)
    EXPECT_EQ(results[i], expected[i]) << i;
  EXPECT_EQ(opp, 0);
  EXPECT_EQ(opstack.cap, 0u);
}

} // namespace

// The extended graphics state rule by target: transfer functions, halftones, constant alpha,
// blend modes and soft masks; what is removed, reported or noted as the page's transparency.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check_fixture.h"
#include "core/document.h"
#include "pdfa/check_services.h"
#include "support/fixture_writer.h"
#include "support/value_builders.h"

using namespace varnel;
using checktest::Host;

namespace {

using namespace checktest::modes;


// What one run of the rule leaves behind, both parts read after the check has returned.
struct Outcome {
  std::string state;    // the graphics state afterwards
  int32_t transparency; // the page transparency counter
};

// Applies the rule to one state in a new blank document opened for the given mode, so neither the
// transparency counter nor the blocked codes carry over between runs.
Outcome run_rule(uint32_t mode, const std::string& state, const std::vector<int>& do_not_fix = {}) {
  auto doc = checktest::open_text(checktest::page_file(""), mode);
  EXPECT_TRUE(doc);
  // EXPECT_TRUE records a failure but does not stop the function, and ASSERT_TRUE cannot be used
  // where a value is returned, so this return keeps the null document from being used.
  if (!doc) return {};
  for (int code : do_not_fix) {
    dynarray_grow_byte(doc->do_not_fix, code) = 1;
    // The table is indexed by message code, so its length must be one past the code: 173 for code
    // 172. The last code sets the length, so a list of several must be in ascending order.
    doc->do_not_fix_length = code + 1;
  }
  Value gs = vtest::parse_value(*doc, state);
  // The rule works on a second handle to the same dictionary. Its edits are therefore visible
  // through gs, which is what gets printed below.
  Value copy(gs);
  check_extgstate(*doc, copy);
  return {vtest::fixture_value_text(gs), doc->checks.page_transparency};
}

// The same entry can meet three fates. /CA 0.9 is removed under kPdfA1b, reported but kept under
// kPdfX1a, and accepted under kPdfA2b, where it counts as page transparency. For a blend mode
// array, kPdfA2b accepts a listed first name as it stands, while kPdfA4 reduces the array to one
// name; [/Foo /Screen] falls through to /Screen.
TEST(GraphicsStates, RulesByTarget) {
  const struct {
    uint32_t mode;
    const char* state;
    // Zero means the rule must stay silent; otherwise this is the one message expected.
    int code;
    // In these rows kMsgError goes with an unchanged state and kMsgFixApplied with something
    // removed. kMsgFixable goes with the blend mode findings 440, 441 and 473.
    uint32_t flags;
    // The whole state as printed text, so an entry wrongly lost or altered fails the row as well.
    const char* after;
    // Not always what the final state suggests: under kPdfA2b, /BM /Foo ends as /Normal yet counts
    // 1, while /Compatible counts 0.
    int transparency;
  } cases[] = {
      // Constant alpha: opaque within 1e-5.
      {kPdfA1b, "<< /CA 0.99999 >>", 0, 0, "<< /CA 0.99999 >>", 0},
      {kPdfA2b, "<< /CA 0.99999 >>", 0, 0, "<< /CA 0.99999 >>", 0},
      {kPdfA1b, "<< /CA 0.9 >>", 167, kMsgFixApplied, "<< >>", 0},
      {kPdfA2b, "<< /CA 0.9 >>", 0, 0, "<< /CA 0.9 >>", 1},
      {kPdfX1a, "<< /CA 0.9 >>", 167, kMsgError, "<< /CA 0.9 >>", 0},
      {kPdfX1a, "<< /ca 0.5 >>", 168, kMsgError, "<< /ca 0.5 >>", 0},
      {kPdfA1b, "<< /ca 0.5 >>", 168, kMsgFixApplied, "<< >>", 0},
      {kPdfA1b, "<< /CA /Half >>", 0, 0, "<< /CA /Half >>", 0}, // not a number: opaque
      // Blend modes.
      {kPdfA1b, "<< /BM /Multiply >>", 166, kMsgFixApplied, "<< >>", 0},
      {kPdfX3, "<< /BM /Multiply >>", 166, kMsgError, "<< /BM /Multiply >>", 0},
      {kPdfA2b, "<< /BM /Multiply >>", 0, 0, "<< /BM /Multiply >>", 1},
      {kPdfA2b, "<< /BM /Compatible >>", 0, 0, "<< /BM /Compatible >>", 0},
      {kPdfA4, "<< /BM /Compatible >>", 441, kMsgFixable, "<< /BM /Normal >>", 0},
      {kPdfA2b, "<< /BM /Foo >>", 473, kMsgFixable, "<< /BM /Normal >>", 1},
      {kPdfA2b, "<< /BM [/Multiply /Normal] >>", 0, 0, "<< /BM [/Multiply /Normal] >>", 1},
      {kPdfA4, "<< /BM [/Multiply /Normal] >>", 440, kMsgFixable, "<< /BM /Multiply >>", 1},
      {kPdfA2b, "<< /BM [/Foo /Screen] >>", 473, kMsgFixable, "<< /BM /Screen >>", 1},
      {kPdfA2b, "<< /BM [/Foo] >>", 473, kMsgFixable, "<< /BM /Normal >>", 1},
      {kPdfA2b, "<< /BM [] >>", 473, kMsgFixable, "<< /BM /Normal >>", 1},
      {kPdfA4, "<< /BM [] >>", 440, kMsgFixable, "<< >>", 1},
      // Transfer functions.
      {kPdfA2b, "<< /TR /Identity >>", 172, kMsgFixApplied, "<< >>", 0},
      {kPdfA2b, "<< /TR2 /Default >>", 0, 0, "<< /TR2 /Default >>", 0},
      {kPdfX3, "<< /TR2 /Default >>", 165, kMsgFixApplied, "<< >>", 0},
      {kPdfA2b, "<< /TR2 /Identity >>", 165, kMsgFixApplied, "<< >>", 0},
      // Halftones.
      {kPdfA2b, "<< /HTP [0 0] >>", 238, kMsgFixApplied, "<< >>", 0},
      {kPdfA1b, "<< /HTP [0 0] >>", 0, 0, "<< /HTP [0 0] >>", 0},
      {kPdfA4, "<< /HTO [0 0] >>", 472, kMsgFixApplied, "<< >>", 0},
      {kPdfA2b, "<< /HTO [0 0] >>", 0, 0, "<< /HTO [0 0] >>", 0},
      {kPdfA2b, "<< /HT << /HalftoneType 1 /HalftoneName (x) >> >>", 281, kMsgFixApplied,
       "<< /HT << /HalftoneType 1 >> >>", 0},
      {kPdfA2b, "<< /HT << /HalftoneType 1.0 /TransferFunction /Identity >> >>", 282,
       kMsgFixApplied, "<< /HT << /HalftoneType 1 >> >>", 0},
      {kPdfA2b, "<< /HT << /Frequency 60 >> >>", 283, kMsgFixApplied, "<< >>", 0},
      {kPdfA2b, "<< /HT << /HalftoneType 6 /Width 5 /Height 5 >> >>", 283, kMsgFixApplied, "<< >>",
       0},
      {kPdfA1b, "<< /HT << /Frequency 60 >> >>", 0, 0, "<< /HT << /Frequency 60 >> >>", 0},
      // Type 5: process colorants lose their own transfer function; any other colorant but
      // /Default must have one, else the halftone goes.
      {kPdfA2b,
       "<< /HT << /HalftoneType 5 /Cyan << /HalftoneType 1 /TransferFunction /Identity >> "
       "/Default << /HalftoneType 1 >> >> >>",
       282, kMsgFixApplied,
       "<< /HT << /HalftoneType 5 /Cyan << /HalftoneType 1 >> /Default << /HalftoneType 1 >> "
       ">> >>",
       0},
      {kPdfA4,
       "<< /HT << /HalftoneType 5 /Spot1 << /HalftoneType 1 >> /Default << /HalftoneType 1 >> "
       ">> >>",
       283, kMsgFixApplied, "<< >>", 0},
      {kPdfA4,
       "<< /HT << /HalftoneType 5 /Red << /HalftoneType 1 /TransferFunction /Identity >> "
       "/Default << /HalftoneType 1 /TransferFunction /Identity >> >> >>",
       0, 0,
       "<< /HT << /HalftoneType 5 /Red << /HalftoneType 1 /TransferFunction /Identity >> "
       "/Default << /HalftoneType 1 /TransferFunction /Identity >> >> >>",
       0},
      // Soft masks.
      {kPdfA1b, "<< /SMask /None >>", 0, 0, "<< /SMask /None >>", 0},
      {kPdfA1b, "<< /SMask << /S /Luminosity >> >>", 170, kMsgFixApplied, "<< >>", 0},
      {kPdfX1a, "<< /SMask << /S /Luminosity >> >>", 170, kMsgError,
       "<< /SMask << /S /Luminosity >> >>", 0},
      {kPdfA2b, "<< /SMask << /S /Luminosity >> >>", 0, 0, "<< /SMask << /S /Luminosity >> >>", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.state) + " mode " + std::to_string(c.mode));
    // Must exist before the rule runs, as it collects the messages. Opening the blank page falls
    // within the same recording, so that has to be silent too.
    Host host;
    const Outcome o = run_rule(c.mode, c.state);
    EXPECT_EQ(o.state, c.after);
    EXPECT_EQ(o.transparency, c.transparency);
    if (c.code) {
      EXPECT_EQ(Host::count(c.code, c.flags), 1);
      // The count above matches code and flags only; the total rules out a second finding of
      // another kind.
      EXPECT_EQ(Host::messages.size(), 1u);
    } else {
      // The text after << is evaluated only when the expectation fails, so front() is not called
      // on an empty list.
      EXPECT_TRUE(Host::messages.empty()) << Host::messages.front().code;
    }
  }
}

// A blend mode not listed is named in the message.
TEST(GraphicsStates, UnlistedBlendModeText) {
  // Covers a single name, an array without a listed name, and a value that is no name at all.
  for (const char* bm : {"/Foo", "[/Foo]", "7"}) {
    Host host;
    run_rule(kPdfA2b, std::string("<< /BM ") + bm + " >>");
    // Only the bare name is quoted in the message. The array begins with a bracket, so it is
    // expected to give NotAName, just as the number does, even though it holds /Foo.
    EXPECT_EQ(Host::first_texts(473), std::vector<std::string>{bm[0] == '/' ? "Foo" : "NotAName"}) << bm;
  }
}

// With DoNotFix the entry stays and the finding is an error.
TEST(GraphicsStates, DoNotFixKeepsTheEntry) {
  const struct {
    uint32_t mode;
    const char* state;
    int code;
  } cases[] = {
      {kPdfA2b, "<< /TR /Identity >>", 172},
      {kPdfA1b, "<< /CA 0.5 >>", 167},
      {kPdfA2b, "<< /HT << /Frequency 60 >> >>", 283},
      {kPdfA2b, "<< /HT << /HalftoneType 1 /TransferFunction /Identity >> >>", 282},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    Host host;
    // The braces make a list holding this one code, not a list of that length, so other findings
    // could still be fixed.
    const Outcome o = run_rule(c.mode, c.state, {c.code});
    // The input text itself is the expected result, so each state above must be spelled and spaced
    // just as the printer writes it.
    EXPECT_EQ(o.state, c.state);
    // Three of these states, and /CA with another value, appear in the table of RulesByTarget with
    // kMsgFixApplied; blocking the code turns the same finding into kMsgError.
    EXPECT_EQ(Host::count(c.code, kMsgError), 1);
  }
}

} // namespace

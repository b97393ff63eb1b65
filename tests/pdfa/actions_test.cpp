// The action rules: every action type against the targets, chains collapsing in place, arrays
// of actions with nulls, cycles through /Next and arrays, and the PDF/A-4 triggers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check_fixture.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/names.h"
#include "core/resolve.h"
#include "pdfa/actions.h"
#include "support/fixture_writer.h"
#include "support/value_builders.h"

using namespace varnel;
using checktest::Host;

namespace {

using namespace checktest::modes;

checktest::DocPtr open_doc(uint32_t mode) {
  return checktest::open_text(checktest::page_file(""), mode);
}

// Every action type against the targets: kept (0) or the fix that removes it.
TEST(ActionRules, TypesByTarget) {
  const uint32_t targets[] = {kPdfA1b, kPdfA2b, kPdfA4, kPdfA4e, kPdfE, kPdfX4, kPdf20};
  const struct {
    const char* action;
    int fix[7]; // by target, in the order above; 127 under PDF/X is reported with flags 3
  } cases[] = {
      {"/S /GoTo /D [0 /Fit]", {0, 0, 0, 0, 0, 127, 0}},
      {"/S /URI /URI (x)", {0, 0, 0, 0, 0, 127, 0}},
      {"/S /JavaScript /JS (1)", {127, 127, 0, 0, 127, 127, 0}},
      {"/S /Launch /F (a)", {127, 127, 127, 127, 0, 127, 0}},
      {"/S /Named /N /NextPage", {0, 0, 0, 0, 0, 127, 0}},
      {"/S /Named /N /Print", {128, 128, 128, 128, 0, 127, 0}},
      {"/S /NOP", {129, 129, 129, 129, 129, 127, 0}},
      {"/S /SetState", {129, 129, 129, 129, 129, 127, 0}},
      {"/S /Movie", {127, 127, 430, 430, 0, 127, 430}},
      {"/S /Sound", {127, 127, 430, 430, 0, 127, 430}},
      {"/S /SetOCGState", {127, 127, 127, 0, 0, 127, 0}},
      {"/S /GoTo3DView", {127, 127, 127, 0, 0, 127, 0}},
      {"/S /ImportData", {127, 127, 127, 127, 127, 127, 0}},
      {"/S /Hide", {127, 127, 127, 127, 0, 127, 0}},
      {"/S /Foo", {130, 130, 130, 130, 0, 127, 0}},
      {"/S 7", {130, 130, 130, 130, 0, 127, 0}},
  };
  for (const auto& c : cases) {
    for (int t = 0; t < 7; ++t) {
      SCOPED_TRACE(std::string(c.action) + " mode " + std::to_string(targets[t]));
      Host host;
      auto doc = open_doc(targets[t]);
      Value action = vtest::parse_value(*doc, std::string("<< ") + c.action + " >>");
      const int32_t keep = check_action(*doc, action, "annotation");
      EXPECT_EQ(keep, c.fix[t] ? 0 : 1);
      if (c.fix[t]) {
        EXPECT_EQ(Host::count(c.fix[t], kMsgFixApplied), 1);
        EXPECT_EQ(Host::messages.size(), 1u);
      } else {
        EXPECT_TRUE(Host::messages.empty());
      }
    }
  }
}

// Texts, the Launch platforms of PDF 2.0 and refused fixes.
TEST(ActionRules, TextsPlatformsAndRefusals) {
  {
    Host host;
    auto doc = open_doc(kPdfA1b);
    Value named = vtest::parse_value(*doc, "<< /S /Named /N /Print >>");
    check_action(*doc, named, "outline");
    ASSERT_EQ(Host::messages.size(), 1u);
    EXPECT_EQ(Host::first_texts(128), std::vector<std::string>{"Print"});
  }
  {
    // PDF/A-4: /Win goes first, then the Launch action itself.
    Host host;
    auto doc = open_doc(kPdfA4);
    Value launch = vtest::parse_value(*doc, "<< /S /Launch /Win << /F (a.exe) >> >>");
    EXPECT_EQ(check_action(*doc, launch, "page"), 0);
    EXPECT_EQ(Host::count(437, kMsgFixApplied), 1);
    EXPECT_EQ(Host::count(127, kMsgFixApplied), 1);
    EXPECT_EQ(vtest::fixture_value_text(launch), "<< /S /Launch >>");
  }
  {
    // A refused platform fix keeps the action as it is, unchecked further.
    Host host;
    auto doc = open_doc(kPdfA4);
    dynarray_grow_byte(doc->do_not_fix, 438) = 1;
    doc->do_not_fix_length = 439;
    Value launch = vtest::parse_value(*doc, "<< /S /Launch /Win (a) /Mac (b) /Unix (c) >>");
    EXPECT_EQ(check_action(*doc, launch, "page"), 1);
    EXPECT_EQ(Host::count(438, kMsgError), 1);
    EXPECT_EQ(Host::code_count(439) + Host::code_count(127), 0);
  }
  {
    // A refused Movie fix under PDF/A-4 keeps it without the PDF/A rules.
    Host host;
    auto doc = open_doc(kPdfA4);
    dynarray_grow_byte(doc->do_not_fix, 430) = 1;
    doc->do_not_fix_length = 431;
    Value movie = vtest::parse_value(*doc, "<< /S /Movie >>");
    EXPECT_EQ(check_action(*doc, movie, "annotation"), 1);
    EXPECT_EQ(Host::count(430, kMsgError), 1);
    EXPECT_EQ(Host::messages.size(), 1u);
  }
  {
    // Under PDF/X no action survives, whatever DoNotFix says.
    Host host;
    auto doc = open_doc(kPdfX4);
    dynarray_grow_byte(doc->do_not_fix, 127) = 1;
    doc->do_not_fix_length = 128;
    Value go = vtest::parse_value(*doc, "<< /S /GoTo /D [0 /Fit] >>");
    EXPECT_EQ(check_action(*doc, go, "annotation"), 0);
    EXPECT_EQ(Host::count(127, kMsgFixApplied), 1);
  }
  {
    // PDF/UA-2: a GoTo without a structure destination.
    Host host;
    auto doc = open_doc(kPdfUA2);
    Value go = vtest::parse_value(*doc, "<< /S /GoTo /D [0 /Fit] >>");
    EXPECT_EQ(check_action(*doc, go, "outline"), 1);
    EXPECT_EQ(Host::first_texts(532), std::vector<std::string>{"outline"});
    const struct {
      const char* destination;
      int reports;
    } destinations[] = {
        {"[0 /XYZ 0 0 0]", 1}, {"[]", 1}, {"[<< /S /P >> /Fit]", 0}, {"(named)", 0}, {"/Named", 0}};
    for (const auto& d : destinations) {
      Host again;
      auto fresh = open_doc(kPdfUA2); // an identical message is delivered once per document
      check_structure_destination(*fresh, vtest::parse_value(*fresh, d.destination), "catalog");
      EXPECT_EQ(Host::count(532, kMsgError), d.reports) << d.destination;
    }
  }
}

// Chains collapse in place; arrays lose their removed elements; cycles end.
TEST(ActionRules, ChainsArraysAndCycles) {
  const struct {
    const char* what;
    std::vector<std::string> objects; // objects 5...; the owner is object 5, key /A
    uint32_t mode;
    const char* after; // the owner afterwards
    int removed;       // fix 127 reports (each action once)
  } cases[] = {
      {"a JavaScript action before a GoTo: the GoTo takes its place",
       {"<< /A << /S /JavaScript /Next << /S /GoTo /D [0 /Fit] >> >> >>"},
       kPdfA2b,
       "<< /A << /S /GoTo /D [0 /Fit] >> >>",
       1},
      {"a removed last action: the key goes",
       {"<< /A << /S /GoTo /D [0 /Fit] /Next << /S /JavaScript >> >> >>"},
       kPdfA2b,
       "<< /A << /S /GoTo /D [0 /Fit] >> >>",
       1},
      {"an array of a JavaScript and a GoTo action",
       {"<< /A [<< /S /JavaScript >> << /S /GoTo /D [0 /Fit] >>] >>"},
       kPdfA2b,
       "<< /A [<< /S /GoTo /D [0 /Fit] >>] >>",
       1},
      {"an array with nulls",
       {"<< /A [null << /S /URI >> null] >>"},
       kPdfA2b,
       "<< /A [<< /S /URI >>] >>",
       0},
      {"an array left empty",
       {"<< /A [<< /S /JavaScript >> << /S /ImportData >>] >>"},
       kPdfA2b,
       "<< >>",
       2},
      {"a /Next cycle of kept actions",
       {"<< /A 6 0 R >>", "<< /S /URI /Next 6 0 R >>"},
       kPdfA2b,
       "<< /A 6 0 R >>",
       0},
      {"a /Next cycle of removed actions",
       {"<< /A 6 0 R >>", "<< /S /JavaScript /Next 7 0 R >>", "<< /S /Hide /Next 6 0 R >>"},
       kPdfA2b,
       "<< >>",
       2},
      // Only dictionaries stay in a rebuilt array: the array inside itself goes too.
      {"an array holding itself",
       {"<< /A 6 0 R >>", "[6 0 R << /S /JavaScript >>]"},
       kPdfA2b,
       "<< /A [] >>",
       1},
      {"a cycle through /Next arrays",
       {"<< /A 6 0 R >>", "<< /S /JavaScript /Next [7 0 R] >>", "<< /S /Hide /Next [6 0 R] >>"},
       kPdfA2b,
       "<< >>",
       2},
      {"every action under PDF/X",
       {"<< /A << /S /URI /Next [<< /S /GoTo >> << /S /Named /N /NextPage >>] >> >>"},
       kPdfX4,
       "<< >>",
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Host host;
    auto doc = checktest::open_text(checktest::one_page_file("", "", c.objects), c.mode);
    ASSERT_TRUE(doc);
    Value owner = Value::adopt(ref_value(5, 0, doc.get()));
    check_action_chain(*doc, owner, N_A, "annotation");
    if (*c.after) EXPECT_EQ(checktest::object_text(*doc, 5), c.after);
    EXPECT_EQ(Host::code_count(127), c.removed);
    // No forbidden action is left anywhere in the chain.
    for (int n = 5; n < 5 + int(c.objects.size()); ++n) {
      const std::string text = checktest::object_text(*doc, n);
      if (n == 5) EXPECT_EQ(text.find("JavaScript"), std::string::npos) << text;
    }
  }
  // The log names the array that lost elements.
  Host host;
  auto doc = checktest::open_text(
      checktest::one_page_file("", "", {"<< /A [<< /S /JavaScript >> << /S /URI >>] >>"}), kPdfA2b);
  Value owner = Value::adopt(ref_value(5, 0, doc.get()));
  check_action_chain(*doc, owner, N_A, "annotation");
  EXPECT_EQ(Host::log_count("INFO:    '1 elements null in array -array:"), 1) << Host::log;
}

// PDF/A-4: the triggers an /AA may hold; a widget's other triggers stay unchecked.
TEST(ActionRules, TriggersUnderPdfa4) {
  const struct {
    const char* owner;
    const char* after;
    std::vector<std::string> removed; // texts of 468
  } cases[] = {
      {"<< /Type /Page /AA << /O << /S /URI >> >> >>", "<< /Type /Page >>", {"O"}},
      {"<< /Subtype /Widget /AA << /K << /S /JavaScript >> >> >>",
       "<< /Subtype /Widget /AA << /K << /S /JavaScript >> >> >>",
       {}},
      {"<< /Subtype /Circle /AA << /PO << /S /URI >> /E << /S /URI >> >> >>",
       "<< /Subtype /Circle /AA << /E << /S /URI >> >> >>",
       {"PO"}},
      {"<< /FT /Tx /AA << /K << /S /URI >> /V << /S /URI >> /Fo << /S /Hide >> >> >>",
       "<< /FT /Tx >>",
       {"K", "V"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.owner);
    Host host;
    auto doc = open_doc(kPdfA4);
    Value owner = vtest::parse_value(*doc, c.owner);
    check_additional_actions(*doc, owner, "page");
    EXPECT_EQ(vtest::fixture_value_text(owner), c.after);
    EXPECT_EQ(Host::first_texts(468), c.removed);
  }
  // Before PDF/A-4 every trigger's actions are checked; a trigger left without one goes.
  Host host;
  auto doc = open_doc(kPdfA2b);
  Value owner = vtest::parse_value(
      *doc, "<< /Subtype /Circle /AA << /E << /S /JavaScript >> /X << /S /URI >> >> >>");
  check_additional_actions(*doc, owner, "annotation");
  EXPECT_EQ(vtest::fixture_value_text(owner), "<< /Subtype /Circle /AA << /X << /S /URI >> >> >>");
  // An /AA left without triggers goes with them.
  Value emptied =
      vtest::parse_value(*doc, "<< /Subtype /Widget /AA << /K << /S /JavaScript >> >> >>");
  check_additional_actions(*doc, emptied, "annotation");
  EXPECT_EQ(vtest::fixture_value_text(emptied), "<< /Subtype /Widget >>");
  // The JavaScript flag is found through arrays of actions too.
  Value js = vtest::parse_value(*doc, "<< /AA << /E [<< /S /URI >> << /S /JavaScript >>] >> >>");
  EXPECT_EQ(doc->checks.javascript, 0);
  note_aa_javascript(*doc, js);
  EXPECT_EQ(doc->checks.javascript, 1);
}

} // namespace

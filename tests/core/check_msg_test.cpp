/*
 * Drives report_check_msg through a host callback that copies each message it gets into a vector,
 * then compares that vector with the counters kept in the document. A test first fills doc->loc,
 * because the message takes its page, element and object numbers from there, and then reports. The
 * vector and the host callbacks outlive a single test, so the fixture clears the one before each
 * test and resets the other after it. The tests at the end need no document and read captured
 * debug output instead.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/check_msg.h"
#include "core/debug.h"
#include "core/document.h"
#include "core/host_callbacks.h"
#include "support/debug_capture.h"

using namespace varnel;

namespace {

using DocPtr = std::unique_ptr<PDFDOC, DocumentDeleter>;

// Holds its own copy of a message, so a test can inspect it after the report call has returned.
struct Delivered {
  uint32_t flags;
  int32_t code, page, element, kind, object, generation, sub_index;
  std::string texts;
};
std::vector<Delivered> delivered;

void counting_host(CHECKMSG* m) {
  std::string texts;
  // An absent text becomes "~", which keeps it apart from an empty one: the single text "a" gives
  // "a;~;~;~;".
  for (const char* t : m->text)
    texts += std::string(t ? t : "~") + ";";
  delivered.push_back({m->flags, m->code, m->page, m->element, m->element_kind, m->object,
                       m->generation, m->sub_index, texts});
}

class CheckMsg : public ::testing::Test {
protected:
  void SetUp() override {
    delivered.clear();
    host_callbacks().on_check_message = counting_host;
    doc.reset(document_create());
  }
  void TearDown() override { reset_host_callbacks(); }
  void at(int32_t page, int32_t element, int32_t kind) {
    doc->loc.page = page;
    doc->loc.element = element;
    doc->loc.element_kind = kind;
  }
  // Freed with the fixture object, which happens after TearDown has already reset the host
  // callbacks.
  DocPtr doc;
};

TEST_F(CheckMsg, RepeatsAreCountedButDeliveredOnce) {
  at(2, 4, kElementPath);
  report_check_msg(*doc, kMsgError, 131);
  report_check_msg(*doc, kMsgError, 131);
  // The counter rises on every report, the repeat included; only delivery is de-duplicated.
  EXPECT_EQ(doc->errors, 2);
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].page, 2);
  EXPECT_EQ(delivered[0].element, 4);
  EXPECT_EQ(delivered[0].kind, kElementPath);

  // The same finding without a location was registered by the first report.
  at(-1, -1, -1);
  report_check_msg(*doc, kMsgError, 131);
  EXPECT_EQ(delivered.size(), 1u);
  EXPECT_EQ(doc->errors, 3);

  // Another element, other flags or other texts are other findings.
  at(2, 5, kElementPath);
  report_check_msg(*doc, kMsgError, 131);
  report_check_msg(*doc, kMsgFixable, 131);
  report_check_msg(*doc, kMsgFixable, 131, "a");
  report_check_msg(*doc, kMsgFixable, 131, "a", "b");
  // One delivery from before plus four new ones. Of these only the kMsgError report raises errors,
  // from 3 to 4; the three kMsgFixable ones raise fixable.
  EXPECT_EQ(delivered.size(), 5u);
  EXPECT_EQ(doc->errors, 4);
  EXPECT_EQ(doc->fixable, 3);
  EXPECT_EQ(doc->delivered, 5);
}

// Findings that differ in one number only, however large or negative, are other findings; each
// is delivered once.
TEST_F(CheckMsg, EveryNumberOfTheLocationTellsFindingsApart) {
  struct Case {
    int32_t code, page, element, object, generation;
  };
  // Each later row differs from the first in exactly one number. The values run from one digit up
  // to the limits of int32_t, so a key that cut or merged numbers would make two rows look alike.
  const Case cases[] = {
      {5, 0, 1, 1, 0},  {50, 0, 1, 1, 0},        {500, 0, 1, 1, 0},       {5, 1, 1, 1, 0},
      {5, 10, 1, 1, 0}, {5, 0, 10, 1, 0},        {5, 0, 1, 10, 0},        {5, 0, 1, 100, 0},
      {5, 0, 1, 1, 1},  {5, 0, 1, 1, INT32_MAX}, {5, 0, 1, 1, INT32_MIN}, {5, 0, 1, INT32_MAX, 0},
      {-5, 0, 1, 1, 0}, {-50, 0, 1, 1, 0},       {5, 0, INT32_MAX, 1, 0},
  };
  // The second round repeats every finding and must add nothing: 30 reports, 15 deliveries, still
  // in the order of the table.
  for (int round = 0; round < 2; ++round)
    for (const Case& c : cases) {
      at(c.page, c.element, kElementText);
      doc->loc.object = c.object;
      doc->loc.generation = c.generation;
      report_check_msg(*doc, kMsgError, c.code);
    }
  ASSERT_EQ(delivered.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(delivered[i].code, cases[i].code);
    EXPECT_EQ(delivered[i].object, cases[i].object);
    EXPECT_EQ(delivered[i].generation, cases[i].generation);
  }
}

TEST_F(CheckMsg, CountersFollowTheFlags) {
  report_check_msg(*doc, kMsgNotCounted | kMsgFixable, 7);
  report_check_msg(*doc, kMsgNotCounted | kMsgFixable, 7); // de-duplicated all the same
  report_check_msg(*doc, kMsgFixApplied, 8);
  report_check_msg(*doc, kMsgError, 9);
  report_check_msg(*doc, kMsgObjectError, 10);
  // Five reports move the two counters by three in total, and four reach the host because the
  // second report of code 7 repeats the first.
  EXPECT_EQ(doc->fixable, 1);
  EXPECT_EQ(doc->errors, 2);
  EXPECT_EQ(delivered.size(), 4u);
  // The host sees the flags as they were passed, here kMsgNotCounted and kMsgFixable combined.
  EXPECT_EQ(delivered[0].flags, 0x11u);
}

TEST_F(CheckMsg, MessageWithoutElementCarriesMinusOneInAllThree) {
  at(0, -1, kElementImage);
  doc->loc.sub_index = 3;
  doc->loc.object = 12;
  doc->loc.generation = 1;
  report_check_msg(*doc, kMsgError, 20);
  at(0, 7, 0); // an element number without a kind concerns no element either
  report_check_msg(*doc, kMsgError, 21);
  ASSERT_EQ(delivered.size(), 2u);
  // Both locations are only half filled in, yet element, kind and sub index all arrive as -1,
  // although sub_index was 3 for both reports. The object numbers do not depend on the element and
  // pass through.
  for (const Delivered& d : delivered) {
    EXPECT_EQ(d.element, -1);
    EXPECT_EQ(d.kind, -1);
    EXPECT_EQ(d.sub_index, -1);
    EXPECT_EQ(d.object, 12);
    EXPECT_EQ(d.generation, 1);
  }
}

TEST_F(CheckMsg, Code35AlwaysCarriesNoSubIndex) {
  at(1, 2, kElementText);
  doc->loc.sub_index = 9;
  report_check_msg(*doc, kMsgError, 35);
  // Same location as the report before, so the 9 that arrives here shows that the -1 belongs to
  // code 35 alone.
  report_check_msg(*doc, kMsgError, 36);
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[0].sub_index, -1);
  EXPECT_EQ(delivered[1].sub_index, 9);
}

TEST_F(CheckMsg, PdfxTargetsRenumber) {
  const struct {
    int32_t in, pdfx, pdfa;
  } cases[] = {{195, 415, 195}, {205, 415, 205}, {204, 424, 204}, {214, 424, 214},
               {285, 425, 285}, {286, 425, 286}, {215, 215, 215}, {194, 194, 194}};
  // fix_msg_code is not told the target and gives the PDF/X number, 205 becoming 415. The reports
  // below show that the renumbering reaches the host for a PDF/X target only.
  for (auto c : cases)
    EXPECT_EQ(fix_msg_code(c.in), c.pdfx) << c.in;

  set_target(*doc, 0x1F); // PDF/X-4
  report_check_msg(*doc, kMsgError, 205);
  report_check_msg(*doc, kMsgError, 214);
  report_check_msg(*doc, kMsgError, 286);
  set_target(*doc, 0x0D); // PDF/A-2b
  report_check_msg(*doc, kMsgError, 205);
  ASSERT_EQ(delivered.size(), 4u);
  EXPECT_EQ(delivered[0].code, 415);
  EXPECT_EQ(delivered[1].code, 424);
  EXPECT_EQ(delivered[2].code, 425);
  EXPECT_EQ(delivered[3].code, 205);
}

TEST_F(CheckMsg, FloodThrottles) {
  // Setting the counter directly puts the document past the first threshold without sending that
  // many messages.
  doc->delivered = kDeliveredCoarse + 1;
  at(3, 1, kElementText);
  report_check_msg(*doc, kMsgError, 44, "F");
  at(3, 2, kElementText); // differs only in its element: dropped
  report_check_msg(*doc, kMsgError, 44, "F");
  at(3, 2, kElementText);
  report_check_msg(*doc, kMsgError, 44, "G"); // another text: delivered
  EXPECT_EQ(delivered.size(), 2u);

  // Past the second threshold even findings with new codes are held back from the host.
  doc->delivered = kDeliveredMax + 1;
  report_check_msg(*doc, kMsgError, 500);
  report_check_msg(*doc, kMsgFixable, 501);
  EXPECT_EQ(delivered.size(), 2u);
  // Three reports of code 44 and one of code 500, whether delivered or dropped.
  EXPECT_EQ(doc->errors, 4); // still counted
  EXPECT_EQ(doc->fixable, 1);
}

TEST_F(CheckMsg, LongTextsAreCutInTheKeyOnly) {
  std::string a(1100, 'x');
  std::string b = a + "y"; // differs only beyond the key buffer
  report_check_msg(*doc, kMsgError, 60, a.c_str());
  report_check_msg(*doc, kMsgError, 60, b.c_str());
  ASSERT_EQ(delivered.size(), 1u);
  // The host gets all 1100 characters; the cut applies to the key used for comparing.
  EXPECT_EQ(delivered[0].texts, a + ";~;~;~;");
  // A text after an absent one is not part of the key.
  report_check_msg(*doc, kMsgError, 61, nullptr, "p");
  report_check_msg(*doc, kMsgError, 61, nullptr, "q");
  EXPECT_EQ(delivered.size(), 2u);
}

TEST_F(CheckMsg, EmptyHostSlotIsHarmless) {
  reset_host_callbacks();
  report_check_msg(*doc, kMsgError, 1);
  EXPECT_EQ(doc->errors, 1);
  // The counter advances even though no callback was there to take the message.
  EXPECT_EQ(doc->delivered, 1);
}

TEST(DebugOutput, PrintCutsAt1023Characters) {
  vtest::DebugCapture capture;
  std::string long_text(2000, 'z');
  debug_print("%s", long_text.c_str());
  EXPECT_EQ(capture.text().size(), 1023u);
}

TEST(DebugOutput, ContentElementTrace) {
  vtest::DebugCapture capture;
  CHECKLOC loc;
  reset_check_loc(loc);
  loc.page = 4;
  next_content_element(loc, kElementPath); // trace bit off: silent
  EXPECT_EQ(capture.text(), "");
  // Numbering goes on while the trace is off; the first element after a reset is 0.
  EXPECT_EQ(loc.element, 0);
  EXPECT_EQ(loc.sub_index, -1);

  // The debug word is global, so it is put back before the checks.
  uint32_t saved = debug_word();
  set_debug_word(0x800);
  loc.element = -1;
  loc.depth = 1;
  next_content_element(loc, kElementPath);
  next_content_element(loc, 5);
  loc.element = kElementParked;
  next_content_element(loc, kElementImage); // parked: never traced
  set_debug_word(saved);
  // The page line appears once, ahead of element #0. A kind without a name is printed as its
  // number, as in "type 5".
  EXPECT_EQ(capture.text(), "Page 4\n\t\tPath (#0)\n\t\ttype 5 (#1)\n");
  // A parked location prints nothing but still takes the new kind.
  EXPECT_EQ(loc.element_kind, kElementImage);
}

} // namespace

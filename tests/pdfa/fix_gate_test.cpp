#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/dict.h"
#include "core/document.h"
#include "core/host_callbacks.h"
#include "core/names.h"
#include "core/object_load.h"
#include "pdfa/check_services.h"
#include "pdfa/fix_gate.h"
#include "support/debug_capture.h"

using namespace varnel;

namespace {

using DocPtr = std::unique_ptr<PDFDOC, DocumentDeleter>;

std::vector<CHECKMSG> messages;
void collect(CHECKMSG* m) { messages.push_back(*m); }

std::string logged;
void log_to_string(const char* text) { logged += text; }

class FixGate : public ::testing::Test {
protected:
  void SetUp() override {
    messages.clear();
    logged.clear();
    host_callbacks().on_check_message = collect;
    doc.reset(document_create());
  }
  void TearDown() override { reset_host_callbacks(); }
  DocPtr doc;
};

TEST_F(FixGate, DoNotFixTableBlocksOnlyItsEntries) {
  vtest::DebugCapture capture;
  EXPECT_EQ(may_fix(*doc, 240), 1);
  dynarray_grow_byte(doc->do_not_fix, 240) = 1;
  doc->do_not_fix_length = 241;
  EXPECT_EQ(may_fix(*doc, 240, "t"), 0);
  EXPECT_EQ(may_fix(*doc, 600), 1); // beyond the table: never blocked
  EXPECT_EQ(may_fix(*doc, -1), 1);
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0].flags, 3u);
  EXPECT_EQ(messages[1].flags, 4u);
  EXPECT_EQ(messages[1].code, 240);
  EXPECT_STREQ(messages[1].text[0], "t");
  EXPECT_EQ(capture.text(), "NOT FIXING: 240\n");
  EXPECT_EQ(doc->fixable, 3);
  EXPECT_EQ(doc->errors, 1);
}

TEST_F(FixGate, LogOncePerTextCutAt1023) {
  doc->log.callback = log_to_string;
  log_info(doc->log, "PDF version: %d.%d", 1, 7);
  log_info(doc->log, "PDF version: %d.%d", 1, 7);
  log_warning(doc->log, "RGB & CMYK used");
  EXPECT_EQ(logged, "INFO:    'PDF version: 1.7'\nWARNING: 'RGB & CMYK used'\n");

  logged.clear();
  std::string big(2000, 'q');
  log_info(doc->log, "%s", big.c_str());
  EXPECT_EQ(logged, "INFO:    '" + big.substr(0, 1023) + "'\n");

  // Emptying the set (as the re-check does) logs the text again.
  logged.clear();
  pool_clear(doc->log.keys);
  log_info(doc->log, "PDF version: %d.%d", 1, 7);
  EXPECT_EQ(logged, "INFO:    'PDF version: 1.7'\n");

  // Without a callback nothing is sent, but the text is remembered.
  logged.clear();
  doc->log.callback = nullptr;
  log_info(doc->log, "quiet");
  doc->log.callback = log_to_string;
  log_info(doc->log, "quiet");
  EXPECT_EQ(logged, "");
}

TEST_F(FixGate, FindsTheObjectHoldingAValue) {
  XREFSECTION* s = xref_section_new(10, 400);
  xref_chain_append(doc->xref, s);
  for (int i = 0; i < 400; ++i) {
    new_dict_value(s->entries[i].value, 1);
    s->entries[i].generation = i == 5 ? 2 : 0;
  }
  // The ring holds the last 256 of them.
  for (int i = 144; i < 400; ++i) {
    doc->load_ring[doc->load_ring_index] = {&s->entries[i], 10 + i};
    doc->load_ring_index = (doc->load_ring_index + 1) % kLoadRingSize;
  }
  Value hit = find_object_ref(*doc, s->entries[300].value);
  ASSERT_EQ(hit.type(), PDF_REF);
  EXPECT_EQ(hit->u.ref.num, 310);
  EXPECT_EQ(hit->u.ref.doc, doc.get());
  // Loaded long ago: found by the section walk, with its generation.
  Value old = find_object_ref(*doc, s->entries[5].value);
  ASSERT_EQ(old.type(), PDF_REF);
  EXPECT_EQ(old->u.ref.num, 15);
  EXPECT_EQ(old->u.ref.gen, 2);
  // Containers match by identity only.
  Value other;
  new_dict_value(other.get(), 1);
  EXPECT_EQ(find_object_ref(*doc, other).type(), PDF_NULL);
  Value ref = Value::adopt(ref_value(3, 0, doc.get()));
  EXPECT_EQ(find_object_ref(*doc, ref)->u.ref.num, 3);

  report_object_msg(*doc, s->entries[5].value, kMsgError, 27);
  doc->loc.object = 77;
  set_msg_object(*doc, other);
  EXPECT_EQ(doc->loc.object, 0);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].object, 15);
  EXPECT_EQ(messages[0].generation, 2);
  EXPECT_EQ(doc->loc.generation, 0);
}

// The map behind find_object_ref is made once per check pass; objects made since, and
// objects whose value was replaced, are still located rightly.
TEST_F(FixGate, LocatorMapFollowsTheObjectTable) {
  XREFSECTION* s = xref_section_new(1, 300);
  xref_chain_append(doc->xref, s);
  for (int i = 0; i < 300; ++i) {
    new_dict_value(s->entries[i].value, 1);
    s->entries[i].generation = 0;
  }
  // Nothing in the ring: every container is found through the map.
  for (int i = 0; i < 300; i += 37) {
    Value ref = find_object_ref(*doc, s->entries[i].value);
    ASSERT_EQ(ref.type(), PDF_REF) << i;
    EXPECT_EQ(ref->u.ref.num, 1 + i);
  }
  // A new object after the map was made.
  int32_t num = 0;
  XREFENTRY* made = new_object_number(*doc, num);
  new_dict_value(made->value, 1);
  Value found = find_object_ref(*doc, made->value);
  ASSERT_EQ(found.type(), PDF_REF);
  EXPECT_EQ(found->u.ref.num, num);
  // A replaced value: the old body is no longer located at the object; the new one is from
  // the next check pass on.
  Value old(s->entries[10].value);
  new_dict_value(s->entries[10].value, 2);
  EXPECT_EQ(find_object_ref(*doc, old).type(), PDF_NULL);
  reset_check_run(*doc);
  found = find_object_ref(*doc, s->entries[10].value);
  ASSERT_EQ(found.type(), PDF_REF);
  EXPECT_EQ(found->u.ref.num, 11);
  // Two objects holding one body: the first in chain order.
  assign_value(s->entries[20].value, s->entries[30].value);
  reset_check_run(*doc);
  EXPECT_EQ(find_object_ref(*doc, s->entries[30].value)->u.ref.num, 21);
}

TEST(DumpHex, TwoLinesForTwentyBytes) {
  vtest::DebugCapture capture;
  uint8_t data[20];
  for (int i = 0; i < 20; ++i)
    data[i] = static_cast<uint8_t>(0x41 + i);
  data[1] = 0x0A;
  dump_hex(data, 20, "Data");
  std::string first =
      "Data      : 41 0A 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50  |A.CDEFGHIJKLMNOP|\n";
  std::string second = "          : 51 52 53 54 " + std::string(12 * 3, ' ') + " |QRST" +
                       std::string(12, ' ') + "|\n";
  EXPECT_EQ(capture.text(), first + second);
}

} // namespace

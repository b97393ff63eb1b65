// Every walk over the pages passes over an entry of the page tree that is no longer a
// dictionary and goes on with the pages after it: the content-only check, tag removal and
// automatic tagging, like the page rules.
#include <gtest/gtest.h>

#include <string>

#include "check_fixture.h"
#include "content/interpreter.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/document_ops.h"
#include "core/names.h"
#include "core/object_load.h"
#include "core/page_list.h"
#include "core/resolve.h"
#include "core/xref.h"
#include "pdfa/page_rules.h"
#include "tagged/tagging.h"

using namespace varnel;
using checktest::Host;

namespace {

using namespace checktest::modes;

constexpr uint32_t kContentOnly = 0xD7;

// Three pages drawing one inline image each, with /StructParents; the second page's object
// becomes a number once the page list is built.
checktest::DocPtr open_damaged(uint32_t mode) {
  std::string pdf = checktest::page_file("BI /W 1 /H 1 /CS /G /BPC 8 ID x\nEI", 3);
  const std::string key = "/StructParents 0 ";
  for (size_t at = 0; (at = pdf.find("/Type /Page ", at)) != std::string::npos;
       at += key.size() + 1)
    pdf.insert(at, key);
  auto doc = checktest::open_text(pdf, mode);
  if (!doc) return doc;
  Value second(mend_page_tree(*doc).pages.at(1));
  if (second.type() != PDF_REF) return nullptr;
  XREFENTRY* entry = load_object(second);
  if (!entry) return nullptr;
  assign_value(entry->value, int_value(7));
  return doc;
}

bool has_struct_parents(PDFDOC& doc, int index) {
  Value page(page_list(doc).pages.at(size_t(index)));
  resolve_ref(page);
  return dict_get(page, N_StructParents).type() != PDF_NULL;
}

TEST(PageWalks, ContentOnlyCheckReportsTheEntryAndGoesOn) {
  Host host;
  auto doc = open_damaged(kContentOnly);
  ASSERT_TRUE(doc);
  ASSERT_TRUE(doc->targets.content_only);
  check_page_contents(*doc);
  EXPECT_EQ(doc->images_drawn, 2); // the first and the third page ran
  EXPECT_EQ(Host::first_texts(kMsgPageNotDictionary), std::vector<std::string>{"2"});
  EXPECT_EQ(Host::progress.size(), 3u);
}

// Both passes take /StructParents from every page they reach (tagging puts it back only for
// pages that get marked content, which these pages without text do not).
TEST(PageWalks, TagRemovalAndTaggingReachThePagesAfterTheEntry) {
  for (const bool retag : {false, true}) {
    SCOPED_TRACE(retag ? "autotag" : "untag");
    Host host;
    auto doc = open_damaged(kPdfA2b);
    ASSERT_TRUE(doc);
    if (retag)
      autotag_document(*doc);
    else
      untag_document(*doc);
    EXPECT_FALSE(has_struct_parents(*doc, 0));
    EXPECT_FALSE(has_struct_parents(*doc, 2));
    EXPECT_EQ(Host::progress.size(), 3u);
  }
}

} // namespace

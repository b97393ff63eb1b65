#include <gtest/gtest.h>

#include <memory>

#include "core/document.h"
#include "core/names.h"

using namespace varnel;

namespace {

using DocPtr = std::unique_ptr<PDFDOC, DocumentDeleter>;

TEST(Document, CreateResetsEveryGroupToItsStartState) {
  DocPtr doc(document_create());
  EXPECT_EQ(doc->version_index, 3);
  EXPECT_EQ(doc->loc.page, -1);
  EXPECT_EQ(doc->loc.element, -1);
  EXPECT_EQ(doc->loc.element_kind, -1);
  EXPECT_EQ(doc->loc.object, 0);
  EXPECT_EQ(doc->targets.from_xmp, 1);
  EXPECT_EQ(doc->options.min_version, 3);
  EXPECT_EQ(doc->options.max_version, 10);
  EXPECT_EQ(doc->current_resources.type, PDF_INTEGER);
  EXPECT_EQ(doc->xmp.doc, doc.get());
  EXPECT_EQ(doc->color_conversion.doc, doc.get());
  EXPECT_EQ(doc->gstate.fill.colorspace.type, PDF_NAME);
  EXPECT_EQ(doc->gstate.inv_ctm_det, 1.0);
  EXPECT_EQ(last_name_id() >= 710, true);
}

} // namespace

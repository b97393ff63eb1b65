/*
 * Calls the marked-content check directly on a document made without a file, then reads the stack
 * of open entries it leaves in the document state.
 */
#include <gtest/gtest.h>

#include <memory>

#include "core/dict.h"
#include "core/document.h"
#include "core/names.h"
#include "tagged/tagging.h"

using namespace varnel;

namespace {

using DocPtr = std::unique_ptr<PDFDOC, DocumentDeleter>;

TEST(MarkedContent, EntriesCarryTheirMcidAndRaiseTheNestingDepth) {
  DocPtr doc(document_create());
  doc->loc.page = 0;
  Value artifact, span, props;
  set_name_value(artifact.get(), builtin_name(N_Artifact));
  set_name_value(span.get(), builtin_name(N_Span));
  new_dict_value(props.get(), 1);
  dict_put(props, builtin_name(N_MCID), int_value(7));

  check_marked_content(*doc, artifact, Value());
  check_marked_content(*doc, span, props);
  check_marked_content(*doc, span, Value());
  const TAGDOCSTATE& t = doc->tags;
  ASSERT_EQ(t.mc_depth, 3);
  // The outermost entry has no properties and nothing to inherit from, so it holds -2, a number no
  // MCID can have.
  EXPECT_EQ(t.mcstack.ptr[0].mcid, -2);
  EXPECT_EQ(t.mcstack.ptr[1].mcid, 7);
  EXPECT_EQ(t.mcstack.ptr[2].mcid, 7); // a BMC inherits the enclosing MCID
  EXPECT_EQ(doc->loc.depth, 3);
  EXPECT_EQ(doc->loc.element, 2);
  EXPECT_EQ(doc->loc.element_kind, kElementContainer);
  // The reset releases the open entries (LSan checks the rest at destruction).
  document_reset(*doc);
  EXPECT_EQ(doc->tags.mc_depth, 0);
  // This entry is never closed or reset, so the document's deleter is what has to release it.
  check_marked_content(*doc, span, props);
}

} // namespace

// The linearised layout's clean-up of the page reference list before the hint tables are built.
#include <gtest/gtest.h>

#include <vector>

#include "core/dynarray.h"
#include "writer/hint_tables.h"
#include "writer/linear_layout.h"
#include "writer_test_doc.h"

namespace {

using namespace varnel;

TEST(LinearLayout, CompactingThePageReferences) {
  // Objects 4 and 5 lie in object stream 6; the others stand alone.
  wtest::TestDoc t(8);
  PDFDOC& doc = t.doc();
  for (int32_t n = 1; n < 8; ++n)
    t.entry(n).offset = 100 * n;
  t.entry(4).offset = -(int64_t(6) * 256) + 0;
  t.entry(5).offset = -(int64_t(6) * 256) + 1;
  doc.writer.slot_count = 8;
  struct Page {
    std::vector<std::pair<int32_t, int32_t>> refs, kept; // (object, weight)
  };
  const Page pages[] = {
      {{{1, 0}, {2, 3}, {1, 5}}, {{1, 0}, {2, 3}}},         // a repeat is dropped
      {{{4, 2}, {5, 4}, {6, 1}, {1, 7}}, {{6, 2}, {1, 7}}}, // members become their stream
      {{{1, 9}, {4, 8}}, {{1, 9}, {6, 8}}},                 // each page keeps its own records
      {{}, {}},                                             // a last page without records
  };
  LINEARSTATE lin;
  lin.page_count = 4;
  int32_t count = 0;
  for (int32_t i = 0; i < 4; ++i) {
    dynarray_at(lin.page_start, i) = count;
    for (auto [n, w] : pages[i].refs)
      dynarray_at(lin.page_refs, count++) = PAGEREF{&t.entry(n), w};
  }
  dynarray_at(lin.page_start, 4) = count;
  lin.page_ref_count = count;

  renumber_compact(doc, lin);
  int32_t at = 0;
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(dynarray_at(lin.page_start, i), at) << "page " << i;
    for (auto [n, w] : pages[i].kept) {
      ASSERT_LT(at, lin.page_ref_count) << "page " << i;
      const PAGEREF& r = dynarray_at(lin.page_refs, at++);
      EXPECT_EQ(r.entry, &t.entry(n)) << "page " << i;
      EXPECT_EQ(r.weight, w) << "page " << i;
    }
  }
  EXPECT_EQ(dynarray_at(lin.page_start, 4), at);
  EXPECT_EQ(lin.page_ref_count, at);
  // A second pass changes nothing.
  renumber_compact(doc, lin);
  EXPECT_EQ(lin.page_ref_count, at);
  free_linear_state(lin);
}

} // namespace

// The document operations behind a split part: the new page tree's shape, pages put back after
// an earlier cut, page labels cut to a range, number trees that cycle or nest too deep, the
// per-page size estimate, and bringing the document back after a part is written.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/builtin_names.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/file_stream.h"
#include "core/filter.h"
#include "core/limits.h"
#include "core/names.h"
#include "core/object_load.h"
#include "core/open_document.h"
#include "core/resolve.h"
#include "support/support.h"
#include "writer/linear_layout.h"
#include "writer/split_pages.h"
#include "writer/split_restore.h"
#include "writer_test_doc.h"

using namespace varnel;

namespace {

using DocPtr = std::unique_ptr<PDFDOC, DocumentDeleter>;

// n pages under one root that gives them their /MediaBox, with the given catalog entries.
DocPtr open_pages(int n, const std::string& catalog_extra, const std::string& name,
                  const std::vector<std::string>& extra = {}) {
  std::vector<std::string> objects;
  std::string kids;
  for (int k = 0; k < n; ++k)
    kids += std::to_string(3 + k) + " 0 R ";
  objects.push_back("<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>");
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) +
                    " /MediaBox [0 0 300 400] >>");
  for (int k = 0; k < n; ++k)
    objects.push_back("<< /Type /Page /Parent 2 0 R >>");
  objects.insert(objects.end(), extra.begin(), extra.end());
  const std::string path = vtest::temp_dir() + "/" + name + ".pdf";
  vtest::write_file(path, vtest::make_pdf(objects));
  return DocPtr(open_document_file(path.c_str(), "", 0xD6));
}

PDFNAME* key(BUILTIN_NAME n) { return builtin_name(n); }

Value get(const PDFVALUE& dict, BUILTIN_NAME n) {
  Value v = dict_get(dict, key(n));
  resolve_ref(v);
  return v;
}

int64_t count_of(const PDFVALUE& node) { return get(node, N_Count)->u.i; }

int32_t kid_count(const PDFVALUE& node) { return get(node, N_Kids)->u.array->length; }

Value kid(const PDFVALUE& node, int32_t i) {
  Value k(get(node, N_Kids)->u.array->elems[i]);
  resolve_ref(k);
  return k;
}

// The part's /PageLabels /Nums as text: "index:style/start" per pair.
std::string labels_text(PDFDOC& doc) {
  Value labels = get(doc.catalog, N_PageLabels);
  if (labels.type() == PDF_NULL) return "none";
  Value nums = get(labels, N_Nums);
  std::string text;
  for (int32_t i = 0; i + 1 < nums->u.array->length; i += 2) {
    Value d(nums->u.array->elems[i + 1]);
    resolve_ref(d);
    Value s = get(d, N_S), st = get(d, N_St);
    text += std::to_string(nums->u.array->elems[i].u.i) + ":" +
            (s.type() == PDF_NAME ? s->u.name->text : "-") +
            (st.type() == PDF_INTEGER ? "/" + std::to_string(st->u.i) : "") + " ";
  }
  return text;
}

} // namespace

TEST(SplitPages, TreeShapeAndPushedDownAttributes) {
  DocPtr doc = open_pages(30, "", "split_tree_shape");
  ASSERT_TRUE(doc);
  collect_split_pages(*doc);
  const SPLITSTATE& split = doc->split;
  ASSERT_EQ(split.page_list_count, 30);

  select_page_range(*doc, 3, 27); // 25 pages: a root of 10, 10 and 5
  Value root = get(doc->catalog, N_Pages);
  EXPECT_EQ(count_of(root), 25);
  EXPECT_EQ(get(root, N_Parent).type(), PDF_NULL);
  ASSERT_EQ(kid_count(root), 3);
  EXPECT_EQ(count_of(kid(root, 0)), 10);
  EXPECT_EQ(count_of(kid(root, 1)), 10);
  EXPECT_EQ(count_of(kid(root, 2)), 5);
  EXPECT_EQ(doc->page_count, 25);
  Value page = kid(kid(root, 0), 0);
  EXPECT_EQ(get(page, N_MediaBox)->u.array->length, 4); // from the old root
  // Left-out pages are marked so that references to them are written as null.
  XREFENTRY* out = find_xref_entry(*doc, split.page_list.ptr[0].u.ref.num, 0);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->value.type, PDF_MISSING);
  EXPECT_EQ(entry_load_state(*out), kLoadLeftOut);

  // Cut again: seven pages under one node; the page cut before is back.
  select_page_range(*doc, 1, 7);
  root = get(doc->catalog, N_Pages);
  EXPECT_EQ(kid_count(root), 7);
  EXPECT_EQ(count_of(root), 7);
  EXPECT_EQ(get(root, N_Parent).type(), PDF_NULL);
  EXPECT_EQ(out->value.type, PDF_DICT);
  Value first = kid(root, 0);
  Value parent = get(first, N_Parent);
  EXPECT_EQ(parent->u.dict, root->u.dict);

  // No page in range: no tree.
  select_page_range(*doc, 40, 50);
  EXPECT_EQ(get(doc->catalog, N_Pages).type(), PDF_NULL);
  EXPECT_EQ(doc->page_count, 0);
}

TEST(SplitPages, LabelsCutToTheRange) {
  const struct {
    const char* labels; // catalog entry
    int pages, first, last;
    const char* expected;
  } cases[] = {
      {"/PageLabels << /Nums [0 << /S /r >> 4 << /S /D >>] >>", 12, 3, 10, "0:r/3 2:D "},
      {"/PageLabels << /Nums [0 << /S /r >> 4 << /S /D /St 5 >>] >>", 12, 6, 8, "0:D/6 "},
      {"/PageLabels << /Nums [0 << /S /r >> 4 << /S /D >>] >>", 12, 1, 3, "0:r "},
      {"/PageLabels << /Kids [<< /Nums [0 << /S /A >>] >> << /Nums [5 << /P (x) >>] >>] >>", 8, 2,
       8, "0:A/2 4:- "},
      {"", 5, 2, 4, "none"},
      {"/PageLabels << /Nums [0 << /S /D /St 4 >>] >>", 1, 1, 1, "0:D/4 "},
  };
  for (const auto& c : cases) {
    DocPtr doc = open_pages(c.pages, c.labels, "split_labels");
    ASSERT_TRUE(doc);
    collect_split_pages(*doc);
    const SPLITSTATE& split = doc->split;
    select_page_range(*doc, c.first, c.last);
    split_page_labels(*doc, c.first, c.last);
    EXPECT_EQ(labels_text(*doc), c.expected) << c.labels << " " << c.first << "-" << c.last;
    // The saved labels stay as read, ready for the next part.
    if (split.saved_labels.type != PDF_NULL) {
      split_page_labels(*doc, 1, c.pages);
      EXPECT_NE(labels_text(*doc), "none");
    }
  }
}

TEST(SplitPages, NumberTreesThatCycleOrNestTooDeepAreRefused) {
  // Objects 4 and 5 each hold the other among their kids.
  DocPtr doc = open_pages(1, "/PageLabels 4 0 R", "split_cycle",
                          {"<< /Kids [5 0 R] >>", "<< /Nums [0 (a)] /Kids [4 0 R] >>"});
  ASSERT_TRUE(doc);
  collect_split_pages(*doc);
  const SPLITSTATE& split = doc->split;
  std::vector<Value> out;
  try {
    flatten_number_tree(split.saved_labels, out);
    ADD_FAILURE() << "a cycle was flattened";
  } catch (const VarnelError& e) {
    EXPECT_EQ(e.code, LIMITCHECK);
  }

  // A chain of nested direct nodes deeper than the cap.
  Value node = wtest::dict_of({{"Nums", wtest::array_of({int_value(0), int_value(1)})}});
  for (int i = 0; i < limits::kMaxNumberTreeDepth + 1; ++i)
    node = wtest::dict_of({{"Kids", wtest::array_of({node.get()})}});
  out.clear();
  try {
    flatten_number_tree(node, out);
    ADD_FAILURE() << "a tree deeper than the cap was flattened";
  } catch (const VarnelError& e) {
    EXPECT_EQ(e.code, LIMITCHECK);
  }

  // A shared kid met twice in sibling places is no cycle; wrong types are refused.
  Value leaf = wtest::dict_of({{"Nums", wtest::array_of({int_value(3), int_value(4)})}});
  Value shared = wtest::dict_of({{"Kids", wtest::array_of({leaf.get(), leaf.get()})}});
  out.clear();
  flatten_number_tree(shared, out);
  EXPECT_EQ(out.size(), 4u);
  Value bad = wtest::dict_of({{"Nums", int_value(1)}});
  try {
    flatten_number_tree(bad, out);
    ADD_FAILURE();
  } catch (const VarnelError& e) {
    EXPECT_EQ(e.code, TYPECHECK);
  }
}

// Pages 1 and 3 share a font, page 2 has none; all three have contents of the same length.
// Numbers below 10, so that every object number written has one digit.
TEST(SplitPages, EstimateCountsASharedObjectWithTheFirstPage) {
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 5 0 R 7 0 R] /Count 3 /MediaBox [0 0 300 400] >>",
      "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /Font << /F 9 0 R >> >> >>",
      vtest::stream_object("", "BT /F 9 Tf (a) Tj ET"),
      "<< /Type /Page /Parent 2 0 R /Contents 6 0 R /Resources << /Font << /G 9 0 R >> >> >>",
      vtest::stream_object("", "BT /G 9 Tf (b) Tj ET"),
      "<< /Type /Page /Parent 2 0 R /Contents 8 0 R /Resources << /Font << /F 9 0 R >> >> >>",
      vtest::stream_object("", "BT /F 9 Tf (c) Tj ET"),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  };
  const std::string path = vtest::temp_dir() + "/split_estimate.pdf";
  vtest::write_file(path, vtest::make_pdf(objects));
  DocPtr doc(open_document_file(path.c_str(), "", 0xD6));
  ASSERT_TRUE(doc);
  collect_split_pages(*doc);
  select_page_range(*doc, 1, 3);
  estimate_page_sizes(*doc);
  const SPLITSTATE& split = doc->split;
  ASSERT_EQ(split.page_size_count, 4);
  XREFENTRY* font = find_xref_entry(*doc, 9, 0);
  ASSERT_NE(font, nullptr);
  EXPECT_GT(font->estimated_size, 20);
  XREFENTRY* contents = find_xref_entry(*doc, 4, 0);
  ASSERT_NE(contents, nullptr);
  EXPECT_GT(contents->estimated_size, 20 + 18 + 20); // its /Length counts, not its data written
  // Page 2 reaches the font after page 1 has it: the two pages differ by the font alone.
  EXPECT_EQ(split.page_sizes.ptr[1] - split.page_sizes.ptr[2], font->estimated_size);
  EXPECT_EQ(split.page_sizes.ptr[2], split.page_sizes.ptr[3]);
  EXPECT_GT(split.base_size, 0); // the catalog and the trailer

  // A cut to page 2 alone: it now reaches the font first; page 1's entry is left out and
  // counts nowhere, while its contents, read before, are reached by no walk (entry 0).
  const int64_t page2 = split.page_sizes.ptr[2];
  const int32_t font_size = font->estimated_size;
  select_page_range(*doc, 2, 2);
  estimate_page_sizes(*doc);
  EXPECT_EQ(split.page_size_count, 2);
  // (within a byte or two: the page's new /Parent has another number)
  EXPECT_NEAR(double(split.page_sizes.ptr[1]), double(page2 + font_size), 2);
  EXPECT_EQ(find_xref_entry(*doc, 3, 0)->estimated_size, 0);
  EXPECT_GE(split.page_sizes.ptr[0], contents->estimated_size);
}

// After a part is written the document is as it was before it: objects read again from the
// file, the objects made for the part gone, catalog and trailer as read; a rebuilt
// cross-reference cannot be brought back.
TEST(SplitPages, RestoreUndoesTheCutAndTheWrite) {
  DocPtr doc = open_pages(12, "/PageLabels << /Nums [0 << /S /r >>] >>", "split_restore");
  ASSERT_TRUE(doc);
  collect_split_pages(*doc);
  SplitSnapshot snap;
  ASSERT_TRUE(take_split_snapshot(*doc, snap));
  const int32_t next = doc->next_object_number;
  const Value pages_before = dict_get(doc->catalog, key(N_Pages));
  for (int round = 0; round < 2; ++round) {
    select_page_range(*doc, 3, 5);
    split_page_labels(*doc, 3, 5);
    const std::string out = vtest::temp_dir() + "/split_restore_part.pdf";
    write_linearized_file(*doc, filter_open_write(out.c_str()));
    EXPECT_GT(doc->next_object_number, next);
    ASSERT_TRUE(restore_split_snapshot(*doc, snap));
    EXPECT_EQ(doc->next_object_number, next);
    EXPECT_EQ(doc->alloc_section, nullptr);
    Value pages = dict_get(doc->catalog, key(N_Pages));
    EXPECT_EQ(pages->type, PDF_REF);
    EXPECT_EQ(pages->u.ref.num, pages_before->u.ref.num);
    EXPECT_EQ(labels_text(*doc), "0:r ");
    // The old root is read again from the file, with its /Count as written there.
    XREFENTRY* root = find_xref_entry(*doc, 2, 0);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->value.type, PDF_DICT);
    EXPECT_EQ(count_of(root->value), 12);
    EXPECT_EQ(root->write_position, 0);
    // Nothing numbered above the input's objects is left.
    for (XREFSECTION* s = doc->xref; s; s = s->next)
      EXPECT_LE(s->first + s->count, doc->object_count);
  }
  doc->repair_counter |= 0x10000000; // as after a rebuild
  EXPECT_FALSE(restore_split_snapshot(*doc, snap));
}

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/dict.h"
#include "core/memstream.h"
#include "core/names.h"
#include "core/xref.h"
#include "writer/hint_tables.h"
#include "writer_test_doc.h"

using namespace varnel;

namespace {

// Reads back what put_bits wrote.
struct BitReader {
  const uint8_t* p;
  size_t n;
  size_t bit = 0;
  int64_t get(int bits) {
    int64_t v = 0;
    for (int i = 0; i < bits; ++i, ++bit) {
      if (bit / 8 >= n) ADD_FAILURE() << "read past the data";
      v = v * 2 + ((bit / 8 < n ? p[bit / 8] >> (7 - bit % 8) : 0) & 1);
    }
    return v;
  }
  std::vector<int64_t> many(int count, int bits) {
    std::vector<int64_t> out;
    for (int i = 0; i < count; ++i)
      out.push_back(get(bits));
    align();
    return out;
  }
  void align() { bit = (bit + 7) / 8 * 8; }
  bool at_end() const { return bit == n * 8; }
};

struct SlotSpec {
  int32_t section;
  int32_t kind;
  int64_t offset;
};

// A three-page order: a font shared by pages 1 and 3 stays in the first-page part, one object
// is shared by pages 2 and 3, and the information dictionary closes the file.
struct OrderFixture {
  wtest::TestDoc t{16};
  LINEARSTATE lin;
  std::vector<SlotSpec> spec{
      {1, 0, 15},            // 0 linearisation dictionary
      {1, 1, 100},           // 1 catalog
      {1, 4, 200},           // 2 page 1
      {1, 9, 300},           // 3 its content
      {1, 9, 400},           // 4 font of pages 1 and 3
      {1, 17, 500},          // 5 hint stream
      {2, 0, 600},           // 6 object 0
      {2, 4, 700},           // 7 page 2
      {2, 9, 800},           // 8 its content
      {3, 4, 900},           // 9 page 3
      {3, 9, 1000},          // 10 its content
      {100000003, 13, 1100}, // 11 shared by pages 2 and 3
      {400000004, 13, 1200}, // 12 information dictionary
  };
  OrderFixture() {
    PDFDOC& d = t.doc();
    for (size_t p = 0; p < spec.size(); ++p) {
      XREFENTRY& e = t.entry(int32_t(p) + 1);
      e.section = spec[p].section;
      e.kind = spec[p].kind;
      e.offset = spec[p].offset;
      e.write_position = int32_t(p);
      dynarray_at(d.writer.slots, int64_t(p)) = &e;
    }
    d.writer.slot_count = int32_t(spec.size());
    d.writer.first_page_count = 6;
    d.writer.main_count = 7;
    lin.page_count = 3;
    lin.end_offset = 1300;
    auto ref = [&](int32_t pos, int32_t weight) {
      dynarray_at(lin.page_refs, lin.page_ref_count++) = {d.writer.slots.ptr[pos], weight};
    };
    ref(3, 8), ref(4, 1);  // page 1 (recorded, never counted)
    ref(8, 0), ref(11, 9); // page 2: own content, shared object (weight of a resource)
    ref(10, 0), ref(4, 5), ref(11, 0);
    const int32_t starts[] = {0, 2, 4, 7};
    for (int i = 0; i < 4; ++i)
      dynarray_at(lin.page_start, i) = starts[i];
    dynarray_at(lin.thumb_flags, 2) = 0;
  }
  ~OrderFixture() { free_linear_state(lin); }
};

TEST(HintTables, PageOffsetAndSharedTablesAgree) {
  OrderFixture f;
  PDFOSTREAM out;
  BITWRITER w{&out};
  write_page_offset_hints(f.t.doc(), f.lin, w);
  size_t page_table = out.size();
  write_shared_object_hints(f.t.doc(), f.lin, w);
  EXPECT_EQ(w.held, 0);
  EXPECT_EQ(f.lin.first_page_pos, 2);
  EXPECT_EQ(f.lin.first_page_groups, 3);
  EXPECT_EQ(f.lin.shared_start, 11);
  EXPECT_EQ(f.lin.shared_count, 1);
  EXPECT_EQ(f.lin.first_page_number, 9);

  BitReader r{out.data(), page_table};
  EXPECT_EQ(r.get(32), 2);   // least objects per page
  EXPECT_EQ(r.get(32), 200); // first page object's offset
  EXPECT_EQ(r.get(16), 1);   // bits for objects
  EXPECT_EQ(r.get(32), 200); // least page length
  EXPECT_EQ(r.get(16), 7);   // bits for lengths (100)
  EXPECT_EQ(r.get(32), 0);
  EXPECT_EQ(r.get(16), 0);
  EXPECT_EQ(r.get(32), 0);
  EXPECT_EQ(r.get(16), 7);
  EXPECT_EQ(r.get(16), 2); // bits for shared counts (2)
  EXPECT_EQ(r.get(16), 2); // bits for identifiers (3)
  EXPECT_EQ(r.get(16), 4);
  EXPECT_EQ(r.get(16), 8);
  // Page 1 counts the three first-page groups, not up to page 2's object.
  EXPECT_EQ(r.many(3, 1), (std::vector<int64_t>{1, 0, 0}));
  EXPECT_EQ(r.many(3, 7), (std::vector<int64_t>{100, 0, 0}));
  EXPECT_EQ(r.many(3, 2), (std::vector<int64_t>{0, 1, 2}));
  EXPECT_EQ(r.many(3, 2), (std::vector<int64_t>{3, 2, 3})); // identifiers
  EXPECT_EQ(r.many(3, 4), (std::vector<int64_t>{8, 5, 0})); // 9 clamped to 8
  EXPECT_EQ(r.many(3, 7), (std::vector<int64_t>{100, 0, 0}));
  EXPECT_TRUE(r.at_end());

  BitReader s{out.data() + page_table, out.size() - page_table};
  EXPECT_EQ(s.get(32), 5);    // new number of the first shared object (11 - F)
  EXPECT_EQ(s.get(32), 1100); // its offset
  EXPECT_EQ(s.get(32), 3);    // first-page groups
  EXPECT_EQ(s.get(32), 4);    // all groups
  EXPECT_EQ(s.get(16), 0);
  EXPECT_EQ(s.get(32), 100); // least group length
  EXPECT_EQ(s.get(16), 0);   // all of one length
  EXPECT_EQ(s.get(8), 0);    // signature flags
  EXPECT_TRUE(s.at_end());
}

TEST(HintTables, OnePageHasNoSharedReferences) {
  wtest::TestDoc t{8};
  LINEARSTATE lin;
  PDFDOC& d = t.doc();
  const SlotSpec spec[] = {{1, 0, 15}, {1, 1, 50}, {1, 4, 90}, {1, 17, 140}, {2, 0, 200}};
  for (int p = 0; p < 5; ++p) {
    XREFENTRY& e = t.entry(p + 1);
    e.section = spec[p].section, e.kind = spec[p].kind, e.offset = spec[p].offset;
    e.write_position = p;
    dynarray_at(d.writer.slots, p) = &e;
  }
  d.writer.slot_count = 5, d.writer.first_page_count = 4, d.writer.main_count = 1;
  lin.page_count = 1;
  lin.end_offset = 260;
  dynarray_at(lin.page_start, 0) = 0;
  dynarray_at(lin.page_start, 1) = 0;
  PDFOSTREAM out;
  BITWRITER w{&out};
  write_page_offset_hints(d, lin, w);
  write_shared_object_hints(d, lin, w);
  BitReader r{out.data(), out.size()};
  EXPECT_EQ(r.get(32), 1); // the page object alone before the hint stream
  EXPECT_EQ(r.get(32), 90);
  EXPECT_EQ(r.get(16), 0);
  EXPECT_EQ(r.get(32), 50); // up to the hint stream
  EXPECT_EQ(r.get(16), 0);
  r.get(32), r.get(16), r.get(32), r.get(16);
  EXPECT_EQ(r.get(16), 0); // no shared counts
  EXPECT_EQ(r.get(16), 0); // no identifiers
  r.get(16), r.get(16);
  // Every group has width 0 and there are no references: the shared table follows.
  // No shared objects: the table holds the first-page group; its first object is the slot
  // after the pages (here none: the end of the order).
  EXPECT_EQ(r.get(32), int64_t(0xFFFFFFFF));
  EXPECT_EQ(r.get(32), 0);
  EXPECT_EQ(r.get(32), 1); // one first-page group
  EXPECT_EQ(r.get(32), 1);
  free_linear_state(lin);
}

TEST(HintTables, GenericTableRunsToTheEndOfTheFile) {
  OrderFixture f;
  PDFOSTREAM out;
  BITWRITER w{&out};
  Value dict;
  new_dict_value(dict, 4);
  write_generic_hints(f.t.doc(), f.lin, w, dict, builtin_name(N_O), 400000001, 6);
  EXPECT_EQ(out.size(), 0u); // no outlines: no table, no key
  EXPECT_EQ(dict_get(dict, N_O).get().type, PDF_NULL);
  write_generic_hints(f.t.doc(), f.lin, w, dict, builtin_name(N_I), 400000004, 13);
  BitReader r{out.data(), out.size()};
  EXPECT_EQ(r.get(32), 6); // new number of position 12
  EXPECT_EQ(r.get(32), 1200);
  EXPECT_EQ(r.get(32), 1);
  EXPECT_EQ(r.get(32), 100); // never negative at the end of the order
  EXPECT_TRUE(r.at_end());
  Value at = dict_get(dict, N_I);
  EXPECT_EQ(at.get().type, PDF_INTEGER);
}

TEST(HintTables, ThumbnailTable) {
  OrderFixture f;
  PDFDOC& d = f.t.doc();
  // Page 2 gets a thumbnail of two objects in place of the information dictionary's slot.
  XREFENTRY& a = f.t.entry(13);
  a.section = 200000001, a.kind = 12, a.offset = 1200;
  XREFENTRY& b = f.t.entry(14);
  b.section = 200000001, b.kind = 13, b.offset = 1250, b.write_position = 13;
  dynarray_at(d.writer.slots, 13) = &b;
  d.writer.slot_count = 14, d.writer.main_count = 8;
  dynarray_at(f.lin.thumb_flags, 1) = 1;
  PDFOSTREAM out;
  out.write("xx", 2);
  BITWRITER w{&out};
  Value dict;
  new_dict_value(dict, 4);
  write_thumbnail_hints(d, f.lin, w, dict);
  EXPECT_EQ(dict_get(dict, N_T).get().u.i, 2);
  BitReader r{out.data() + 2, out.size() - 2};
  EXPECT_EQ(r.get(32), 12 - 6); // new number of the first thumbnail slot
  EXPECT_EQ(r.get(32), 1200);
  EXPECT_EQ(r.get(32), 1);   // pages with a thumbnail
  EXPECT_EQ(r.get(16), 1);   // bits for the gap (1 page without)
  EXPECT_EQ(r.get(32), 100); // group length
  EXPECT_EQ(r.get(16), 0);
  EXPECT_EQ(r.get(32), 2); // objects per group
  EXPECT_EQ(r.get(16), 0);
  EXPECT_EQ(r.get(32), int64_t(0xFFFFFFFF)); // no shared thumbnail objects: the end
  EXPECT_EQ(r.get(32), 1300);
  EXPECT_EQ(r.get(32), 0);
  EXPECT_EQ(r.get(32), 0);
  EXPECT_EQ(r.many(1, 1), (std::vector<int64_t>{1}));
  EXPECT_TRUE(r.at_end());
}

TEST(HintTables, HintStreamIsWrittenUnderItsNumber) {
  OrderFixture f;
  PDFOSTREAM out;
  write_hint_stream(f.t.doc(), f.lin, *f.t.doc().writer.slots.ptr[5], out);
  std::string text(reinterpret_cast<const char*>(out.data()), out.size());
  EXPECT_EQ(text.rfind("12 0 obj\n", 0), 0u) << text;
  EXPECT_NE(text.find("/S 47"), std::string::npos) << text;
  EXPECT_NE(text.find("/I "), std::string::npos) << text;
  EXPECT_NE(text.find("endobj\n"), std::string::npos);
}

} // namespace

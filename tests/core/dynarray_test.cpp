/*
 * Checks arrays that grow when an element is accessed: an index past the capacity enlarges the
 * storage, fills the new elements with zeros or nulls and hands back the slot. Growth may move the
 * storage, so a slot must be fetched again after it, and values stored in an array hold references
 * until the array is freed.
 */
#include <gtest/gtest.h>

#include "core_test_util.h"
#include "support/debug_capture.h"

using namespace varnel;

namespace {

TEST(DynArray, GrowthOnAccess) {
  DYNARRAY<int32_t> a;
  struct Step {
    int64_t idx;
    // Capacity doubles, or becomes index + 1 if that is larger: index 10 with capacity 4 gives 11,
    // since 8 is too small, and index 11 then gives 22.
    uint32_t cap;
  } steps[] = {{0, 1}, {1, 2}, {2, 4}, {3, 4}, {10, 11}, {11, 22}, {5, 22}};
  for (const Step& s : steps) {
    dynarray_grow_int(a, s.idx) = static_cast<int32_t>(s.idx) + 100;
    EXPECT_EQ(a.cap, s.cap) << s.idx;
  }
  EXPECT_EQ(a.ptr[10], 110);
  EXPECT_EQ(a.ptr[9], 0); // new elements are zero
  dynarray_free(a);
  EXPECT_EQ(a.cap, 0u);
  EXPECT_EQ(a.ptr, nullptr);
}

TEST(DynArray, BogusIndexIsReportedAndThrown) {
  DYNARRAY<PDFVALUE> a;
  dynarray_grow_value(a, 2);
  // The low 32 bits of 2^40 are zero, so an index narrowed before the check would pass as 0.
  for (int64_t idx : {int64_t{-1}, int64_t{0x40000000}, int64_t{1} << 40}) {
    vtest::DebugCapture capture;
    try {
      dynarray_grow_value(a, idx);
      FAIL() << idx;
    } catch (const VarnelError& e) {
      EXPECT_EQ(e.code, LIMITCHECK);
    }
    if (idx == -1) {
      EXPECT_EQ(capture.text(), "Bogus index: -1, maxidx: 3\n");
    } else if (idx == 0x40000000) {
      EXPECT_EQ(capture.text(), "Bogus index: 1073741824, maxidx: 3\n");
    }
  }
  EXPECT_EQ(a.cap, 3u);
  free_value_array(a);
}

TEST(DynArray, ValueAndRecordArraysKeepAndReleaseReferences) {
  Value arr = coretest::int_array({1});
  PDFARRAY* body = arr->u.array;
  DYNARRAY<PDFVALUE> values;
  assign_value(dynarray_grow_value(values, 0), arr);
  assign_value(dynarray_grow_value(values, 40), arr); // growth moves element 0
  EXPECT_EQ(values.ptr[0].u.array, body);
  EXPECT_EQ(values.ptr[20].type, PDF_NULL);
  // One reference for arr and one for each stored element; moving element 0 did not add another.
  EXPECT_EQ(body->nrefs, 3);
  free_value_array(values);
  EXPECT_EQ(body->nrefs, 1);
  EXPECT_EQ(values.cap, 0u);

  DYNARRAY<MCSTACKENTRY> marks;
  MCSTACKENTRY& e = dynarray_grow_mcstack(marks, 0);
  assign_value(e.tag, arr);
  assign_value(e.properties, arr);
  e.mcid = 7;
  // Growth may leave e dangling, so the checks below read through marks.ptr.
  dynarray_grow_mcstack(marks, 5);
  EXPECT_EQ(marks.ptr[0].mcid, 7);
  EXPECT_EQ(marks.ptr[0].tag.u.array, body);
  EXPECT_EQ(marks.ptr[3].mcid, 0);
  EXPECT_EQ(body->nrefs, 3);
  free_mcstack_array(marks);
  EXPECT_EQ(body->nrefs, 1);

  struct Rec24 {
    int64_t a, b, c;
  };
  DYNARRAY<Rec24> recs;
  dynarray_at_rec24(recs, 3)->b = 5;
  EXPECT_EQ(dynarray_at_rec24(recs, 3)->b, 5);
  dynarray_free(recs);
  DYNARRAY<int*> ptrs;
  EXPECT_EQ(*dynarray_at_ptr(ptrs, 2), nullptr);
  dynarray_free(ptrs);

  DYNARRAY<uint8_t> bytes;
  uint8_t* first = dynarray_first_byte(bytes);
  EXPECT_EQ(bytes.cap, 1u);
  EXPECT_EQ(*first, 0);
  dynarray_free(bytes);
}

} // namespace

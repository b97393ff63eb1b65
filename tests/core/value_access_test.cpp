/*
 * Exercises the value layer on small hand-made values: comparison, conversion, names, indexed and
 * keyed access, reference resolution and release of shared bodies. A Value is a counted handle
 * that gives its reference back at the end of its scope, while a PDFVALUE is the raw struct, whose
 * plain copies count nothing. Tests that read nrefs therefore depend on the order of copies and
 * releases. Calls expected to throw run through code_of, which turns the error into a number a
 * table can list.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "core_test_util.h"

using namespace varnel;
using coretest::FakeObjects;

namespace {

// Returns 0 when f finishes normally, so 0 in a case table means no error. Only VarnelError is
// caught; any other exception reaches the test framework and fails the test.
int code_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const VarnelError& e) {
    return e.code;
  }
  return 0;
}

PDFVALUE int2_value(int64_t i) {
  PDFVALUE v = int_value(i);
  v.type = PDF_INTEGER2;
  return v;
}

TEST(Values, LayoutIsTwentyFourBytes) {
  EXPECT_EQ(sizeof(PDFVALUE), 24u);
  PDFVALUE v;
  EXPECT_EQ(v.type, PDF_NULL);
}

// Integer and real compare by numeric value, but int2_value(2) matches neither 2 nor 2.0. Strings
// compare by content, a mark's flag is ignored, and references must agree in number, generation
// and document.
TEST(Values, Equality) {
  Value s1 = coretest::string_of("abc"), s2 = coretest::string_of("abc");
  Value s3 = coretest::string_of("abd"), s4 = coretest::string_of("ab");
  Value a1 = coretest::int_array({1}), a2 = coretest::int_array({1});
  Value n1 = coretest::name_of("Equal-A"), n2 = coretest::name_of("Equal-A");
  Value kw;
  set_keyword_value(kw, intern_name("Equal-A"));
  PDFDOC* doc = FakeObjects::doc();
  struct Case {
    PDFVALUE a, b;
    bool equal;
  } cases[] = {
      {int_value(2), real_value(2.0), true},
      {real_value(2.0), int_value(2), true},
      {int_value(2), real_value(2.5), false},
      {int2_value(2), real_value(2.0), false},
      {int2_value(2), int_value(2), false},
      {int2_value(2), int2_value(2), true},
      {int_value(7), int_value(7), true},
      {real_value(0.0), real_value(-0.0), true},
      {real_value(NAN), real_value(NAN), false},
      {mark_value(true), mark_value(false), true},
      {null_value(), null_value(), true},
      {missing_value(), missing_value(), true},
      {null_value(), missing_value(), false},
      {bool_value(true), bool_value(true), true},
      {bool_value(true), bool_value(false), false},
      {ref_value(3, 0, doc), ref_value(3, 0, doc), true},
      {ref_value(3, 0, doc), ref_value(3, 1, doc), false},
      {ref_value(3, 0, doc), ref_value(3, 0, nullptr), false},
      {s1, s2, true},
      {s1, s3, false},
      {s1, s4, false},
      {a1, a1, true},
      {a1, a2, false}, // arrays by identity
      {n1, n2, true},  // one record
      {n1, kw, false}, // name and keyword differ in type
  };
  for (const Case& c : cases) {
    EXPECT_EQ(values_equal(c.a, c.b), c.equal)
        << value_to_text(c.a) << " vs " << value_to_text(c.b);
  }
}

// Reals round to the nearest integer with halves going up, as floor(x + 0.5) does: 2.5 gives 3 and
// -2.5 gives -2. The limit applies after rounding, so 2147483647.5 fails because it would become
// 2147483648. Integers are cut to 32 bits instead of being refused.
TEST(Values, ValueToIntRoundsAndChecks) {
  struct Case {
    PDFVALUE v;
    int32_t expected;
    int code;
  } cases[] = {
      {real_value(2.5), 3, 0},
      {real_value(-2.5), -2, 0},
      {real_value(-0.4), 0, 0},
      {real_value(2147483647.0), 2147483647, 0},
      {real_value(-2147483648.0), -2147483647 - 1, 0},
      {int_value(0x100000005LL), 5, 0}, // low 32 bits
      {int_value(-7), -7, 0},
      {real_value(3e9), 0, RANGECHECK},
      {real_value(-3e9), 0, RANGECHECK},
      {real_value(2147483647.5), 0, RANGECHECK},
      {real_value(NAN), 0, RANGECHECK},
      {real_value(INFINITY), 0, RANGECHECK},
      {int2_value(4), 0, TYPECHECK},
      {bool_value(true), 0, TYPECHECK},
      {null_value(), 0, TYPECHECK},
  };
  for (Case& c : cases) {
    int32_t got = 0;
    EXPECT_EQ(code_of([&] { got = value_to_int(c.v); }), c.code) << value_to_text(c.v);
    if (c.code == 0) {
      EXPECT_EQ(got, c.expected) << value_to_text(c.v);
    }
  }
  PDFVALUE i2 = int2_value(4);
  EXPECT_EQ(value_to_number(i2), 4.0);
  PDFVALUE r = real_value(1.25);
  EXPECT_EQ(value_to_number(r), 1.25);
  PDFVALUE m = mark_value(true);
  EXPECT_EQ(code_of([&] { value_to_number(m); }), TYPECHECK);
}

// name_id follows a reference on a copy, while name_text replaces it in the caller's value. The
// name_id checks on ref must come first, because afterwards ref is a plain name.
TEST(Values, NamesOfValues) {
  FakeObjects objs;
  objs.set(1, coretest::name_of("Type"));
  Value ref = Value::adopt(objs.ref(1));
  EXPECT_EQ(name_id(ref), N_Type);
  EXPECT_EQ(ref.type(), PDF_REF); // on a copy
  EXPECT_EQ(name_id(int_value(1)), -1);
  Value kw;
  set_keyword_value(kw, builtin_name(N_obj));
  EXPECT_EQ(name_id(kw), N_obj);

  EXPECT_STREQ(name_text(nullptr), "NullName");
  PDFVALUE num = int_value(3);
  EXPECT_STREQ(name_text(&num), "NotAName");
  PDFVALUE nameless;
  nameless.type = PDF_NAME;
  EXPECT_STREQ(name_text(&nameless), "(nullname)");
  EXPECT_STREQ(name_text(&ref.get()), "Type");
  EXPECT_EQ(ref.type(), PDF_NAME); // in place
  EXPECT_STREQ(name_record_text(nullptr), "(nullname)");
}

TEST(Values, IsNameConsumes) {
  Value n = coretest::name_of("Consumed-Name");
  PDFNAME* rec = n->u.name;
  // get() yields a raw copy without a count of its own, and is_name gives one reference back.
  // add_value_ref pays for that: 1 to 2, then back to 1. Without it the call would drop the
  // reference n still holds.
  PDFVALUE a = n.get();
  add_value_ref(a);
  EXPECT_EQ(rec->nrefs, 2);
  EXPECT_TRUE(is_name(a, rec));
  EXPECT_EQ(a.type, PDF_NULL);
  EXPECT_EQ(rec->nrefs, 1);
  PDFVALUE b = n.get();
  add_value_ref(b);
  EXPECT_FALSE(is_not_name(b, rec));
  EXPECT_EQ(rec->nrefs, 1);
  PDFVALUE k;
  set_keyword_value(k, rec);
  EXPECT_FALSE(is_name(k, rec)); // a keyword is not a name
  PDFVALUE i = int_value(1);
  EXPECT_TRUE(is_not_name(i, rec));
}

TEST(Values, Lengths) {
  Value s = coretest::string_of(std::string("a\0b", 3));
  Value a = coretest::int_array({1, 2, 3, 4});
  EXPECT_EQ(value_length(s), 3);
  EXPECT_EQ(value_length(a), 4);
  EXPECT_EQ(value_length(null_value()), 0);
  EXPECT_EQ(code_of([] { value_length(int_value(1)); }), TYPECHECK);
  EXPECT_EQ(dict_slot_count(a), 0);

  // Bytes are read big-endian, at most the first four: 01 02 gives 1 x 256 + 2 = 258, and a fifth
  // byte is ignored. The result is signed, hence -1 for four FF bytes.
  struct Case {
    std::string bytes;
    int32_t value;
  } cases[] = {{"", 0},
               {"\x01\x02", 258},
               {std::string("\x00\x00\x01", 3), 1},
               {"\x01\x02\x03\x04\x05", 0x02030405},
               {"\xFF\xFF\xFF\xFF", -1}};
  for (const Case& c : cases) {
    Value v = coretest::string_of(c.bytes);
    EXPECT_EQ(string_to_int(v->u.string), c.value);
  }
}

TEST(Values, ArrayAndKeyedAccess) {
  Value a = coretest::int_array({10, 20, 30});
  EXPECT_EQ(array_get(a, 1)->u.i, 20);
  EXPECT_EQ(array_get(a, 3).type(), PDF_NULL);
  EXPECT_EQ(array_get(a, -1).type(), PDF_NULL);
  array_put(a, 2, real_value(1.5));
  EXPECT_EQ(array_get(a, 2)->u.r, 1.5);
  EXPECT_EQ(code_of([&] { array_put(a, 3, null_value()); }), RANGECHECK);
  Value n = Value::adopt(int_value(1));
  EXPECT_EQ(code_of([&] { array_put(n, 0, null_value()); }), TYPECHECK);
  EXPECT_EQ(array_get(n, 0).type(), PDF_NULL);

  // Real keys round as in value_to_int: 0.6 selects index 1 and -0.5 index 0. A key out of range,
  // even 1e300, reads as null, while one of the wrong type raises TYPECHECK.
  struct Case {
    PDFVALUE key;
    int64_t expected; // -1: null
    int code;
  } cases[] = {{int_value(0), 10, 0},
               {real_value(0.6), 20, 0},
               {real_value(-0.5), 10, 0},
               {int_value(5), -1, 0},
               {real_value(1e300), -1, 0},
               {int2_value(1), -1, TYPECHECK},
               {bool_value(true), -1, TYPECHECK}};
  for (Case& c : cases) {
    Value got;
    PDFVALUE key = c.key;
    EXPECT_EQ(code_of([&] { got = value_get(a, key); }), c.code) << value_to_text(c.key);
    if (c.code == 0) {
      if (c.expected < 0)
        EXPECT_EQ(got.type(), PDF_NULL);
      else
        EXPECT_EQ(got->u.i, c.expected);
    }
  }
  Value d;
  Value key = coretest::name_of("Count");
  value_put(d, key, int_value(4)); // a null container becomes a dictionary
  ASSERT_EQ(d.type(), PDF_DICT);
  Value key2 = coretest::name_of("Count");
  EXPECT_EQ(value_get(d, key2.get())->u.i, 4);
  Value idx = Value::adopt(real_value(1.4));
  value_put(a, idx, int_value(99));
  EXPECT_EQ(array_get(a, 1)->u.i, 99);
  // The same key fails in two ways: 7 is past the end of the three-element array, and the
  // dictionary refuses an integer as key.
  Value far = Value::adopt(int_value(7));
  EXPECT_EQ(code_of([&] { value_put(a, far, int_value(1)); }), RANGECHECK);
  EXPECT_EQ(code_of([&] { value_put(d, far, int_value(1)); }), TYPECHECK);
  EXPECT_EQ(value_get(n, key).type(), PDF_NULL);
}

TEST(Values, ReferenceChainsAreCut) {
  FakeObjects objs;
  // Object i refers to object i + 1; object 5000 is the integer 42.
  for (int i = 1; i < 5000; ++i)
    objs.set(i, objs.ref(i + 1));
  // From object k, resolution follows 5000 - k + 1 references, the starting one included: 906
  // gives 4,095 and still reaches 42, 905 gives 4,096 and is refused.
  objs.set(5000, int_value(42));
  PDFVALUE ok = objs.ref(5000 - 4094); // 4,095 links
  EXPECT_EQ(resolve_ref(ok), PDF_INTEGER);
  EXPECT_EQ(ok.u.i, 42);
  PDFVALUE too_long = objs.ref(5000 - 4095); // 4,096 links
  EXPECT_EQ(code_of([&] { resolve_ref(too_long); }), SYNTAXERROR);
  PDFVALUE missing = objs.ref(7777);
  EXPECT_EQ(resolve_ref(missing), PDF_NULL); // cannot be loaded: null
  PDFVALUE on_copy = objs.ref(4999);
  EXPECT_EQ(resolved_type(on_copy), PDF_INTEGER);
  EXPECT_EQ(on_copy.type, PDF_REF);
  PDFVALUE without_loader = ref_value(1, 0, nullptr);
  EXPECT_EQ(resolve_ref(without_loader), PDF_NULL);
}

// Each pass puts the tree so far into slot 0 of a new array, so one handle ends up holding 200,001
// nested arrays. A release that called itself for each level would need as many stack frames.
TEST(Values, DeeplyNestedArraysAreFreedWithoutRecursion) {
  Value outer;
  new_array_value(outer, 1);
  for (int i = 0; i < 200000; ++i) {
    Value next;
    new_array_value(next, 1);
    move_value(next->u.array->elems[0], outer.get());
    outer = std::move(next);
  }
  outer = Value(); // must not overflow the stack
  SUCCEED();
}

// Dictionaries and arrays of several dying children each, nested deep, with strings, names
// and a body shared between levels: everything is freed once (the sanitizers see a leak or a
// double free), without recursion.
TEST(Values, DeepMixedTreesAreFreedOnce) {
  Value shared = coretest::string_of("shared");
  Value keep = coretest::int_array({7});
  Value outer;
  new_array_value(outer, 0);
  // Each level takes its own reference to the previous tree, so outer can be overwritten at the
  // end of the pass.
  for (int i = 0; i < 100000; ++i) {
    Value level;
    if (i % 2) {
      PDFDICT* d = new_dict_value(level, 4);
      d->put(intern_name("Inner"), outer);
      d->put(intern_name("Shared"), shared);
      d->put(intern_name("Name"), coretest::name_of("Value"));
      d->put(intern_name("Twin"), coretest::int_array({i}));
    } else {
      PDFARRAY* a = new_array_value(level, 4);
      copy_value(a->elems[0], coretest::string_of("s"));
      copy_value(a->elems[1], outer);
      copy_value(a->elems[2], keep);
      copy_value(a->elems[3], coretest::int_array({i}));
    }
    outer = std::move(level);
  }
  outer = Value();
  // 50,000 dictionaries held shared and 50,000 arrays held keep; a count of exactly 1 shows that
  // each of those references was given back once.
  EXPECT_EQ(shared->u.string->nrefs, 1);
  EXPECT_EQ(keep->u.array->nrefs, 1);
}

// A copy adds a reference, a move hands it on, and release and adopt pass it through a raw value
// without changing the count. At the end of the block only d owns one, so 2 falls to 1.
TEST(Values, HandleCountsReferences) {
  Value a = coretest::int_array({1});
  PDFARRAY* body = a->u.array;
  {
    Value b = a;
    EXPECT_EQ(body->nrefs, 2);
    Value c = std::move(b);
    EXPECT_EQ(body->nrefs, 2);
    EXPECT_EQ(b.type(), PDF_NULL);
    PDFVALUE raw = c.release();
    EXPECT_EQ(body->nrefs, 2);
    Value d = Value::adopt(raw);
  }
  EXPECT_EQ(body->nrefs, 1);
  assign_value(a, a); // self-assignment keeps the body
  EXPECT_EQ(body->nrefs, 1);
  // The new value lives in the body this assignment releases, so it must be read before the old
  // reference is dropped.
  assign_value(a, a->u.array->elems[0]); // a value held inside the old body
  EXPECT_EQ(a.type(), PDF_INTEGER);
}

} // namespace

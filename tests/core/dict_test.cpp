/*
 * Checks PDF dictionaries both through dict_put, dict_get and dict_remove and by looking into the
 * PDFDICT body behind them: its slots, its hash index and its reference count. Small dictionaries
 * have no index and larger ones do, so several tests repeat the same steps at a size of each kind.
 * Value handles share a body and count references to it, which the copy and aliasing tests follow
 * step by step. FakeObjects supplies the indirect objects for the last test, where a dictionary is
 * reached through a reference.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_test_util.h"

using namespace varnel;
using coretest::FakeObjects;

namespace {

// Fresh names, each kept alive by a held name value: a name that only a dictionary slot
// refers to dies when the slot lets go of it.
struct Keys {
  std::vector<Value> held;
  // The pointer is borrowed from held, so it must not outlive the Keys object.
  PDFNAME* operator[](size_t i) const { return held[i]->u.name; }
};

Keys fresh_keys(int n, const char* prefix) {
  Keys keys;
  for (int i = 0; i < n; ++i)
    keys.held.push_back(coretest::name_of((prefix + std::to_string(i)).c_str()));
  return keys;
}

// Returns -999 when the key is missing or its value is not an integer; no test stores that number.
int64_t get_int(const PDFVALUE& d, PDFNAME* key) {
  Value v = dict_get(d, key);
  return v.type() == PDF_INTEGER ? v->u.i : -999;
}

TEST(Dict, PutOnNullMakesThreeSlotsThenGrowsByEight) {
  Value d;
  auto keys = fresh_keys(12, "grow3-");
  dict_put(d, keys[0], int_value(0));
  ASSERT_EQ(d.type(), PDF_DICT);
  EXPECT_EQ(dict_slot_count(d), 3);
  dict_put(d, keys[1], int_value(1));
  dict_put(d, keys[2], int_value(2));
  EXPECT_EQ(dict_slot_count(d), 3);
  // The fourth key finds no empty slot, so the 3 slots become 3 + 8 = 11.
  dict_put(d, keys[3], int_value(3));
  EXPECT_EQ(dict_slot_count(d), 11);
  for (int i = 4; i < 12; ++i)
    dict_put(d, keys[i], int_value(i));
  EXPECT_EQ(dict_slot_count(d), 19); // the twelfth key needed a second growth
  EXPECT_NE(d->u.dict->hash, nullptr);
  EXPECT_EQ(value_length(d), 12);
  for (int i = 0; i < 12; ++i)
    EXPECT_EQ(get_int(d, keys[i]), i);
}

TEST(Dict, HashIndexFromSixteenSlots) {
  Value d;
  new_dict_value(d, 8);
  auto keys = fresh_keys(24, "grow8-");
  for (int i = 0; i < 8; ++i)
    dict_put(d, keys[i], int_value(i));
  EXPECT_EQ(dict_slot_count(d), 8);
  EXPECT_EQ(d->u.dict->hash, nullptr);
  dict_put(d, keys[8], int_value(8)); // ninth key
  EXPECT_EQ(dict_slot_count(d), 16);
  ASSERT_NE(d->u.dict->hash, nullptr);
  EXPECT_EQ(d->u.dict->hash_mask, 31); // highest power of two not above 48, minus 1
  for (int i = 9; i < 17; ++i)
    dict_put(d, keys[i], int_value(i)); // seventeenth key at 16
  EXPECT_EQ(dict_slot_count(d), 24);
  // By the same rule, three times 24 slots is 72, the highest power of two not above it is 64, and
  // the mask is 63.
  EXPECT_EQ(d->u.dict->hash_mask, 63);
  for (int i = 17; i < 24; ++i)
    dict_put(d, keys[i], int_value(i));
  EXPECT_EQ(dict_slot_count(d), 24);
  for (int i = 0; i < 24; ++i)
    EXPECT_EQ(get_int(d, keys[i]), i) << i;
  // Built-in keys whose ids collide in the index (id x 13 modulo the table) are told apart.
  dict_put(d, builtin_name(N_Type), int_value(100));
  EXPECT_EQ(get_int(d, builtin_name(N_Type)), 100);
  EXPECT_TRUE(dict_get(d, builtin_name(N_Subtype)).type() == PDF_NULL);
}

TEST(Dict, LaterValueWins) {
  // 4 slots are searched without an index, 20 with one; both must overwrite in place.
  for (int slots : {4, 20}) {
    Value d;
    new_dict_value(d, slots);
    PDFNAME* k = builtin_name(N_Length);
    dict_put(d, k, int_value(1));
    dict_put(d, k, int_value(2));
    EXPECT_EQ(get_int(d, k), 2);
    EXPECT_EQ(value_length(d), 1);
    EXPECT_EQ(dict_slot_count(d), slots);
  }
}

TEST(Dict, RepeatedKeyInTheSlotsResolvesToTheLaterSlot) {
  for (int slots : {4, 16}) {
    Value d;
    PDFDICT* body = new_dict_value(d, slots);
    PDFNAME* k = builtin_name(N_Filter);
    // The slots are written directly, since dict_put would replace the first value instead of
    // storing the key twice.
    body->slots[0].key = k;
    body->slots[0].value = int_value(1);
    body->slots[2].key = k;
    body->slots[2].value = int_value(2);
    // The index knows nothing of direct writes, so it must be rebuilt before the lookup.
    body->rehash();
    EXPECT_EQ(body->find(k), 2) << slots;
    EXPECT_EQ(get_int(d, k), 2);
    body->remove(k); // removes every slot with the key
    EXPECT_TRUE(dict_get(d, k).type() == PDF_NULL);
    EXPECT_EQ(value_length(d), 0);
  }
}

TEST(Dict, RemoveEmptiesTheSlotAndPutReusesIt) {
  // Every slot is filled in both rounds, so the slot emptied below is the only free one and a put
  // that failed to reuse it would have to grow.
  for (int n : {5, 18}) {
    Value d;
    new_dict_value(d, n);
    auto keys = fresh_keys(n, "remove-");
    for (int i = 0; i < n; ++i)
      dict_put(d, keys[i], int_value(i));
    PDFDICT* body = d->u.dict;
    dict_remove(d, keys[2]);
    EXPECT_EQ(body->hash, nullptr); // discarded; rebuilt on the next lookup
    EXPECT_EQ(dict_slot_count(d), n);
    EXPECT_EQ(value_length(d), n - 1);
    EXPECT_EQ(body->slots[2].key, nullptr);
    EXPECT_TRUE(dict_get(d, keys[2]).type() == PDF_NULL);
    for (int i = 0; i < n; ++i) {
      if (i != 2) {
        EXPECT_EQ(get_int(d, keys[i]), i);
      }
    }
    PDFNAME* other = builtin_name(N_Root);
    dict_put(d, other, int_value(77));
    EXPECT_EQ(body->slots[2].key, other);
    EXPECT_EQ(dict_slot_count(d), n);
    EXPECT_EQ(get_int(d, other), 77);
    dict_remove(d, builtin_name(N_Info)); // absent: nothing changes
    EXPECT_EQ(value_length(d), n);
  }
}

TEST(Dict, CopiesShareBodiesAndCountReferences) {
  Value arr = coretest::int_array({1, 2, 3});
  PDFARRAY* body = arr->u.array;
  Value d;
  dict_put(d, builtin_name(N_Kids), arr);
  // One reference from arr and one from the slot.
  EXPECT_EQ(body->nrefs, 2);
  Value d2;
  assign_value(d2, d);
  EXPECT_EQ(d2->u.dict, d->u.dict);
  EXPECT_EQ(d->u.dict->nrefs, 2);
  EXPECT_TRUE(values_equal(d, d2));
  // Dropping one handle must leave the shared body to the other.
  d = Value();
  EXPECT_EQ(d2->u.dict->nrefs, 1);
  d2 = Value(); // the dictionary dies and releases its value
  EXPECT_EQ(body->nrefs, 1);
}

TEST(Dict, StreamRecordIsSharedByCopies) {
  Value d;
  PDFDICT* body = new_dict_value(d, 2);
  // The stream record hangs on the body and not on the handle, so a copy made by assign_value is a
  // stream too.
  body->stream = new STREAMREC;
  body->stream->objnum = 12;
  EXPECT_TRUE(value_is_stream(d));
  Value copy;
  assign_value(copy, d);
  EXPECT_TRUE(value_is_stream(copy));
  EXPECT_EQ(copy->u.dict->stream, body->stream);
  Value plain;
  new_dict_value(plain, 2);
  EXPECT_FALSE(value_is_stream(plain));
}

TEST(Dict, ValueAliasingTheContainerStorageSurvivesGrowth) {
  Value d;
  new_dict_value(d, 1);
  dict_put(d, builtin_name(N_A), coretest::int_array({5}));
  // The stored value lives in the slot storage that the next put moves.
  dict_put(d, builtin_name(N_B), d->u.dict->slots[0].value);
  EXPECT_EQ(dict_slot_count(d), 9);
  Value b = dict_get(d, builtin_name(N_B));
  ASSERT_EQ(b.type(), PDF_ARRAY);
  EXPECT_EQ(b->u.array->nrefs, 3); // two slots and b
}

TEST(Dict, WrongContainersAndReferences) {
  FakeObjects objs;
  Value target;
  new_dict_value(target, 2);
  objs.set(5, target);
  // References 5 and 6 are resolved when they are used: object 6 is set only after its reference
  // is made.
  Value ref = Value::adopt(objs.ref(5));
  dict_put(ref, builtin_name(N_Type), int_value(9)); // through the reference
  EXPECT_EQ(ref.type(), PDF_REF);
  EXPECT_EQ(get_int(target, builtin_name(N_Type)), 9);
  EXPECT_EQ(get_int(ref, builtin_name(N_Type)), 9);
  EXPECT_EQ(get_dict(ref), target->u.dict);
  EXPECT_FALSE(is_name(dict_get(ref, N_Type), N_Type)); // an integer, not a name
  dict_put(ref, N_Type, coretest::name_of("XObject"));
  EXPECT_TRUE(is_name(dict_get(ref, N_Type), N_XObject));
  dict_remove(ref, N_Type);
  EXPECT_EQ(value_length(target), 0);

  Value number = Value::adopt(int_value(3));
  EXPECT_THROW(dict_put(number, builtin_name(N_Type), int_value(1)), VarnelError);
  Value to_number = Value::adopt(objs.ref(6));
  objs.set(6, int_value(1));
  // A try block is used instead of EXPECT_THROW because the code is checked too. FAIL returns from
  // the test, so the handler cannot hide a missing exception.
  try {
    dict_put(to_number, builtin_name(N_Type), int_value(1));
    FAIL();
  } catch (const VarnelError& e) {
    EXPECT_EQ(e.code, TYPECHECK);
  }
  try {
    get_dict(Value::adopt(objs.ref(99))); // cannot be loaded
    FAIL();
  } catch (const VarnelError& e) {
    EXPECT_EQ(e.code, TYPECHECK);
  }
  // Reading from something that is not a dictionary gives null and removing does nothing; only
  // putting and get_dict raise an error.
  EXPECT_TRUE(dict_get(number, builtin_name(N_Type)).type() == PDF_NULL);
  dict_remove(number, builtin_name(N_Type)); // left alone
}

} // namespace

#include <gtest/gtest.h>

#include "core/codemap.h"

using namespace varnel;

namespace {

TEST(CodeMap, SparsePages) {
  EXPECT_EQ(codemap_get(nullptr, 0x1234), 0x1234); // no map: identity
  CODEMAP empty;
  EXPECT_EQ(codemap_get(&empty, 77), 77); // no storage: identity

  CODEMAP map;
  codemap_reset(map, -123456789);
  EXPECT_EQ(codemap_get(&map, 0x1234), -123456789);
  EXPECT_EQ(codemap_get(&map, 65), -123456789);
  codemap_set(map, 0x1234, 7);
  EXPECT_EQ(codemap_get(&map, 0x1234), 7);
  EXPECT_EQ(codemap_get(&map, 0x12FF), -123456789);
  EXPECT_EQ(codemap_get(&map, 0x1334), -123456789);
  codemap_set(map, 65, 3);
  EXPECT_EQ(codemap_get(&map, 65), 3);
  uint32_t cap = map.slots.cap;
  codemap_set(map, 0x12AA, 8); // same page: no new storage
  EXPECT_EQ(map.slots.cap, cap);
  EXPECT_EQ(codemap_get(&map, 0x12AA), 8);

  // Codes outside 0..0xFFFF, negative ones included, read the default and store nothing.
  for (int32_t code : {-1, -256, -0x7FFFFFFF - 1, 0x10000, 0x7FFFFFFF}) {
    codemap_set(map, code, 55);
    EXPECT_EQ(codemap_get(&map, code), -123456789) << code;
  }
  EXPECT_EQ(codemap_get(&map, 0), -123456789);
  EXPECT_EQ(codemap_get(&map, 255), -123456789);
  EXPECT_EQ(codemap_get(&map, 0x1234), 7);
  codemap_free(map);
  EXPECT_EQ(codemap_get(&map, 9), 9);
}

TEST(CodeMap, SetWithoutResetStartsAFreshMap) {
  CODEMAP map;
  codemap_set(map, 0x0141, 5);
  EXPECT_EQ(codemap_get(&map, 0x0141), 5);
  EXPECT_EQ(codemap_get(&map, 0x41), 0); // untouched low codes read the default (0)
  codemap_free(map);
}

} // namespace

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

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

namespace {

bool is_small(int32_t v) { return v >= 0 && v < 3; }

// The page-wise count agrees with counting code by code: identity maps, default-only pages,
// made pages, and ranges that start and end inside a page.
TEST(CodeMap, CountIfMatchesCodeByCode) {
  auto slow = [](const CODEMAP* m, int32_t first, int32_t last) {
    int32_t n = 0;
    for (int32_t c = std::max(first, 0); c <= std::min(last, 0xFFFF); ++c)
      n += is_small(codemap_get(m, c)) ? 1 : 0;
    return n;
  };
  CODEMAP identity;
  CODEMAP counted_default, other_default;
  codemap_reset(counted_default, 1);
  codemap_reset(other_default, 9);
  for (CODEMAP* m : {&counted_default, &other_default}) {
    for (int32_t code : {0, 2, 255, 256, 0x1200, 0x12FF, 0xFFFE, 0xFFFF})
      codemap_set(*m, code, code % 5);
    codemap_set(*m, 0x4000, 9);
  }
  const struct {
    int32_t first, last;
  } ranges[] = {{0, 0xFFFE},      {0, 0xFFFF}, {-5, 0x10005},
                {0x11F0, 0x1310}, {3, 3},      {0x4000, 0x40FF}};
  const CODEMAP* maps[] = {nullptr, &identity, &counted_default, &other_default};
  for (const CODEMAP* m : maps)
    for (const auto& r : ranges)
      EXPECT_EQ(codemap_count_if(m, r.first, r.last, is_small), slow(m, r.first, r.last))
          << r.first << ".." << r.last;
  codemap_free(counted_default);
  codemap_free(other_default);
}

} // namespace

namespace {

// A trimmed map keeps only the pages handed out, reads every code as before (the page-wise
// count included), and grows again when a new page is stored; an empty or never reset map is
// left alone.
TEST(CodeMap, TrimKeepsTheReadsAndGrowsAgain) {
  CODEMAP map;
  codemap_reset(map, -1);
  for (int32_t page = 1; page <= 5; ++page)
    codemap_set(map, page << 8 | page, page * 10);
  codemap_set(map, 7, 70);
  std::vector<int32_t> before(0x10000);
  for (int32_t c = 0; c <= 0xFFFF; ++c)
    before[size_t(c)] = codemap_get(&map, c);
  const int32_t count = codemap_count_if(&map, 0, 0xFFFF, [](int32_t v) { return v > 0; });
  ASSERT_GT(map.slots.cap, uint32_t(map.next_page)) << "the growth left spare storage";
  codemap_trim(map);
  EXPECT_EQ(map.slots.cap, uint32_t(map.next_page));
  for (int32_t c = 0; c <= 0xFFFF; ++c)
    ASSERT_EQ(codemap_get(&map, c), before[size_t(c)]) << c;
  EXPECT_EQ(codemap_count_if(&map, 0, 0xFFFF, [](int32_t v) { return v > 0; }), count);
  codemap_set(map, 0xAB01, 99);
  EXPECT_EQ(codemap_get(&map, 0xAB01), 99);
  EXPECT_EQ(codemap_get(&map, 0x0505), 50);
  codemap_free(map);

  CODEMAP empty;
  codemap_trim(empty);
  EXPECT_EQ(empty.slots.ptr, nullptr);
  EXPECT_EQ(codemap_get(&empty, 42), 42);
}

} // namespace

/*
 * Checks that interning equal strings gives one shared pointer and that the pointer stays the same
 * when the hash table grows. The single test fills a pool to its limit, passes it and then clears
 * it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/string_pool.h"

using namespace varnel;

namespace {

TEST(StringPool, InternsAndGrows) {
  STRINGPOOL pool;
  EXPECT_EQ(pool_intern(pool, nullptr), nullptr);
  EXPECT_EQ(pool.buckets, nullptr);
  int added = -1;
  const char* a = pool_intern(pool, "alpha", &added);
  EXPECT_EQ(added, 1);
  EXPECT_EQ(pool.mask, 1023);
  EXPECT_EQ(pool_intern(pool, "alpha", &added), a);
  EXPECT_EQ(added, 0);
  std::vector<const char*> kept = {a};
  for (int i = 1; i < 1023; ++i) {
    std::string s = "entry-" + std::to_string(i);
    kept.push_back(pool_intern(pool, s.c_str(), &added));
    ASSERT_EQ(added, 1);
  }
  // "alpha" and 1022 numbered entries fill the table to 1023 of 1024 buckets. The next new string
  // makes it four times as large, 4096 buckets with mask 4095.
  EXPECT_EQ(pool.count, 1023);
  EXPECT_EQ(pool.mask, 1023);
  pool_intern(pool, "one-more", &added);
  EXPECT_EQ(pool.mask, 4095);
  EXPECT_EQ(pool.count, 1024);
  EXPECT_EQ(pool_intern(pool, "alpha"), a); // pointers survive the growth
  for (int i = 1; i < 1023; ++i) {
    std::string s = "entry-" + std::to_string(i);
    ASSERT_EQ(pool_intern(pool, s.c_str(), &added), kept[i]);
    ASSERT_EQ(added, 0);
  }
  pool_clear(pool);
  EXPECT_EQ(pool.mask, 0);
  EXPECT_EQ(pool.count, 0);
  EXPECT_EQ(pool.buckets, nullptr);
  pool_destroy(pool);
}

} // namespace

// UTF-16 paths of the W exports: the encoding, the joining of surrogate pairs and the budget
// of 780 bytes including the NUL.
#include <gtest/gtest.h>

#include <string>

#include "api/paths.h"
#include "core/file_io.h"
#include "support/support.h"

using namespace varnel;

namespace {

std::u16string repeat(const std::u16string& unit, size_t n) {
  std::u16string s;
  for (size_t i = 0; i < n; ++i)
    s += unit;
  return s;
}

TEST(Utf16Path, Encoding) {
  struct {
    std::u16string in;
    std::string out;
  } cases[] = {
      {u"", ""},
      {u"a/b.pdf", "a/b.pdf"},
      {u"caf\u00e9", "caf\xc3\xa9"},
      {u"\u07ff\u0800\u20ac\uffff", "\xdf\xbf\xe0\xa0\x80\xe2\x82\xac\xef\xbf\xbf"},
      {u"\U0001F600", "\xf0\x9f\x98\x80"}, // a pair becomes one four-byte sequence
      {u"x\U0010FFFFy", "x\xf4\x8f\xbf\xbfy"},
      {std::u16string(1, char16_t(0xD800)) + u"a", "\xed\xa0\x80"
                                                   "a"},     // lone high surrogate
      {std::u16string(1, char16_t(0xDC00)), "\xed\xb0\x80"}, // lone low surrogate
      {std::u16string{char16_t(0xDC00), char16_t(0xD800)}, "\xed\xb0\x80\xed\xa0\x80"},
  };
  for (const auto& c : cases) {
    char buf[kPathBufferBytes];
    ASSERT_EQ(utf16_to_utf8_path(buf, c.in.c_str()), 1);
    EXPECT_EQ(vtest::to_hex(buf), vtest::to_hex(c.out));
  }
}

TEST(Utf16Path, Budget) {
  const std::u16string pair = u"\U0001F600";
  struct {
    std::u16string in;
    int result;
  } cases[] = {
      {repeat(u"a", 779), 1},
      {repeat(u"a", 780), 0},
      {repeat(u"\u0800", 259) + u"aa", 1}, // 777 + 2 bytes
      {repeat(u"\u0800", 260), 0},         // 780 bytes
      {repeat(u"\u0800", 390), 0},         // 1,170 bytes
      {repeat(u"\u00e9", 389) + u"a", 1},  // 779 bytes
      {repeat(u"\u00e9", 390), 0},
      {repeat(pair, 194) + u"aaa", 1}, // 776 + 3 bytes
      {repeat(pair, 194) + u"aaaa", 0},
      {u"aaaa" + repeat(pair, 194), 0}, // the last pair does not fit
      {u"aaa" + repeat(pair, 194), 1},
  };
  for (const auto& c : cases) {
    char buf[kPathBufferBytes];
    EXPECT_EQ(utf16_to_utf8_path(buf, c.in.c_str()), c.result) << c.in.size();
    if (c.result == 1) {
      EXPECT_LE(std::string(buf).size(), kPathBudgetBytes - 1);
    } else {
      EXPECT_STREQ(buf, ""); // nothing half-converted is left behind
    }
  }
  char buf[kPathBufferBytes];
  EXPECT_EQ(utf16_to_utf8_path(buf, nullptr), 0);
}

TEST(Utf16Path, ConvertedPathsAreAcceptedByTheFileLayer) {
  char buf[kPathBufferBytes];
  ASSERT_EQ(utf16_to_utf8_path(buf, u"dir/\u00e9\u20ac\U0001F600.pdf"), 1);
  EXPECT_TRUE(utf8_path_acceptable(buf));
}

} // namespace

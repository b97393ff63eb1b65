/*
 * Pins down the diagnostic text of each kind of value, including reference counts, string escaping
 * and truncation. value_to_text returns a pointer into one of eight buffers used in turn, so a
 * result stays intact through seven further calls. The turn carries over between calls, which is
 * why the rotation test compares pointers with its own first result.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core_test_util.h"

using namespace varnel;

namespace {

// The number in parentheses is the reference count in hexadecimal: the name shows 2 because shared
// holds it too. For a dictionary the 5 is its slot count, not its entries.
TEST(ValueText, Renderings) {
  Value arr = coretest::int_array({1, 2});
  Value dict;
  new_dict_value(dict, 5);
  Value kw;
  set_keyword_value(kw, builtin_name(N_obj));
  Value name = coretest::name_of("Text-Name");
  Value shared = name; // count 2
  PDFVALUE bogus;
  bogus.type = 13;
  bogus.u.words[0] = 0xAB;
  bogus.u.words[1] = 0xCD;
  struct Case {
    PDFVALUE v;
    const char* text;
  } cases[] = {
      {null_value(), "null"},
      {bool_value(true), "true"},
      {bool_value(false), "false"},
      {int_value(-9000000000LL), "-9000000000"},
      {real_value(1.5), "1.5"},
      {real_value(1e20), "1e+20"},
      {ref_value(12, 3, nullptr), "-ref:12:3-"},
      {mark_value(true), "["},
      {mark_value(false), "<<"},
      {missing_value(), "-missing-"},
      {kw, "obj(40000000)"},
      {name, "/Text-Name(2)"},
      {arr, "-array:2(1)-"},
      {dict, "-dict:5-(1)"},
      {bogus, "-bogus:D:AB:CD-"},
  };
  for (const Case& c : cases)
    EXPECT_STREQ(value_to_text(c.v), c.text);
  // The literal is split because an unbroken one would contain the trigraph for a tilde.
  EXPECT_STREQ(value_to_text(nullptr), "-??"
                                       "?-");
}

TEST(ValueText, Strings) {
  std::string hex64; // 64 bytes 'A' in hexadecimal
  for (int i = 0; i < 64; ++i)
    hex64 += "41";
  struct Case {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"", "()(1)"},
      {"a(b)c\\", "(a\\(b\\)c\\\\)(1)"},
      {std::string(100, 'x'), "(" + std::string(64, 'x') + ")(1)"},
      {"A\nB", "<410A42>(1)"},
      // One unprintable byte beyond the 64 shown still switches to hexadecimal.
      {std::string(70, 'A') + "\x7F", "<" + hex64 + ">(1)"},
  };
  for (const Case& c : cases) {
    Value s = coretest::string_of(c.bytes);
    EXPECT_EQ(value_to_text(s), c.text);
  }
}

TEST(ValueText, BadCountsAreMarked) {
  Value arr = coretest::int_array({});
  arr->u.array->nrefs = 0x01000001;
  EXPECT_STREQ(value_to_text(arr), "-array:0(1000001)- !!! BAD nrefs !!!");
  // Restores the true count, so that releasing arr brings it to zero and frees the body.
  arr->u.array->nrefs = 1;
}

TEST(ValueText, EightRotatingBuffers) {
  const char* first = value_to_text(int_value(0));
  const char* seen[8] = {first};
  for (int i = 1; i < 8; ++i) {
    seen[i] = value_to_text(int_value(i));
    EXPECT_NE(seen[i], first);
  }
  EXPECT_STREQ(first, "0"); // still intact after seven more
  EXPECT_STREQ(seen[7], "7");
  const char* ninth = value_to_text(int_value(8));
  EXPECT_EQ(ninth, first);
  EXPECT_STREQ(first, "8");
  // Static texts still advance the counter by one.
  value_to_text(null_value());
  // The ninth text reused the buffer of seen[0] and the null text took the turn of seen[1], so
  // this one lands in seen[2].
  EXPECT_EQ(value_to_text(int_value(1)), seen[2]);
}

// The name is cut, not the count: 512 characters are the slash, 508 letters and "(1)".
TEST(ValueText, LongNamesStayInsideTheBuffer) {
  std::string long_text(2000, 'n');
  Value name = coretest::name_of(long_text.c_str());
  std::string text = value_to_text(name);
  EXPECT_EQ(text.size(), 512u);
  EXPECT_EQ(text.substr(text.size() - 3), "(1)");
  EXPECT_EQ(text[0], '/');
}

} // namespace

// The language-tag test: the form of a tag, UTF-16 texts, and the subtag table against the
// ISO 639 lists of the iso-codes package it is made from.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "core/document.h"
#include "core/values.h"
#include "support/support.h"
#include "support/value_builders.h"
#include "tagged/language_tags.h"

using namespace varnel;

namespace {

using DocPtr = std::unique_ptr<PDFDOC, DocumentDeleter>;

bool valid_bytes(const std::string& bytes) {
  Value s;
  new_string_value(s, bytes.data(), int32_t(bytes.size()));
  return is_valid_lang(s);
}

TEST(LanguageTags, FormOfTheTag) {
  const struct {
    const char* text;
    bool valid;
  } cases[] = {
      {"en-US", true},      {"EN", true},       {"gsw-CH", true},        {"de-1996", true},
      {"zh-Hant-TW", true}, {"qua", true},      {"en-a-bcdefgh", true},  {"x-klingon", false},
      {"i-navajo", false},  {"english", false}, {"en--US", false},       {"", false},
      {"en-", false},       {"-en", false},     {"en-abcdefghi", false}, {"eng", false},
      {"qaa", false},       {"qtz", false},     {"portugue", false},     {"p", false},
      {"e1", false},        {"en US", false},   {"en_US", false},        {"zz", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(valid_bytes(c.text), c.valid) << c.text;

  // UTF-16BE: an even length with zero high bytes; FE FF alone is empty.
  EXPECT_TRUE(valid_bytes(std::string("\xFE\xFF\0e\0n", 6)));
  EXPECT_TRUE(valid_bytes(std::string("\xFE\xFF\0e\0n\0-\0U\0S", 12)));
  EXPECT_FALSE(valid_bytes(std::string("\xFE\xFF\0e\0", 5)));
  EXPECT_FALSE(valid_bytes(std::string("\xFE\xFF\x01"
                                       "e\0n",
                                       6)));
  EXPECT_FALSE(valid_bytes("\xFE\xFF"));

  // Only a string is a tag; an indirect string is one.
  DocPtr doc(document_create());
  EXPECT_FALSE(is_valid_lang(vtest::parse_value(*doc, "/en")));
  EXPECT_FALSE(is_valid_lang(vtest::parse_value(*doc, "12")));
  EXPECT_FALSE(is_valid_lang(Value()));
}

// Every two-letter code and every three-letter code without one is known; a three-letter code
// that has a two-letter equivalent is not (the table's source, read independently here).
TEST(LanguageTags, SubtagTableHoldsTheIsoLists) {
  if (!vtest::require_tool("python3")) return;
  const auto r = vtest::run_command(
      "python3 -c \"import json\n"
      "for e in json.load(open('/usr/share/iso-codes/json/iso_639-3.json'))['639-3']:\n"
      "  print(e['alpha_2'], e['alpha_3']) if 'alpha_2' in e else print('-', e['alpha_3'])\n"
      "for e in json.load(open('/usr/share/iso-codes/json/iso_639-5.json'))['639-5']:\n"
      "  print('-', e['alpha_3'])\"");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  std::istringstream in(r.out);
  std::string two, three;
  int known = 0, codes = 0;
  while (in >> two >> three) {
    ++codes;
    const bool private_use = three >= "qaa" && three <= "qtz";
    if (two != "-") {
      EXPECT_TRUE(valid_bytes(two)) << two;
      EXPECT_FALSE(valid_bytes(three)) << three;
    } else {
      EXPECT_EQ(valid_bytes(three), !private_use) << three;
    }
    known += valid_bytes(two != "-" ? two : three) ? 1 : 0;
  }
  EXPECT_GT(codes, 7000);
  EXPECT_GT(known, 7900);
}

} // namespace

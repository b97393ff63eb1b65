#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/filter.h"
#include "core/lexer.h"
#include "core/opstack.h"
#include "core/parser.h"
#include "core/utf8.h"
#include "lexer_harness.h"
#include "support/support.h"

using namespace varnel;
using coretest::LexerHarness;

namespace {

using Tokens = std::vector<std::string>;

struct TokenCase {
  const char* name;
  std::string input;
  Tokens expected;
};

const TokenCase kTokenCases[] = {
    // Numbers.
    {"lone minus is zero", "-", {"int:0"}},
    {"lone plus is zero", "+", {"int:0"}},
    {"lone point is real zero", ".", {"real:0"}},
    {"minus point five", "-.5", {"real:-0.5"}},
    {"plus then minus is not negated", "+-7", {"int:7"}},
    {"trailing letters ignored", "12abc", {"int:12"}},
    {"two points make a keyword", "1.2.3", {"kw:1.2.3"}},
    {"two minus signs make a keyword", "--5", {"kw:--5"}},
    {"sign and letters make a keyword", "-abc", {"kw:-abc"}},
    {"18 digits exact", "123456789012345678", {"int:123456789012345678"}},
    {"19 digits exact", "-1234567890123456789", {"int:-1234567890123456789"}},
    {"beyond 64 bits saturates", "123456789012345678901234567890", {"int:9223372036854775807"}},
    {"negative beyond 64 bits saturates", "-99999999999999999999", {"int:-9223372036854775807"}},
    {"leading zeros", "000000000000000000000042", {"int:42"}},
    {"real digits", "612.25 -3.5", {"real:612.25", "real:-3.5"}},
    // Keywords, booleans, null, glued tokens.
    {"booleans and null", "true false null", {"true", "false", "null"}},
    {"endobj glued to a number", "endobj12", {"kw:endobj12"}},
    {"number glued to endobj", "12endobj", {"int:12"}},
    {"keyword ended by a delimiter", "R/A", {"kw:R", "/A"}},
    {"comment between tokens", "1%comment\r\n2 %x", {"int:1", "int:2"}},
    // Names.
    {"name escape", "/A#42", {"/AB"}},
    {"name escape with one digit", "/A#4x", {"/A@x"}},
    {"name hash without digit", "/A#xy", {"/A#23xy"}},
    {"empty name", "/ /B", {"/", "/B"}},
    {"names end at delimiters", "/A/B(c)", {"/A", "/B", "(c)"}},
    // Literal strings.
    {"nested parentheses", "(a(b)c)", {"(a(b)c)"}},
    {"escaped parenthesis", "(a\\)b\\(c)", {"(a)b(c)"}},
    {"octal escapes", "(\\101\\0053\\7)", {"(A\\x053\\x07)"}},
    {"octal truncated to a byte", "(\\777)", {"(\\xFF)"}},
    {"named escapes", "(\\n\\r\\t\\b\\f\\\\\\q)", {"(\\x0A\\x0D\\x09\\x08\\x0C\\x5Cq)"}},
    {"backslash CR LF joins lines", "(ab\\\r\ncd)", {"(abcd)"}},
    {"backslash LF joins lines", "(ab\\\ncd)", {"(abcd)"}},
    {"bare CR LF and CR become LF", "(a\r\nb\rc)", {"(a\\x0Ab\\x0Ac)"}},
    // Hexadecimal strings.
    {"hex digits", "<4a4B>", {"(JK)"}},
    {"hex white space and odd digit", "<41 4>", {"(A@)"}},
    {"empty hex string", "<>", {"()"}},
    // Arrays and dictionaries.
    {"nested arrays", "[1 [2.5 /X] (s)]", {"[int:1 [real:2.5 /X] (s)]"}},
    {"repeated key keeps the last", "<< /A 1 /A 2 >>", {"<</A int:2 >>"}},
    {"null value leaves the key out", "<</A null/B 1>>", {"<</B int:1 >>"}},
    {"open array at end of data", "[1 2", {"mark:[", "int:1", "int:2"}},
    {"closing bracket on empty stack", "]", {}},
    {"array closes a dictionary mark", "<< 1 2 ]", {"[int:1 int:2]"}},
};

void PrintTo(const TokenCase& c, std::ostream* os) { *os << c.name; }

class TokenTable : public ::testing::TestWithParam<TokenCase> {};

TEST_P(TokenTable, Scans) {
  LexerHarness h;
  EXPECT_EQ(h.scan(GetParam().input), GetParam().expected);
  EXPECT_TRUE(h.messages.empty());
}

INSTANTIATE_TEST_SUITE_P(Lexer, TokenTable, ::testing::ValuesIn(kTokenCases), [](const auto& info) {
  std::string n;
  for (char c : std::string(info.param.name))
    n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return n;
});

TEST(Lexer, RealsAreTheNearestDoubleToTheirDigits) {
  PDFVALUE v;
  ASSERT_TRUE(scan_number_text("0.3", v));
  EXPECT_EQ(v.u.r, 0.3);
  ASSERT_TRUE(scan_number_text("12.125", v));
  EXPECT_EQ(v.u.r, 12.125);
  ASSERT_TRUE(scan_number_text(".00048828125", v));
  EXPECT_EQ(v.u.r, 1.0 / 2048);
  ASSERT_TRUE(scan_number_text("-0.1", v));
  EXPECT_EQ(v.u.r, -0.1);
  // More digits than a 64-bit integer holds.
  ASSERT_TRUE(scan_number_text("12345678901234567890.5", v));
  EXPECT_EQ(v.u.r, 12345678901234567890.5);
}

struct ErrorCase {
  const char* input;
  int code;
};

TEST(Lexer, MalformedInputRaisesTheNamedCodes) {
  const ErrorCase cases[] = {
      {")", SYNTAXERROR},       {"{", SYNTAXERROR},       {"}", SYNTAXERROR},
      {"> ", SYNTAXERROR},      {">", SYNTAXERROR},       {"1 >>", SYNTAXERROR},
      {"(abc", SYNTAXERROR},    {"(ab\\", SYNTAXERROR},   {"<41", SYNTAXERROR},
      {"<< /A >>", RANGECHECK}, {"<< 1 2 >>", TYPECHECK}, {"<< (k) 2 >>", TYPECHECK},
  };
  for (const ErrorCase& c : cases) {
    LexerHarness h;
    int32_t depth = opp;
    h.feed(c.input);
    int code = 0;
    try {
      while (next_token(h.doc())) {
      }
    } catch (const VarnelError& e) {
      code = e.code;
    }
    EXPECT_EQ(code, c.code) << c.input;
    opstack_pop_to(depth);
  }
}

TEST(Lexer, FoldingStopsAtTheMarkFloor) {
  LexerHarness h;
  // A caller's open dictionary and array lie below the floor of this parse.
  int32_t depth = opp;
  opstack_push(mark_value(false));
  opstack_push(int_value(7));
  opstack_push(mark_value(true));
  int32_t floor = opp;
  {
    MarkFloorGuard guard(floor);
    h.feed("/K 1 >>");
    EXPECT_THROW(
        {
          while (next_token(h.doc())) {
          }
        },
        VarnelError);
    opstack_pop_to(floor);
    h.feed("]");
    EXPECT_EQ(next_token(h.doc()), 0);
    h.feed("[1] 2 ]");
    EXPECT_EQ(next_token(h.doc()), 1); // [
    EXPECT_EQ(next_token(h.doc()), 1); // 1
    EXPECT_EQ(next_token(h.doc()), 1); // ] folds the inner array
    EXPECT_EQ(next_token(h.doc()), 1); // 2
    EXPECT_EQ(next_token(h.doc()), 1); // no mark of ours: nothing is folded
    EXPECT_EQ(coretest::take_operands(floor), (Tokens{"[int:1]", "int:2"}));
  }
  EXPECT_EQ(coretest::take_operands(depth), (Tokens{"mark:<<", "int:7", "mark:["}));
}

TEST(Lexer, WhitespaceWordAndDelimiter) {
  LexerHarness h;
  PDFDOC& d = h.doc();
  h.feed(" \r\n\t%c\r\nX");
  skip_whitespace(d);
  // Space, CR LF, tab and the comment with its line end: four units, the last one '%'.
  EXPECT_EQ(d.whitespace_word, (3 << 8) | '%');
  EXPECT_EQ(d.lexer_input->getc(), 'X');
  skip_whitespace(d);
  EXPECT_EQ(d.whitespace_word, -1);

  struct {
    const char* input;
    int32_t delimiter;
    int next;
  } cases[] = {
      {"abc\r\nZ", 10, 'Z'}, {"abc\rZ", 13, 'Z'}, {"abc/Z", '/', '/'},
      {"abc", -1, -1},       {"abc\tZ", 9, 'Z'},  {"12(", '(', '('},
  };
  for (const auto& c : cases) {
    h.feed(c.input);
    int32_t depth = opp;
    ASSERT_EQ(next_token(d), 1);
    EXPECT_EQ(d.token_delimiter, c.delimiter) << c.input;
    EXPECT_EQ(d.lexer_input->getc(), c.next) << c.input;
    opstack_pop_to(depth);
  }
}

// ---- Check messages ----------------------------------------------------------------------------

constexpr uint32_t kNone = 0xD6;
constexpr uint32_t kPdfA1b = 0x08;
constexpr uint32_t kPdfA2b = 0x0D;
constexpr uint32_t kPdfA4 = 0x88;
constexpr uint32_t kPdf20 = 0x0F;
const uint32_t kModes[] = {kNone, kPdfA1b, kPdfA2b, kPdfA4, kPdf20};

std::string repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i)
    r += s;
  return r;
}

// A dictionary of n distinct keys.
std::string dict_of_pairs(int n) {
  std::string s = "<<";
  for (int i = 0; i < n; ++i)
    s += "/K" + std::to_string(i) + " 0 ";
  return s + ">>";
}

struct MessageCase {
  const char* what;
  std::string input;
  int32_t code;
  uint32_t flags;
  std::vector<uint32_t> modes; // the modes under which the message fires
};

std::vector<MessageCase> message_cases() {
  return {
      {"integer beyond 32 bits", "3000000000", 163, 4, {kPdfA1b, kPdfA2b}},
      {"negative integer beyond 32 bits", "-2147483649", 163, 4, {kPdfA1b, kPdfA2b}},
      {"odd hex digits", "<414>", 147, 1, {kPdfA1b, kPdfA2b, kPdfA4}},
      {"bad hex bytes", "<41zz>", 147, 1, {kPdfA1b, kPdfA2b, kPdfA4}},
      {"name of 128 bytes", "/" + std::string(128, 'n'), 164, 4, {kPdfA1b, kPdfA2b}},
      {"keyword of 128 bytes", std::string(128, 'k'), 164, 4, {kPdfA1b, kPdfA2b}},
      {"name failing UTF-8",
       "/a\xC3"
       "A",
       236,
       4,
       {kPdfA2b, kPdfA4}},
      {"real above 32767", "32767.5", 245, 4, {kPdfA1b}},
      {"real above 3.403e38",
       "4" + std::string(39, '0') + ".0",
       245,
       4,
       {kPdfA1b, kPdfA2b, kPdfA4}},
      {"string above 32767 bytes", "(" + std::string(32768, 's') + ")", 244, 4, {kPdfA2b, kPdfA4}},
      {"string above 65535 bytes",
       "<" + repeat("61", 65536) + ">",
       244,
       4,
       {kPdfA1b, kPdfA2b, kPdfA4}},
      {"array of 8192 elements", "[" + repeat("0 ", 8192) + "]", 161, 4, {kPdfA1b}},
      {"dictionary of 4096 pairs", dict_of_pairs(4096), 162, 4, {kPdfA1b}},
  };
}

TEST(LexerMessages, FireOnlyUnderTheirTargets) {
  for (const MessageCase& c : message_cases()) {
    for (uint32_t mode : kModes) {
      LexerHarness h(mode);
      h.scan(c.input);
      bool expected = false;
      for (uint32_t m : c.modes)
        expected |= m == mode;
      std::vector<int32_t> want;
      if (expected) want.push_back(c.code);
      EXPECT_EQ(h.codes(), want) << c.what << " under mode 0x" << std::hex << mode;
      for (const auto& m : h.messages)
        EXPECT_EQ(m.flags, c.flags) << c.what;
    }
  }
}

TEST(LexerMessages, LimitsThemselvesDoNotFire) {
  const std::string at_limits[] = {
      "2147483647 -2147483648",
      "/" + std::string(127, 'n'),
      "32767.0",
      "(" + std::string(32767, 's') + ")",
      "[" + repeat("0 ", 8191) + "]",
      dict_of_pairs(4095),
      "<41 42\n43>",
  };
  for (uint32_t mode : kModes) {
    for (const std::string& input : at_limits) {
      LexerHarness h(mode);
      h.scan(input);
      EXPECT_TRUE(h.messages.empty()) << input.substr(0, 20) << " under 0x" << std::hex << mode;
    }
  }
}

TEST(LexerMessages, CountedEveryTimeDeliveredOnce) {
  LexerHarness h(kPdfA1b);
  h.scan("<414> <4> 3000000000 4000000000");
  EXPECT_EQ(h.codes(), (std::vector<int32_t>{147, 163}));
  EXPECT_EQ(h.doc().fixable, 2);
  EXPECT_EQ(h.doc().errors, 2);
  // A different location makes a new finding.
  h.doc().loc.object = 12;
  h.scan("<4>");
  ASSERT_EQ(h.messages.size(), 3u);
  EXPECT_EQ(h.messages[2].object, 12);
}

TEST(LexerMessages, ThrottleDropsFloods) {
  LexerHarness h(kPdfA1b);
  h.doc().delivered = 200001;
  h.scan("<4> 3000000000");
  EXPECT_TRUE(h.messages.empty());
  EXPECT_EQ(h.doc().fixable + h.doc().errors, 2); // still counted

  // Between 100,000 and 200,000 deliveries, a finding on another content element of the same
  // kind is a repeat.
  LexerHarness k(kPdfA1b);
  k.doc().delivered = 100001;
  k.doc().loc.page = 0;
  k.doc().loc.element_kind = 1;
  k.doc().loc.element = 4;
  k.scan("<4>");
  k.doc().loc.element = 5;
  k.scan("<4>");
  EXPECT_EQ(k.codes(), (std::vector<int32_t>{147}));
}

} // namespace

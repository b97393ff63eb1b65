/*
 * Checks what the lexer makes of given bytes: the operands it builds, the errors it raises, the
 * check messages it reports under different target modes, and the input state it leaves behind.
 * Table cases go through LexerHarness and are compared as rendered strings, while number reading
 * is also tested directly with scan_number_text. The last part runs the same input through filters
 * with different buffer sizes and requires identical traces. Operands live on one stack shared
 * between tests, so code that leaves values there notes the depth first and pops back to it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "core/codec_base.h"
#include "core/errors.h"
#include "core/filter.h"
#include "core/lexer.h"
#include "core/memstream.h"
#include "core/opstack.h"
#include "core/parser.h"
#include "core/utf8.h"
#include "lexer_harness.h"
#include "support/support.h"

using namespace varnel;
using coretest::LexerHarness;

namespace {

using Tokens = std::vector<std::string>;

// The expected strings are in the form describe gives, bottom of the stack first. The name also
// becomes part of the test's name, so it has to stay unique once punctuation is replaced.
struct TokenCase {
  const char* name;
  std::string input;
  Tokens expected;
};

// Some results need working out. An octal escape takes at most three digits, so \0053 is byte 5
// followed by the character 3, and \777 is 511, cut to 0xFF. A lone hex digit counts as the high
// half of its byte: both #4 and a final 4 give 0x40, '@'. Integers too large for 64 bits saturate
// symmetrically, so the negative end is -9223372036854775807, one above the smallest int64_t.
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

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in place of
// a dump of the struct's bytes.
void PrintTo(const TokenCase& c, std::ostream* os) { *os << c.name; }

class TokenTable : public ::testing::TestWithParam<TokenCase> {};

TEST_P(TokenTable, Scans) {
  LexerHarness h;
  EXPECT_EQ(h.scan(GetParam().input), GetParam().expected);
  // The default mode has no target, so nothing may be reported, even for the integers beyond 32
  // bits that raise message 163 under other modes.
  EXPECT_TRUE(h.messages.empty());
}

INSTANTIATE_TEST_SUITE_P(Lexer, TokenTable, ::testing::ValuesIn(kTokenCases), [](const auto& info) {
  std::string n;
  for (char c : std::string(info.param.name))
    n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return n;
});

// Exact comparison is intended: each literal is the double the compiler rounds to, so a result one
// unit off in the last place fails. 0.3 and -0.1 have no exact binary form, while 12.125 and
// 1/2048 do.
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
  // Doubles of this size lie 2048 apart, so the fraction can't show in the result; what counts is
  // that the integer digits neither overflow nor saturate on the way.
  EXPECT_EQ(v.u.r, 12345678901234567890.5);
}

// Every short decimal text (up to 15 digits, a point anywhere, a sign) reads as the double
// nearest to it, and integers as their exact value: the texts cover all digit counts and point
// places, with digit patterns that round both ways.
TEST(Lexer, ShortNumbersReadExactlyAtEveryDigitCountAndPointPlace) {
  // Each pattern is used through its first n digits, so the leading zeros of the fourth one also
  // give texts made of zeros alone.
  const char* const patterns[] = {"123456789012345", "999999999999999", "100000000000001",
                                  "000000000000007", "314159265358979", "500000000000005"};
  int checked = 0;
  for (const char* digits : patterns) {
    for (int n = 1; n <= 15; ++n) {
      // -1 means no point, 0 puts it before the first digit and n after the last. For the digits
      // 12 that gives 12, .12, 1.2 and 12., each with and without a minus sign.
      for (int point = -1; point <= n; ++point) {
        for (const char* sign : {"", "-"}) {
          std::string text = sign;
          for (int i = 0; i < n; ++i) {
            if (i == point) text += '.';
            text += digits[i];
          }
          // The digit loop ends before i reaches n, so a trailing point has to be added here.
          if (point == n) text += '.';
          PDFVALUE v;
          // ASSERT rather than EXPECT, because the checks below read v, which has no meaningful
          // value after a failed scan.
          ASSERT_TRUE(scan_number_text(text.c_str(), v)) << text;
          if (point < 0) {
            ASSERT_EQ(v.type, PDF_INTEGER) << text;
            EXPECT_EQ(v.u.i, std::strtoll(text.c_str(), nullptr, 10)) << text;
          } else {
            ASSERT_EQ(v.type, PDF_REAL) << text;
            // strtod serves as the reference for correct rounding. Zero compares equal to negative
            // zero, so the sign of a result such as -.0 isn't checked.
            EXPECT_EQ(v.u.r, std::strtod(text.c_str(), nullptr)) << text;
          }
          ++checked;
        }
      }
    }
  }
  // Guards against loops that silently run short. As written they make 1800 checks: 150 pairs of
  // length and point place, two signs, six patterns.
  EXPECT_GT(checked, 1000);
}

struct ErrorCase {
  const char* input;
  int code;
};

// The codes separate three faults in a dictionary: a >> with no open mark is a SYNTAXERROR, an odd
// number of operands such as a key without a value is a RANGECHECK, and a key that isn't a name is
// a TYPECHECK.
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
    // Stays 0 when nothing is thrown, so input that is wrongly accepted fails the comparison as
    // well.
    int code = 0;
    try {
      while (next_token(h.doc())) {
      }
    } catch (const VarnelError& e) {
      code = e.code;
    }
    EXPECT_EQ(code, c.code) << c.input;
    // A throw can leave marks and operands on the shared stack; dropping them keeps one case from
    // affecting the next.
    opstack_pop_to(depth);
  }
}

TEST(Lexer, FoldingStopsAtTheMarkFloor) {
  LexerHarness h;
  // A caller's open dictionary and array lie below the floor of this parse.
  int32_t depth = opp;
  // Three operands stand in for the caller's unfinished work: a dictionary mark, a 7 and an array
  // mark. The floor is set just above them, and the last check of the test requires all three to
  // be unchanged.
  opstack_push(mark_value(false));
  opstack_push(int_value(7));
  opstack_push(mark_value(true));
  int32_t floor = opp;
  {
    // The inner block bounds the guard's lifetime, so the floor covers just the scans within it.
    MarkFloorGuard guard(floor);
    h.feed("/K 1 >>");
    // /K and 1 are scanned normally; the >> then has to throw, because the only dictionary mark on
    // the stack lies below the floor. The loop is needed to reach that third token.
    EXPECT_THROW(
        {
          while (next_token(h.doc())) {
          }
        },
        VarnelError);
    // Removes what the failed parse left, so that the next bracket meets nothing above the floor.
    opstack_pop_to(floor);
    h.feed("]");
    // A closing bracket differs from >> here: with no mark and no operand above the floor it
    // returns 0 and doesn't throw, although the caller's array mark lies right below.
    EXPECT_EQ(next_token(h.doc()), 0);
    h.feed("[1] 2 ]");
    EXPECT_EQ(next_token(h.doc()), 1); // [
    EXPECT_EQ(next_token(h.doc()), 1); // 1
    EXPECT_EQ(next_token(h.doc()), 1); // ] folds the inner array
    EXPECT_EQ(next_token(h.doc()), 1); // 2
    // Unlike the bare bracket above, this one returns 1, since operands do lie above the floor.
    // They stay as they were, as the next check shows.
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
  // With X consumed the input is at its end, and -1 stands for no white space at all.
  EXPECT_EQ(d.whitespace_word, -1);

  // White space that ends a token is consumed, and a CR LF pair goes as a whole and is reported as
  // its LF. Delimiters such as / and ( are reported too but stay in the input for the next token,
  // which is why next equals delimiter in those rows. At the end of the data both are -1.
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
// Each message case runs under all of these, so a message that also fires under a mode its case
// doesn't list is caught.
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
  // The keys have to differ: a repeated key keeps just its last value, so n equal keys would leave
  // a single pair and never reach a size limit.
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
      // Comparing the whole list also catches duplicates and unrelated codes: the two bad bytes in
      // <41zz> must give one message, not two.
      EXPECT_EQ(h.codes(), want) << c.what << " under mode 0x" << std::hex << mode;
      for (const auto& m : h.messages)
        EXPECT_EQ(m.flags, c.flags) << c.what;
    }
  }
}

TEST(LexerMessages, LimitsThemselvesDoNotFire) {
  // Counterparts of the cases above, each at the last accepted value, so the two tests together
  // fix the limits from both sides. The hex string shows that white space between digits isn't
  // reported as a bad byte.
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
  // Both codes occur twice at one location. The host hears of each once, while the counters below
  // take in all four findings.
  EXPECT_EQ(h.codes(), (std::vector<int32_t>{147, 163}));
  EXPECT_EQ(h.doc().fixable, 2);
  EXPECT_EQ(h.doc().errors, 2);
  // A different location makes a new finding.
  h.doc().loc.object = 12;
  // The harness keeps its messages between scans, so the new one comes third, at index 2, after
  // the two from the first scan.
  h.scan("<4>");
  ASSERT_EQ(h.messages.size(), 3u);
  EXPECT_EQ(h.messages[2].object, 12);
}

TEST(LexerMessages, ThrottleDropsFloods) {
  LexerHarness h(kPdfA1b);
  // Presetting the counter puts the document beyond the 200,000 mark without having to deliver
  // that many messages.
  h.doc().delivered = 200001;
  h.scan("<4> 3000000000");
  EXPECT_TRUE(h.messages.empty());
  EXPECT_EQ(h.doc().fixable + h.doc().errors, 2); // still counted

  // Between 100,000 and 200,000 deliveries, a finding on another content element of the same
  // kind is a repeat.
  LexerHarness k(kPdfA1b);
  // This harness was built while h is still alive and has taken over the host callback, so
  // messages go to k from here on.
  k.doc().delivered = 100001;
  k.doc().loc.page = 0;
  k.doc().loc.element_kind = 1;
  k.doc().loc.element = 4;
  k.scan("<4>");
  // Page and kind stay the same and just the element changes, so the second finding is dropped
  // although its location differs.
  k.doc().loc.element = 5;
  k.scan("<4>");
  EXPECT_EQ(k.codes(), (std::vector<int32_t>{147}));
}

// ---- Buffer boundaries ---------------------------------------------------------------------

// Delivers its text at most chunk bytes per fill, like a decoder whose output ends anywhere.
struct ChunkedSource : DECODINGFILTER {
  ChunkedSource(const std::string& text, int chunk) : DECODINGFILTER(nullptr), text_(text) {
    // A chunk can't exceed the filter's own buffer, which fill writes into. It must also be at
    // least 1, or fill would make no progress; lex_trace uses this class for positive sizes only.
    chunk_ = chunk < kBufferSize ? chunk : kBufferSize;
  }
  void fill() override {
    uint8_t* out = begin_fill();
    size_t n = std::min(text_.size() - at_, size_t(chunk_));
    std::memcpy(out, text_.data() + at_, n);
    at_ += n;
    // The end is signalled together with the last bytes and not by an extra empty fill: five bytes
    // in chunks of two arrive as 2, 2 and 1, the third marked as final. at_ must be advanced
    // before this comparison.
    end_fill(out + n, at_ == text_.size());
  }

private:
  std::string text_;
  size_t at_ = 0;
  int chunk_;
};

// Everything the lexer leaves after each token (return, token, its text, the byte that ended
// it, the white space before it, the position), the first error, the operands left and the
// check messages: the same whatever the buffer the input comes through.
std::vector<std::string> lex_trace(uint32_t mode, const std::string& input, int chunk) {
  LexerHarness h(mode);
  PDFDOC& d = h.doc();
  // A chunk of 0 selects a memory filter over the whole input, which gives the reference trace for
  // the chunked runs.
  FilterPtr<> in(
      chunk > 0 ? new ChunkedSource(input, chunk)
                : new_memory_filter(reinterpret_cast<const uint8_t*>(input.data()), input.size()));
  std::vector<std::string> trace;
  const int32_t depth = opp;
  try {
    for (;;) {
      d.lexer_input = in.get();
      const int rc = next_token(d);
      // Built from pointer and length, so a zero byte within the token's text is compared too.
      std::string text(reinterpret_cast<const char*>(d.token_text.ptr),
                       d.token_text.ptr ? size_t(d.token_text_length) : 0);
      trace.push_back(std::to_string(rc) + " " + coretest::describe(d.token) + " text:" + text +
                      " delim:" + std::to_string(d.token_delimiter) + " ws:" +
                      std::to_string(d.whitespace_word) + " at:" + std::to_string(in->tell()));
      if (rc == 0) {
        // A "]" that closes nothing: the input goes on.
        const int c = in->getc();
        if (c < 0) break;
        // Without this the byte read as a probe would be missing from the next token.
        in->unget(c);
      }
    }
  } catch (const VarnelError& e) {
    trace.push_back("error " + std::to_string(e.code));
  }
  // Runs after an error as well, so whatever a failed token leaves on the stack also has to match.
  for (const std::string& v : coretest::take_operands(depth))
    trace.push_back("left " + v);
  opstack_pop_to(depth);
  for (int32_t code : h.codes())
    trace.push_back("message " + std::to_string(code));
  // The filter was declared after the harness and is therefore destroyed first, so the document
  // must give up its pointer to it here.
  d.lexer_input = nullptr;
  return trace;
}

// Tokens of every kind with the edge cases of each; joined by the separators below, so that
// with small chunks a buffer ends at every byte of every token.
const char* const kBoundaryTokens[] = {"-",
                                       "+",
                                       ".",
                                       "+.",
                                       "-.",
                                       "-.5",
                                       "+-7",
                                       "--5",
                                       "-abc",
                                       "12abc",
                                       "1.2.3",
                                       "1.",
                                       "007",
                                       "123456789012345",
                                       "-999999999999.999",
                                       "1234567890123456",
                                       "1234567890123456789",
                                       "123456789012345678901234567890",
                                       "-99999999999999999999",
                                       "12345678901234567890.5",
                                       "0.30000000000000004441",
                                       "3000000000",
                                       "-2147483649",
                                       "2147483647",
                                       "32767.5",
                                       "400000000000000000000000000000000000000.0",
                                       "true",
                                       "false",
                                       "null",
                                       "endobj",
                                       "endobj12",
                                       "12endobj",
                                       "R",
                                       "obj",
                                       "stream",
                                       "endstream",
                                       "BT",
                                       "Tf",
                                       "TJ",
                                       "abcdefgh",
                                       "abcdefghi",
                                       "/A",
                                       "/A#42",
                                       "/A#4x",
                                       "/A#xy",
                                       "/A#",
                                       "/#41#42",
                                       "/a#00b",
                                       "/",
                                       "/a\xC3"
                                       "A",
                                       "/\xC3\xA9t\xC3\xA9",
                                       "/Resources",
                                       "/MediaBox",
                                       "(a(b)c)",
                                       "(a\\)b\\(c)",
                                       "(\\101\\0053\\7\\777)",
                                       "(\\n\\r\\t\\b\\f\\\\\\q)",
                                       "(ab\\\r\ncd)",
                                       "(ab\\\ncd\\\rx)",
                                       "(a\r\nb\rc\nd)",
                                       "()",
                                       "<4a4B>",
                                       "<41 4>",
                                       "<>",
                                       "<4 1\r\n42>",
                                       "<41zz>",
                                       "[1 [2.5 /X] (s)]",
                                       "<< /A 1 /A 2 >>",
                                       "<</A null/B 1>>",
                                       "<</K[1]/L<</M 2>>>>",
                                       "]",
                                       "%comment\r",
                                       "%c\r\n",
                                       "%c\n",
                                       "%"};

// The empty separator makes neighbouring tokens run together into longer ones, and the one with a
// comment puts a line end and spaces between them.
const char* const kSeparators[] = {" ", "\r\n", "\r", "\n", "\t\f\0 ", "  %x\r\n ", ""};

TEST(LexerBoundaries, TokensReadTheSameThroughAnyBuffer) {
  int compared = 0;
  for (const char* sep : kSeparators) {
    // The separator that starts with a tab contains a zero byte, where strlen would stop at 2, so
    // its length of 4 is given by hand.
    const std::string separator(sep, sep[0] == '\t' ? 4 : std::strlen(sep));
    std::string input;
    for (const char* t : kBoundaryTokens)
      input += t + separator;
    // One mode without a target and two with one, so that the traces also compare check messages.
    for (uint32_t mode : {0xD6u, 0x08u, 0x0Du}) {
      const std::vector<std::string> whole = lex_trace(mode, input, 0);
      // Equal traces prove little if the reference stopped early at an error, so it must have more
      // than 60 entries.
      ASSERT_GT(whole.size(), 60u);
      // Size 1 ends a buffer after every byte; the other small sizes move the boundaries to
      // different places in the tokens, and the large ones let many tokens share a buffer.
      for (int chunk : {1, 2, 3, 4, 5, 7, 13, 64, 256}) {
        EXPECT_EQ(lex_trace(mode, input, chunk), whole)
            << "chunk " << chunk << " separator " << testing::PrintToString(separator);
        ++compared;
      }
    }
  }
  // Seven separators, three modes and nine chunk sizes make 189 comparisons; adding to one of
  // those lists means changing its factor here.
  EXPECT_EQ(compared, 7 * 3 * 9);
}

// Inputs that end in an error.
const char* const kBoundaryErrors[] = {"(abc", "(ab\\",    "<41",       "<4", ">", "> ",
                                       "1 >>", "<< /A >>", "<< 1 2 >>", ")",  "{", "}"};

// Each token alone, at the end of the data and right before it, in every buffer.
TEST(LexerBoundaries, TokensAtTheEndOfTheData) {
  std::vector<const char*> tokens(std::begin(kBoundaryTokens), std::end(kBoundaryTokens));
  tokens.insert(tokens.end(), std::begin(kBoundaryErrors), std::end(kBoundaryErrors));
  for (const char* t : tokens) {
    // The leading space shifts the token against the chunks: in twos, (abc splits as "(a", "bc",
    // but with the space as " (", "ab", "c".
    for (const std::string& input : {std::string(t), std::string(t) + " ", " " + std::string(t)}) {
      // Errors are entries in the trace, so inputs that fail must do so with the same code, after
      // the same tokens and with the same operands left.
      const std::vector<std::string> whole = lex_trace(0x08, input, 0);
      for (int chunk : {1, 2, 3, 5})
        EXPECT_EQ(lex_trace(0x08, input, chunk), whole)
            << "chunk " << chunk << " input " << testing::PrintToString(input);
    }
  }
}

} // namespace

/*
 * Checks the object parser by what it leaves on the operand stack, the finding codes it reports
 * and the return codes it throws. Most tests note opp as a depth, feed text to a LexerHarness,
 * call parse_object_body, read_trailer_dict or parse_object_text, and then let take_operands turn
 * the values above that depth into strings and remove them. The stack, the interned names and the
 * debug word are shared beyond one harness, so tests put back what they change. The closing part
 * lets qpdf rewrite whole files and compares each uncompressed object and the trailer with qpdf's
 * own JSON.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/debug.h"
#include "core/errors.h"
#include "core/file_stream.h"
#include "core/filter.h"
#include "core/lexer.h"
#include "core/names.h"
#include "core/object_crypt.h"
#include "core/opstack.h"
#include "core/parser.h"
#include "core/streamrec.h"
#include "lexer_harness.h"
#include "qpdf_form.h"
#include "support/debug_capture.h"
#include "support/support.h"

using namespace varnel;
using coretest::LexerHarness;
using coretest::take_operands;

namespace {

using Tokens = std::vector<std::string>;

// Modes handed to the harness. The tables expect the extra format findings under kPdfA1b and
// kPdfA2b, while kNone and kPdf20 share one plain list.
constexpr uint32_t kNone = 0xD6;
constexpr uint32_t kPdfA1b = 0x08;
constexpr uint32_t kPdfA2b = 0x0D;
constexpr uint32_t kPdf20 = 0x0F;

struct BodyCase {
  const char* what;
  std::string input;
  Tokens left;                        // values above the starting depth afterwards
  std::vector<int32_t> pdfa_messages; // codes under PDF/A-1b and PDF/A-2b
  // Findings that do not depend on PDF/A. Code 180 stands in both lists because a body cut off by
  // the next object header is reported in every mode; rows that omit this field expect silence in
  // the plain modes.
  std::vector<int32_t> plain_messages = {};
};

// The first value of a body is the one kept, so "5 6" leaves int:5. Numbers in front of a stray
// obj belong to the next object: in "<</A 1 /B 2 0 obj" the 2 and 0 are taken as its header, /B is
// left without a value and only /A stays. Out-of-range references turn into null instead of being
// cut down: 4294967297 is 2^32 + 1 and would otherwise pass for object 1.
const BodyCase kBodyCases[] = {
    {"dictionary", "<< /A 1 /B [2 (x)] >>\nendobj\n", {"<</A int:1 /B [int:2 (x)] >>"}, {}},
    {"reference", "1 0 R\nendobj\n", {"ref:1:0"}, {}},
    {"references in an array", "[1 0 R 22 3 R]\nendobj\n", {"[ref:1:0 ref:22:3]"}, {}},
    {"object number 0 is null", "0 0 R\nendobj\n", {"null"}, {}},
    {"generation above 0xFFFF is null", "1 65536 R\nendobj\n", {"null"}, {}},
    {"negative generation is null", "1 -1 R\nendobj\n", {"null"}, {}},
    {"object number beyond 32 bits is null", "4294967297 0 R\nendobj\n", {"null"}, {163}},
    {"extra operands are dropped", "5 6\nendobj\n", {"int:5"}, {}},
    {"empty body is null", "endobj\n", {"null"}, {}},
    {"end of data keeps what was read", "42", {"int:42"}, {}},
    {"empty body at the end of data is null", "", {"null"}, {}},
    {"no endobj before the table", "<</A 1>>\nxref\n0 1\n", {"<</A int:1 >>"}, {}},
    {"no endobj before a trailer", "<</A 1>>\ntrailer\n<<>>", {"<</A int:1 >>"}, {}},
    {"no endobj before startxref", "[1 2]\nstartxref\n9", {"[int:1 int:2]"}, {}},
    {"no endobj before the next object",
     "<</A 1>>\n2 0 obj\n<<>>",
     {"<</A int:1 >>"},
     {180},
     {180}},
    {"unknown keyword skipped", "1 foo\nendobj\n", {"int:1"}, {}},
    {"unknown keyword inside a dictionary",
     "<</A 1 junk /B 2>>\nendobj\n",
     {"<</A int:1 /B int:2 >>"},
     {}},
    {"open array and dictionary closed", "<</A [1 2\nendobj\n", {"<</A [int:1 int:2] >>"}, {}},
    {"open dictionary before the next object",
     "<</A 1 /B 2 0 obj",
     {"<</A int:1 >>"},
     {180},
     {180}},
    {"endstream ends the body", "42\nendstream", {"int:42"}, {}},
    {"endobj glued to the next object", "42\nendobj7 0 obj", {"int:42"}, {135}},
    {"endobj followed by a space", "42\nendobj 7", {"int:42"}, {135}},
    {"space before endobj", "42 endobj\n", {"int:42"}, {137}},
    {"CR LF around endobj", "42\r\nendobj\r\n", {"int:42"}, {}},
    {"delimiter before endobj", "<</A 1>>endobj\n", {"<</A int:1 >>"}, {137}},
    {"obj inside a body", "1\n2 0 obj\n", {"int:1"}, {180}, {180}},
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// BodyCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.what; }

class BodyTable : public ::testing::TestWithParam<BodyCase> {};

TEST_P(BodyTable, Parses) {
  const BodyCase& c = GetParam();
  for (uint32_t mode : {kNone, kPdf20, kPdfA1b, kPdfA2b}) {
    const bool pdfa = mode == kPdfA1b || mode == kPdfA2b;
    // A new harness for each mode keeps the findings of one mode out of the comparison for the
    // next.
    LexerHarness h(mode);
    // The body follows its header, read as the object locator reads it.
    h.feed("9 2 obj\n" + c.input);
    // Noted before the header is read, so that both the header tokens and the parsed body are
    // measured from the same point.
    int32_t depth = opp;
    for (int i = 0; i < 3; ++i)
      next_token(h.doc());
    // Drops 9, 2 and obj. The parser receives the numbers as arguments, and header tokens left
    // here would show up in the operands compared below.
    opstack_pop_to(depth);
    parse_object_body(h.doc(), 9, 2);
    EXPECT_EQ(take_operands(depth), c.left) << c.what;
    // The list must match in order and length, so an additional finding fails the case just as a
    // missing one does.
    EXPECT_EQ(h.codes(), pdfa ? c.pdfa_messages : c.plain_messages) << c.what << " " << mode;
    for (const auto& m : h.messages) {
      if (m.code == 163) continue; // a number finding, located where the lexer is
      EXPECT_EQ(m.flags, 1u);
      EXPECT_EQ(m.object, 9);
      EXPECT_EQ(m.generation, 2);
    }
    EXPECT_EQ(h.doc().loc.object, 0); // the location is set for the report only
  }
}

// Test names may hold only letters, digits and underscores, so other characters become
// underscores. Two descriptions that differ only in punctuation would get the same name, which
// GoogleTest rejects.
INSTANTIATE_TEST_SUITE_P(Parser, BodyTable, ::testing::ValuesIn(kBodyCases), [](const auto& info) {
  std::string n;
  // The cast matters because isalnum is undefined for negative values, which a plain char can
  // hold.
  for (char ch : std::string(info.param.what))
    n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return n;
});

// The parser has to treat the depth at its entry as a floor. With the caller's 1 and 0 on top of
// the stack, a bare R would find two usable integers if it looked below that floor; it must raise
// SYNTAXERROR instead.
TEST(Parser, BodyErrorsLeaveTheCallersOperandsAlone) {
  struct {
    const char* input;
    int code;
  } cases[] = {
      {"R endobj", SYNTAXERROR}, {"1 R endobj", SYNTAXERROR}, {"/A 0 R", TYPECHECK},
      {"1.0 0 R", TYPECHECK},    {"1 stream\n", TYPECHECK},   {"stream\n", TYPECHECK},
      {"1 >>", SYNTAXERROR},     {"(open", SYNTAXERROR},
  };
  for (const auto& c : cases) {
    LexerHarness h;
    int32_t depth = opp;
    // A caller's operands: two integers that R must not take, and a dictionary that stream
    // must not take.
    opstack_push(mark_value(false));
    // Consumes the mark pushed just before and leaves an empty dictionary, which is why the
    // expected operands start with <<>> and contain no mark.
    build_dict(0);
    opstack_push(int_value(1));
    opstack_push(int_value(0));
    int32_t start = opp;
    h.feed(c.input);
    // Stays 0 when the parse returns normally, so an input that is wrongly accepted fails the
    // comparison too.
    int code = 0;
    try {
      parse_object_body(h.doc(), 3, 0);
    } catch (const VarnelError& e) {
      code = e.code;
    }
    EXPECT_EQ(code, c.code) << c.input;
    // The caller removes whatever the failed parse left above its own operands; what remains must
    // be exactly the three values pushed before the call.
    opstack_pop_to(start);
    EXPECT_EQ(take_operands(depth), (Tokens{"<<>>", "int:1", "int:0"})) << c.input;
  }
}

// Three values are read and one is kept, so the trace speaks of 2 extra objects. The dump numbers
// operands from the top of the stack: the kept 5 is OBJ[3] and the last token /X is OBJ[1].
TEST(Parser, ExtraOperandsAreTraced) {
  LexerHarness h;
  vtest::DebugCapture capture;
  h.feed("5 6 /X\nendobj\n");
  int32_t depth = opp;
  parse_object_body(h.doc(), 1, 0);
  EXPECT_EQ(take_operands(depth), Tokens{"int:5"});
  const std::string& t = capture.text();
  EXPECT_NE(t.find("Extra objects (2 objects, last token: "), std::string::npos) << t;
  EXPECT_NE(t.find("  OBJ[3] = 5\n"), std::string::npos) << t;
  EXPECT_NE(t.find("  OBJ[2] = 6\n"), std::string::npos) << t;
  EXPECT_NE(t.find("  OBJ[1] = /X"), std::string::npos) << t;
  EXPECT_EQ(t.find("loading"), std::string::npos);

  uint32_t old = debug_word();
  // With this bit set the parser announces the object it loads. The capture is cleared as well,
  // because the text is then compared as a whole and not searched.
  set_debug_word(0x2);
  capture.clear();
  h.feed("1\nendobj\n");
  parse_object_body(h.doc(), 7, 1);
  // Put back before the checks so that later tests do not get the loading line in their captures.
  set_debug_word(old);
  take_operands(depth);
  EXPECT_EQ(capture.text(), "loading 7 1 obj\n");
}

// After a key that is not a name, a single value is skipped and not a pair. In "<< /A 1 2 /B 3 >>"
// the 2 is dropped alone; skipping two would swallow /B and lose its 3. A name directly after a
// key is that key's value, so "/A /B 1" stores /B under /A and leaves the 1 over. For a repeated
// key the later value wins.
TEST(Parser, ObjectDictionariesKeepThePairsThatRead) {
  struct {
    const char* input;
    Tokens left;
    const char* trace; // part of the debug text
  } cases[] = {
      {"<< /A 1 (x) 2 /B 3 >>", {"<</A int:1 /B int:3 >>"}, "key that is not a name: (x)"},
      {"<< 1 2 >>", {"<<>>"}, "key that is not a name: 1"},
      {"<< /A 1 2 /B 3 >>", {"<</A int:1 /B int:3 >>"}, "key that is not a name: 2"},
      {"<< /A >>", {"<<>>"}, "key without a value: /A"},
      {"<< /A /B 1 >>", {"<</A /B >>"}, "key that is not a name: 1"},
      {"<< /A 1 /A 2 >>", {"<</A int:2 >>"}, ""},
  };
  for (const auto& c : cases) {
    LexerHarness h;
    vtest::DebugCapture capture;
    int32_t depth = opp;
    h.feed(std::string(c.input) + "\nendobj\n");
    parse_object_body(h.doc(), 4, 0);
    EXPECT_EQ(take_operands(depth), c.left) << c.input;
    EXPECT_NE(capture.text().find(c.trace), std::string::npos) << c.input << capture.text();
  }
}

// The data starts after the line end that follows the keyword. In the LF case the dictionary takes
// 15 bytes, its newline 1, stream 6 and the LF 1, so DATA is at offset 23; CR LF moves it to 24. A
// lone CR or blanks before the line end are accepted, but reported as 140 in the PDF/A modes.
TEST(Parser, StreamKeywordFindsTheData) {
  struct {
    const char* what;
    std::string input;
    bool message; // under PDF/A-1b
  } cases[] = {
      {"LF", "<< /Length 3 >>\nstream\nDATA", false},
      {"CR LF", "<< /Length 3 >>\nstream\r\nDATA", false},
      {"CR alone", "<< /Length 3 >>\nstream\rDATA", true},
      {"spaces before LF", "<< /Length 3 >>\nstream  \nDATA", true},
      {"spaces before CR LF", "<< /Length 3 >>\nstream \r\nDATA", true},
  };
  for (const auto& c : cases) {
    for (uint32_t mode : {kNone, kPdf20, kPdfA1b, kPdfA2b}) {
      LexerHarness h(mode);
      h.feed(c.input);
      int32_t depth = opp;
      parse_object_body(h.doc(), 12, 0);
      // The stream replaces its dictionary on the stack, so the depth grows by one. This is an
      // ASSERT because the lines below read through the top operand.
      ASSERT_EQ(opp, depth + 1) << c.what;
      const PDFVALUE& top = opstack_operand(1);
      ASSERT_TRUE(value_is_stream(top)) << c.what;
      // The stream record hangs on the dictionary body, which the stack slot keeps alive; all
      // fields are therefore read before the pop at the end of the loop.
      const STREAMREC* rec = top.u.dict->stream;
      EXPECT_EQ(rec->data_offset, static_cast<int64_t>(c.input.find("DATA"))) << c.what;
      EXPECT_EQ(rec->source, h.doc().pdffile);
      EXPECT_EQ(rec->objnum, 12);
      EXPECT_EQ(rec->doc, &h.doc());
      std::vector<int32_t> want;
      if (c.message && (mode == kPdfA1b || mode == kPdfA2b)) want.push_back(140);
      EXPECT_EQ(h.codes(), want) << c.what;
      opstack_pop_to(depth);
    }
  }
}

// A trailer dictionary ends at the next keyword or at the end of data. A keyword with nothing
// before it is a normal end without a result, but one that follows something other than a
// dictionary gives TYPECHECK, as does obj without two integers in front of it.
TEST(Parser, TrailerDictionaries) {
  struct {
    const char* what;
    std::string input;
    Tokens left;
    int code;
  } cases[] = {
      {"trailer",
       " << /Size 3 /Root 1 0 R >>\nstartxref\n123\n%%EOF",
       {"<</Size int:3 /Root ref:1:0 >>"},
       0},
      {"another keyword after the dictionary", "<</Size 3>>\nxref\n", {"<</Size int:3 >>"}, 0},
      {"keyword on an empty stack", "xref\n0 1\n", {}, 0},
      {"end of data", "<</Size 3>>", {"<</Size int:3 >>"}, 0},
      {"startxref without a dictionary", "1 2 startxref", {}, TYPECHECK},
      {"obj without integers", "/A obj", {}, TYPECHECK},
      {"obj with one operand", "2 obj", {}, TYPECHECK},
      {"keyword after a non-dictionary", "1 xref", {}, TYPECHECK},
  };
  for (const auto& c : cases) {
    LexerHarness h;
    h.feed(c.input);
    int32_t depth = opp;
    int code = 0;
    try {
      read_trailer_dict(h.doc());
    } catch (const VarnelError& e) {
      code = e.code;
    }
    EXPECT_EQ(code, c.code) << c.what;
    // Called for failed cases as well, since it also clears the stack for the next one. What an
    // error leaves behind is not compared.
    Tokens left = take_operands(depth);
    if (code == 0) {
      EXPECT_EQ(left, c.left) << c.what;
    }
  }
}

// read_trailer_dict also accepts an indirect object holding a stream and takes the object identity
// from its header. If either number is out of range, both are recorded as 0: generation 70000
// exceeds 65535, and 4294967301 is 2^32 + 5, which must not be shortened to object 5.
TEST(Parser, CrossReferenceStreamHeader) {
  struct {
    std::string input;
    int32_t objnum, gen;
  } cases[] = {
      {"12 0 obj\n<< /Type /XRef /W [1 2 1] >>\nstream\r\nDATA", 12, 0},
      {"12 3 obj<</Type/XRef>>stream\nDATA", 12, 3},
      {"0 0 obj <<>> stream\nDATA", 0, 0},
      {"5 70000 obj <<>> stream\nDATA", 0, 0},
      {"4294967301 0 obj <<>> stream\nDATA", 0, 0},
  };
  for (const auto& c : cases) {
    LexerHarness h;
    h.feed(c.input);
    int32_t depth = opp;
    read_trailer_dict(h.doc());
    // Number and generation stay on the stack below the stream, which makes three operands and not
    // one.
    ASSERT_EQ(opp, depth + 3) << c.input;
    const PDFVALUE& top = opstack_operand(1);
    ASSERT_TRUE(value_is_stream(top)) << c.input;
    EXPECT_EQ(top.u.dict->stream->objnum, c.objnum) << c.input;
    EXPECT_EQ(top.u.dict->stream->gen, c.gen) << c.input;
    EXPECT_EQ(top.u.dict->stream->data_offset, static_cast<int64_t>(c.input.find("DATA")));
    opstack_pop_to(depth);
  }
}

// Parsing a built-in text borrows the document's lexer input, and the earlier input must be back
// both after success and after an exception. Unlike an object body, a text may leave several
// values: here the dictionary and the 7. The /N entry disappears because its value is null.
TEST(Parser, BuiltInTexts) {
  LexerHarness h;
  h.feed("unread");
  FILTER* input = h.doc().lexer_input;
  int32_t depth = opp;
  parse_object_text(h.doc(), "<< /Type /Font /W [1 2.5] /S (x) /N null >> 7");
  EXPECT_EQ(take_operands(depth), (Tokens{"<</Type /Font /W [int:1 real:2.5] /S (x) >>", "int:7"}));
  EXPECT_EQ(h.doc().lexer_input, input);
  EXPECT_THROW(parse_object_text(h.doc(), "1 2 add"), VarnelError);
  EXPECT_EQ(h.doc().lexer_input, input);
  opstack_pop_to(depth);
}

TEST(Parser, DictionaryBuildKeepsSlotsAndIndex) {
  // Pair i sits in slot i; the spare slots follow; an emptied duplicate stays as a slot.
  LexerHarness h;
  int32_t depth = opp;
  parse_object_text(h.doc(), "<< /A 1 /B 2 /A 3 >>");
  const PDFVALUE& d = opstack_operand(1);
  ASSERT_EQ(d.type, PDF_DICT);
  // Three pairs and two spare slots. The first /A is the one emptied, so slot 1 with /B and slot 2
  // with the later /A are the 2 entries counted.
  EXPECT_EQ(d.u.dict->nslots, 5);
  EXPECT_EQ(d.u.dict->slots[0].key, nullptr);
  EXPECT_EQ(d.u.dict->count_entries(), 2);
  opstack_pop_to(depth);
  // Large dictionaries are found through the hash index.
  std::string text = "<<";
  for (int i = 0; i < 100; ++i)
    text += "/K" + std::to_string(i) + " " + std::to_string(i) + " ";
  parse_object_text(h.doc(), (text + ">>").c_str());
  // A plain pointer that holds no count of its own; the stack slot keeps the dictionary alive
  // until the pop after the loop.
  PDFDICT* big = opstack_operand(1).u.dict;
  for (int i = 0; i < 100; i += 7) {
    int32_t slot = big->find(intern_name(("K" + std::to_string(i)).c_str()));
    // There are no duplicates here, so the index must lead to the slot with the pair's own
    // position: /K7 in slot 7, /K98 in slot 98.
    ASSERT_EQ(slot, i);
    EXPECT_EQ(big->slots[slot].value.u.i, i);
  }
  opstack_pop_to(depth);
}

// Comparing each key with all earlier ones would take about 5 billion steps for 100000 pairs. No
// time limit is asserted, so such a regression would show as a very long run; the check itself is
// that the last value, 99999, survives.
TEST(Parser, DuplicateKeysCostOnePass) {
  LexerHarness h;
  int32_t depth = opp;
  std::string text = "<<";
  for (int i = 0; i < 100000; ++i)
    text += "/A " + std::to_string(i) + " ";
  parse_object_text(h.doc(), (text + "/B 1 >>").c_str());
  EXPECT_EQ(take_operands(depth), Tokens{"<</A int:99999 /B int:1 >>"});
}

TEST(Parser, StampCounterWrapClearsStaleStamps) {
  LexerHarness h;
  int32_t depth = opp;
  // Interning gives the same name body that the parser will meet for this key, so a stamp set here
  // is the one the build sees.
  PDFNAME* stale = intern_name("StaleKey");
  int32_t saved = dict_stamp_counter();
  stale->stamp = 1; // as if stamped 2^31 builds ago
  // At the maximum the next build has to wrap the counter. If old stamps survived that, a name
  // still stamped 1 could match a restarted count and be taken for a duplicate of a key in this
  // dictionary.
  dict_stamp_counter() = std::numeric_limits<int32_t>::max();
  parse_object_text(h.doc(), "<< /StaleKey 5 >>");
  EXPECT_EQ(take_operands(depth), Tokens{"<</StaleKey int:5 >>"});
  dict_stamp_counter() = saved;
}

// The expected text is computed with decrypt_bytes for object 7 2, the same numbers that are
// passed to parse_object_body, because the decryption depends on them as well as on the key.
TEST(Parser, StringsOfAnEncryptedBodyAreDecrypted) {
  LexerHarness h;
  int32_t depth = opp;
  h.feed("[(abc) <616263>]\nendobj\n");
  parse_object_body(h.doc(), 7, 2);
  EXPECT_EQ(take_operands(depth), Tokens{"[(abc) (abc)]"}); // no string key: left as read

  CRYPTKEY& key = h.doc().string_key;
  key.method = kCryptRC4;
  key.length = 5;
  for (int i = 0; i < 5; ++i)
    key.key[i] = static_cast<uint8_t>(0x11 * (i + 1));
  uint8_t plain[3] = {'a', 'b', 'c'};
  decrypt_bytes(plain, 3, 7, 2, key); // RC4 is its own inverse: what object 7 2 reads as
  std::string expected = "(";
  for (uint8_t b : plain) {
    char hex[8];
    // Follows the notation take_operands uses for strings: bytes outside 0x20 to 0x7E and the
    // backslash become \x and two hex digits, others stand as they are.
    std::snprintf(hex, sizeof hex, (b < 0x20 || b > 0x7E || b == '\\') ? "\\x%02X" : "%c", b);
    expected += hex;
  }
  expected += ")";
  // Strings inside arrays and dictionaries are decrypted as they are read.
  h.feed("[(abc) <616263>] << /K (abc) >>\nendobj\n");
  parse_object_body(h.doc(), 7, 2);
  Tokens left = take_operands(depth);
  // The dictionary after the array is an extra operand and is dropped, so one value remains. Both
  // strings in it must give the same text, which shows that the cipher starts afresh for each
  // string.
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0], "[" + expected + " " + expected + "]");
  // The string key is still set at this point, so the unchanged (abc) comes from the trailer path
  // itself and not from a missing key.
  h.feed("<< /K (abc) >>\nendobj\n");
  read_trailer_dict(h.doc()); // trailer dictionaries are never encrypted
  EXPECT_EQ(take_operands(depth), Tokens{"<</K (abc) >>"});
}

TEST(Parser, MangledBodiesFailCleanly) {
  // Token fragments glued at random (fixed seed): every parse either ends or throws a return
  // code, and the caller's operands survive.
  const char* pieces[] = {"<<",
                          ">>",
                          "[",
                          "]",
                          "(",
                          ")",
                          "<",
                          ">",
                          "/",
                          "#4",
                          "\\",
                          "1",
                          "-",
                          ".",
                          "0 R",
                          "R",
                          " ",
                          "\r",
                          "\n",
                          "%",
                          "obj",
                          "endobj",
                          "stream\r",
                          "endstream",
                          "true",
                          "(a\\",
                          "<4",
                          "{",
                          "99999999999999999999",
                          "/K",
                          "\xFF",
                          "null"};
  uint32_t seed = 12345;
  // A small generator of its own gives the same inputs on every platform. The multiplication
  // wraps, which is well defined for unsigned values, and bits 16 to 30 are used because the low
  // bits of such a generator repeat quickly.
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  // One harness serves all rounds, so parser or lexer state left over from a failed input would
  // disturb the rounds after it.
  LexerHarness h(kPdfA1b);
  const int32_t depth = opp;
  // An open array mark and an integer of the caller are bait: a stray ] or R in the input must not
  // reach them.
  opstack_push(mark_value(true));
  opstack_push(int_value(4));
  const int32_t start = opp;
  int completed = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string input;
    // Between 0 and 23 pieces, so empty input is covered too.
    for (unsigned n = next() % 24; n > 0; --n)
      input += pieces[next() % (sizeof pieces / sizeof pieces[0])];
    h.feed(input);
    try {
      if (round % 2)
        parse_object_body(h.doc(), 5, 0);
      else
        read_trailer_dict(h.doc());
      ++completed;
    } catch (const VarnelError& e) {
      EXPECT_TRUE(e.code == SYNTAXERROR || e.code == TYPECHECK || e.code == RANGECHECK) << e.code;
    }
    // Holds after success and failure alike: leftovers above the start are allowed, taking
    // operands from below it is not.
    EXPECT_GE(opp, start);
    opstack_pop_to(start);
  }
  // Guards the test against losing its point: if nearly every input were refused, the loop would
  // exercise little beyond the error paths.
  EXPECT_GT(completed, 100);
  EXPECT_EQ(take_operands(depth), (Tokens{"mark:[", "int:4"}));
}

// ---- Objects of real files against qpdf's own reading ------------------------------------------

// Rewrites the file with qpdf into the plain layout, then parses every object at the offset
// qpdf gives and compares it with qpdf's JSON; the trailer too. Returns the number compared.
int compare_with_qpdf(const std::string& source) {
  std::string dir = vtest::temp_dir();
  std::string qdf = dir + "/plain.pdf";
  std::string json = dir + "/objects.json";
  // Object streams are disabled so that each object has a file offset of its own to seek to.
  auto r = vtest::run_command("qpdf --qdf --object-streams=disable " + vtest::shell_quote(source) +
                              " " + vtest::shell_quote(qdf));
  // qpdf exits with 3 when it finished with warnings, and the output file can still be used.
  if (r.exit_code != 0 && r.exit_code != 3) {
    ADD_FAILURE() << "qpdf could not rewrite " << source;
    return 0;
  }
  auto xref = vtest::run_command("qpdf --show-xref " + vtest::shell_quote(qdf));
  r = vtest::run_command("qpdf --json --json-key=qpdf --json-stream-data=none " +
                         vtest::shell_quote(qdf) + " > " + vtest::shell_quote(json));
  auto forms = vtest::run_command(
      "python3 " + vtest::shell_quote(vtest::source_dir() + "/tests/support/qpdf_objects.py") +
      " " + vtest::shell_quote(json));
  EXPECT_EQ(forms.exit_code, 0) << forms.out;
  std::map<std::string, std::string> expected; // "num gen" or "trailer" -> form
  std::istringstream fin(forms.out);
  for (std::string line; std::getline(fin, line);) {
    // Only the leading blanks separate fields, since the form itself may contain more. For a line
    // "4 0 <<...", sp is 1 and sp2 is 3, giving the key "4 0" and the form from position 4 on.
    size_t sp = line.find(' ');
    if (line.compare(0, sp, "trailer") == 0) {
      expected["trailer"] = line.substr(sp + 1);
      continue;
    }
    size_t sp2 = line.find(' ', sp + 1);
    expected[line.substr(0, sp2)] = line.substr(sp2 + 1);
  }

  LexerHarness h;
  PDFDOC& doc = h.doc();
  doc.pdffile = filter_open_read(qdf.c_str());
  EXPECT_NE(doc.pdffile, nullptr);
  // The check above does not end the function, and the ASSERT macros cannot be used in one that
  // returns a value, so this return prevents the use of a null stream.
  if (!doc.pdffile) return 0;
  int compared = 0;
  std::istringstream xin(xref.out);
  for (std::string line; std::getline(xin, line);) {
    int num, gen;
    long long offset;
    // A line such as "4/0: uncompressed; offset = 25" yields all three numbers. Lines of any other
    // shape convert fewer and are skipped.
    if (std::sscanf(line.c_str(), "%d/%d: uncompressed; offset = %lld", &num, &gen, &offset) != 3)
      continue;
    int32_t depth = opp;
    doc.pdffile->seek(offset);
    doc.lexer_input = doc.pdffile;
    // Reads the object header first, which also proves that the offset points at the expected
    // object before its body is compared.
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(next_token(doc), 1);
    Tokens header = take_operands(depth);
    EXPECT_EQ(header,
              (Tokens{"int:" + std::to_string(num), "int:" + std::to_string(gen), "kw:obj"}));
    parse_object_body(doc, num, gen);
    EXPECT_EQ(opp, depth + 1);
    std::string key = std::to_string(num) + " " + std::to_string(gen);
    EXPECT_EQ(coretest::qpdf_form(opstack_operand(1)), expected[key])
        << source << " object " << key;
    opstack_pop_to(depth);
    ++compared;
  }
  // The trailer: from after the last keyword trailer.
  std::string bytes = vtest::read_file(qdf);
  // In a file without this keyword the trailer is not compared, and the count check below then
  // shows the difference if qpdf listed one.
  size_t at = bytes.rfind("trailer");
  if (at != std::string::npos) {
    int32_t depth = opp;
    // 7 is the length of the keyword, so reading starts directly behind it.
    doc.pdffile->seek(static_cast<int64_t>(at + 7));
    read_trailer_dict(doc);
    EXPECT_EQ(coretest::qpdf_form(opstack_operand(1)), expected["trailer"]) << source << " trailer";
    opstack_pop_to(depth);
    ++compared;
  }
  // Catches objects that qpdf describes but the loop never reached, which the comparisons alone
  // would not notice.
  EXPECT_EQ(compared, static_cast<int>(expected.size())) << source;
  EXPECT_TRUE(h.messages.empty());
  return compared;
}

TEST(ParserQpdf, EveryObjectMatchesQpdf) {
  if (!vtest::require_tool("qpdf") || !vtest::require_tool("python3")) return;
  // A file with the syntax this parser must get right, made here; qpdf reads it first.
  std::string dir = vtest::temp_dir();
  std::string made = dir + "/syntax.pdf";
  // Object 3 collects the awkward spellings. An octal escape takes at most three digits, so \101
  // is A while \0053 is byte 5 followed by the digit 3; in names, /A#42 reads as AB and /Sp#20ace
  // contains a space.
  std::string body = "%PDF-1.7\n"
                     "1 0 obj\n<< /Type /Catalog /Pages 2 0 R /Extra 3 0 R >>\nendobj\n"
                     "2 0 obj\n<< /Type /Pages /Kids [4 0 R] /Count 1 >>\nendobj\n"
                     "3 0 obj\n[ -.5 +7 0.25 -12 1234567890 (nested (paren) \\) string) "
                     "(\\101\\0053\\n) <48656C6C6F> <FEFF00e9> /A#42 /Sp#20ace true false "
                     "<< /Inner [ ] /N 3.14159 >> ]\nendobj\n"
                     "4 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612.5 792] >>\n"
                     "endobj\n";
  std::string xref_table;
  {
    // Offsets of the four objects for a well-formed table.
    std::vector<size_t> offsets;
    // The search finds the headers and not the references, because those end in R and not in obj.
    for (int n = 1; n <= 4; ++n)
      offsets.push_back(body.find(std::to_string(n) + " 0 obj"));
    char line[32];
    xref_table = "xref\n0 5\n0000000000 65535 f \n";
    for (size_t o : offsets) {
      // A table entry is exactly 20 bytes including the blank before the newline; readers rely on
      // this fixed width to locate entries.
      std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
      xref_table += line;
    }
  }
  std::string file = body;
  // Taken before the table is appended, so it is the offset of the xref keyword that startxref has
  // to name.
  size_t xref_at = file.size();
  file += xref_table + "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref_at) +
          "\n%%EOF\n";
  vtest::write_file(made, file);

  std::vector<std::string> sources = {made, vtest::source_dir() + "/tests/fixtures/sample.pdf"};
  // Page labels, attachments (binary and text strings), and a name that is not UTF-8.
  for (const char* name : {"qpdf/11-pages-with-labels.pdf", "qpdf/add-attachments-1.pdf",
                           "qpdf/outlines-with-old-root-dests.pdf", "pdfjs/SimFang-variant.pdf"}) {
    std::string path = vtest::corpus_dir() + "/" + name;
    // Corpus files are optional: one that is absent or empty is left out without failing the test.
    if (!vtest::corpus_dir().empty() && !vtest::read_file(path).empty()) sources.push_back(path);
  }
  // The file made above gives 5 comparisons, four objects and the trailer. The bound also turns
  // the early returns of 0 into failures.
  for (const std::string& s : sources)
    EXPECT_GT(compare_with_qpdf(s), 3) << s;
}

} // namespace

// The content rewriter as tag removal runs it, byte for byte: what each kind of marked content
// becomes, the output's spacing and line rule, inline images, streams of one /Contents array,
// forms drawn (also forms that draw themselves) and lexically broken content.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/support.h"
#include "untag_doc.h"

using namespace varnel;
using tagtest::UntagDoc;

namespace {

// Object 4 is the page's content; the page's resources name property lists (6: an MCID,
// 7: an optional content group, inline MC1: an MCID with replacement text) and the form 8,
// which draws nothing.
std::vector<std::string> page_objects(const std::string& content) {
  // The order fixes the object numbers. Object 5 is an empty filler that keeps the numbers 6 to 8
  // named in /Resources in place.
  return {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources << "
      "/Properties << /MC0 6 0 R /MC1 << /MCID 9 /ActualText (z) >> /OC1 7 0 R >> "
      "/XObject << /Fm0 8 0 R >> >> >>",
      vtest::stream_object("", content),
      "<< >>",
      "<< /MCID 5 >>",
      "<< /Type /OCG /Name (layer) >>",
      vtest::stream_object("/Type /XObject /Subtype /Form /BBox [0 0 10 10]", "0 0 m\n"),
  };
}

// Runs tag removal on a one-page document and returns the page's content stream afterwards.
std::string rewritten(const std::string& content) {
  UntagDoc d(page_objects(content));
  // EXPECT rather than ASSERT: an ASSERT returns without a value, which a function returning a
  // string cannot do.
  EXPECT_EQ(d.untag(), 0);
  return d.data(4);
}

struct Case {
  const char* what;
  std::string in;
  std::string out;
};

// An EMC is dropped or kept with the mark that opened its sequence, so the rewriter has to
// remember the decision for each level. With /OC outside and /Artifact inside, the first EMC goes
// and the second stays.
TEST(ContentRewriter, WritesMarksOperatorsAndTokensByteForByte) {
  // A mark with an integer MCID goes, whether the list is inline or named in /Properties. If the
  // list has /ActualText, the text must survive: the mark turns into /Span, keeps /ActualText and
  // /Lang and loses the MCID. A name that finds no list, or an MCID that is a string, leaves the
  // mark alone.
  const Case cases[] = {
      {"an MCID mark goes with its EMC", "/P <</MCID 0>> BDC (x) Tj EMC", "(x)Tj\n"},
      {"/Span with an MCID too", "/Span << /MCID 3 >> BDC (a) Tj EMC", "(a)Tj\n"},
      {"optional content stays", "/OC /OC1 BDC (a) Tj EMC", "/OC/OC1 BDC\n(a)Tj\nEMC\n"},
      {"an artifact BMC goes", "/Artifact BMC 0 0 m EMC", "0 0 m\n"},
      {"an artifact BDC goes", "/Artifact <</Type /Pagination>> BDC 1 g EMC", "1 g\n"},
      {"a named property list with an MCID goes", "/P /MC0 BDC (x) Tj EMC", "(x)Tj\n"},
      {"a named list that is not one stays", "/P /Nope BDC (x) Tj EMC",
       "/P/Nope BDC\n(x)Tj\nEMC\n"},
      {"a non-integer MCID stays", "/P <</MCID (0)>> BDC EMC", "/P<</MCID(0)>>BDC\nEMC\n"},
      {"replacement text becomes /Span",
       "/P << /MCID 2 /ActualText (fi) /Lang (en) >> BDC (x) Tj EMC",
       "/Span<</ActualText(fi)/Lang(en)>>BDC\n(x)Tj\nEMC\n"},
      {"named replacement text too", "/P /MC1 BDC (x) Tj EMC",
       "/Span<</ActualText(z)>>BDC\n(x)Tj\nEMC\n"},
      {"/Span with /ActualText and no MCID stays",
       "/Span <</ActualText <FEFF0041>>> BDC (x) Tj EMC",
       "/Span<</ActualText<FEFF0041>>>BDC\n(x)Tj\nEMC\n"},
      {"/Tx of a field stays", "/Tx BMC (a) Tj EMC", "/Tx BMC\n(a)Tj\nEMC\n"},
      {"nested: the inner kept, the outer gone",
       "/P <</MCID 0>> BDC /Span <</Lang (de)>> BDC (y) Tj EMC EMC",
       "/Span<</Lang(de)>>BDC\n(y)Tj\nEMC\n"},
      {"nested: the outer kept, the inner gone", "/OC /OC1 BDC /Artifact BMC (y) Tj EMC EMC",
       "/OC/OC1 BDC\n(y)Tj\nEMC\n"},
      {"an EMC that closes nothing goes", "EMC (a) Tj EMC", "(a)Tj\n"},
      {"one operator a line, one space only between regular tokens",
       "1  0 0\n1 72 700 cm BT /F1 12 Tf [(a) -200 (b)] TJ ET q Q",
       "1 0 0 1 72 700 cm\nBT\n/F1 12 Tf\n[(a)-200(b)]TJ\nET\nq\nQ\n"},
      {"comments dropped", "% a comment\n0 g % another\r\n1 G%x\n", "0 g\n1 G\n"},
      {"strings, names and numbers as they stand",
       "<48656C6C6F> Tj (a\\)b\\\\) Tj /A#20B gs -.5 +3 0.25 d0 [ 1 2 ]0 d",
       "<48656C6C6F>Tj\n(a\\)b\\\\)Tj\n/A#20B gs\n-.5 +3 0.25 d0\n[1 2]0 d\n"},
      {"true, false and null are operands", "/a true false null 4 op", "/a true false null 4 op\n"},
      {"a dictionary operand", "/P <</A [1 /B] /C <</D 1>>>> DP", "/P<</A[1/B]/C<</D 1>>>>DP\n"},
      {"lexically invalid tokens are copied as operands", "1 2 ) 3 } m 12abc 5 Td 1.2.3 w",
       "1 2)3}m\n12abc 5 Td\n1.2.3 w\n"},
      {"an unknown XObject's Do is copied", "/Nothing Do 0 g", "/Nothing Do\n0 g\n"},
      {"a form that is drawn is followed, its Do copied", "q /Fm0 Do Q", "q\n/Fm0 Do\nQ\n"},
      {"operands without an operator at the end go", "0 0 m 5 5", "0 0 m\n"},
      {"an untagged stream is rewritten too", "  q\n\n1 0 0 1 0 0 cm\nQ  ",
       "q\n1 0 0 1 0 0 cm\nQ\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(rewritten(c.in), c.out) << c.what;
}

// The dictionary before ID is written in the usual tight form, but what follows is copied, not
// read as tokens. An EI ends the data only if what comes after it reads as content: in " aEIb EIQ
// EI 0 g" the first two are part of longer words and the third one counts. The byte before EI does
// not matter, as "abcdEI" shows.
TEST(ContentRewriter, InlineImageDataComeOutByteForByte) {
  const std::string dict = "BI /W 4 /H 1 /BPC 8 /CS /G ID";
  // The same dictionary as the rewriter spaces it. The white-space byte after ID belongs to the
  // copied part, so each case adds its own.
  const std::string head = "BI/W 4/H 1/BPC 8/CS/G ID";
  // Data bytes that would be lost or joined if they were read as tokens.
  const std::string binary = std::string("a%b(\n\r \0d", 9);
  // After the first EI of " xEI )}yEI Q" come bytes that form no valid token, so the data go on to
  // the second. In the next case a word of 130 letters has the same effect.
  const Case cases[] = {
      {"the one white-space byte after ID stays", dict + " " + binary + "EI Q",
       head + " " + binary + "EI\nQ\n"},
      {"a line feed after ID too", dict + "\nabcdEI\nQ", head + "\nabcdEI\nQ\n"},
      {"EI followed by bytes the lexer rejects is data", dict + " xEI )}yEI Q",
       head + " xEI )}yEI\nQ\n"},
      {"EI followed by an over-long token is data",
       dict + " xEI " + std::string(130, 'k') + " EI Q",
       head + " xEI " + std::string(130, 'k') + " EI\nQ\n"},
      {"EI inside a word is data", dict + " aEIb EIQ EI 0 g", head + " aEIb EIQ EI\n0 g\n"},
      {"data running to the end of the stream", dict + " abcd", head + " abcd\n"},
      {"EI at the very end", dict + " abcdEI", head + " abcdEI\n"},
      {"inside an artifact the image stays, the marks go", "/Artifact BMC " + dict + " abcdEI EMC",
       head + " abcdEI\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(rewritten(c.in), c.out) << c.what;
}

TEST(ContentRewriter, InlineImageLongerThanTheRingIsCopiedWhole) {
  std::string data;
  for (int64_t i = 0; i < 300000; ++i) {
    // Gives varied bytes from 0 to 250. An E becomes F so that no EI can appear by chance and end
    // the data early. The index is 64 bits wide because 299,999 * 7919 is over 2.3 billion, too
    // much for a 32-bit int.
    const int byte = int(i * 7919 % 251);
    data.push_back(char(byte == 'E' ? 'F' : byte));
  }
  // The size fits the dictionary: 1000 by 300 samples of 8 bits in one gray component are 300,000
  // bytes.
  EXPECT_EQ(rewritten("BI /W 1000 /H 300 /BPC 8 /CS /G ID " + data + "EI Q"),
            "BI/W 1000/H 300/BPC 8/CS/G ID " + data + "EI\nQ\n");
}

// The streams are read as one sequence of tokens, but each keeps its own object, so the rewriter
// must decide which stream gets an operator whose operands began in another.
TEST(ContentRewriter, StreamsOfOneContentsArrayShareOperandsAndMarks) {
  std::vector<std::string> o = page_objects("");
  // o[2] is object 3, the page. The new page has no /Resources, and objects 5 to 7 become streams,
  // so /OC1 names nothing here; its mark is kept all the same.
  o[2] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] "
         "/Contents [4 0 R 5 0 R 6 0 R 7 0 R] >>";
  o[3] = vtest::stream_object("", "0 0 1 rg 10 10 50");
  o[4] = vtest::stream_object("", "50 re f /P <</MCID");
  o[5] = vtest::stream_object("", "0>> BDC (a) Tj /OC /OC1 BDC");
  o[6] = vtest::stream_object("", "(b) Tj EMC EMC 1 w");
  UntagDoc d(o);
  ASSERT_EQ(d.untag(), 0);
  // The operands that end one stream are written into the next with their operator; a mark
  // split over two streams goes whole, and each EMC of a later stream knows its sequence.
  EXPECT_EQ(d.data(4), "0 0 1 rg\n");
  // Three operands wait from object 4 and the fourth comes first in object 5, which has the "re".
  EXPECT_EQ(d.data(5), "10 10 50 50 re\nf\n");
  EXPECT_EQ(d.data(6), "(a)Tj\n/OC/OC1 BDC\n");
  // The first EMC closes the /OC mark that object 6 kept and is written; the second closes the
  // removed /P and is dropped.
  EXPECT_EQ(d.data(7), "(b)Tj\nEMC\n1 w\n");
}

TEST(ContentRewriter, NewDataAreCompressedOnlyWhenThatSavesMoreThan20Bytes) {
  // Fifty equal lines compress well, which puts object 5 clearly on the other side of the limit
  // from the four bytes of object 4.
  std::string lines;
  for (int i = 0; i < 50; ++i)
    lines += "0 0 m 10 10 l S\n";
  std::vector<std::string> o = page_objects("");
  // The input is filtered, so the check below also shows that the old /Filter goes when the new
  // data are stored plain.
  o[3] = vtest::stream_object("/Filter /ASCIIHexDecode", vtest::to_hex("q Q") + ">");
  o[4] = vtest::stream_object("", lines);
  o[2] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents [4 0 R 5 0 R] >>";
  UntagDoc d(o);
  ASSERT_EQ(d.untag(), 0);
  EXPECT_EQ(d.data(4), "q\nQ\n");
  EXPECT_FALSE(d.has(4, "Filter")) << "a short stream is stored unfiltered";
  std::string expected;
  for (int i = 0; i < 50; ++i)
    expected += "0 0 m\n10 10 l\nS\n";
  EXPECT_EQ(d.data(5), expected);
  ASSERT_TRUE(d.has(5, "Filter"));
  // The rewritten text is 50 times 16 bytes, 800 in all, so the stored length must be below 780.
  // The cast keeps the subtraction signed.
  EXPECT_LT(d.get(5, "Length").get().u.i, int64_t(expected.size()) - 20);
}

TEST(ContentRewriter, StreamsThatCannotBeDecodedAreLeftAsTheyAre) {
  // Tag removal would empty this content if it could read it, so unchanged raw bytes prove the
  // stream was not rewritten.
  const std::string marked = "/P <</MCID 0>> BDC EMC";
  struct Case {
    const char* filter;
    std::string data;
  } const cases[] = {
      {"/DCTDecode", marked},                             // no decoder for the filter
      {"/ASCIIHexDecode", vtest::to_hex(marked) + "zz>"}, // damaged: fails part way
  };
  for (const Case& c : cases) {
    std::vector<std::string> o = page_objects("");
    o[3] = vtest::stream_object(std::string("/Filter ") + c.filter, c.data);
    UntagDoc d(o);
    // A stream that cannot be decoded does not make the whole pass fail.
    ASSERT_EQ(d.untag(), 0) << c.filter;
    EXPECT_TRUE(d.has(4, "Filter")) << c.filter;
    // Compares the stored bytes, still encoded, since there is no decoded form to look at.
    EXPECT_EQ(d.raw(4), c.data) << c.filter;
  }
}

} // namespace

// The RDF reader: the packet wrapper instructions, and RDF/XML into statements.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/debug.h"
#include "support/debug_capture.h"
#include "support/xmp_support.h"

namespace {

using Lines = std::vector<std::string>;

const std::string kRdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
const std::string kId = "W5M0MpCehiHzreSzNTczkc9d";
// The body is a wrapper element around an empty rdf:RDF, so it yields no statements and no
// findings of its own. Codes that a row of the first test expects come from the instructions
// around it or from the text the row adds.
const std::string kBody =
    "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='" + kRdf + "'/></x:xmpmeta>";

TEST(RdfReader, PacketWrapperInstructions) {
  // The begin value here is the three bytes of the UTF-8 byte order mark, while the double-quoted
  // row leaves it empty; both are accepted without a finding. The quote after \xBF also ends the
  // hex escape, which would otherwise swallow any hex digit that followed.
  const std::string begin = "<?xpacket begin='\xEF\xBB\xBF' id='" + kId + "'?>";
  const std::string end = "<?xpacket end='w'?>";
  const struct {
    const char* what;
    std::string packet;
    // The whole list is compared, so an extra code or another order fails the row. A begin
    // instruction that is not accepted gives its own code and then 91, the code a packet without
    // any begin gives alone: two spaces before id give 121 and 91. An extra attribute such as
    // bytes gives just its own code, here 118.
    std::vector<int32_t> codes;
  } cases[] = {
      {"single quotes", begin + kBody + end, {}},
      {"double quotes",
       "<?xpacket begin=\"\" id=\"" + kId + "\"?>" + kBody + "<?xpacket end=\"r\"?>",
       {}},
      {"white space and comments around",
       " " + begin + "\n<!-- c -->" + kBody + "\n" + end + "\n  ",
       {}},
      {"extra space", "<?xpacket begin=''  id='" + kId + "'?>" + kBody + end, {121, 91}},
      {"other id", "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9e'?>" + kBody + end, {121, 91}},
      {"no end", begin + kBody, {91}},
      {"no begin", kBody + end, {91}},
      {"bytes", "<?xpacket begin='' id='" + kId + "' bytes='1024'?>" + kBody + end, {118}},
      {"encoding", "<?xpacket begin='' id='" + kId + "' encoding='UTF-8'?>" + kBody + end, {119}},
      {"end x", begin + kBody + "<?xpacket end='x'?>", {120, 91}},
      {"unknown word", "<?xpacket begin='' id='" + kId + "' foo='1'?>" + kBody + end, {82}},
      {"second begin", begin + begin + kBody + end, {88}},
      {"second end", begin + kBody + end + end, {88}},
      {"content after", begin + kBody + end + "junk", {104}},
      {"content before the end", begin + kBody + "junk" + end, {104, 91}},
      // The rest is discarded up to the end or an error, which stays.
      {"error after", begin + kBody + end + "junk<a:b xmlns:a='u'></a:c>", {104, 63}},
      {"no wrapper element", begin + "<a:b xmlns:a='u'/>" + end, {122, 104, 91}},
      {"other instructions", "<?other x?>" + begin + kBody + end, {}},
  };
  // Each row gets a new reader, so neither findings nor statements of one packet can leak into the
  // next.
  for (const auto& c : cases) {
    vtest::XmpPacket p;
    p.read(c.packet);
    EXPECT_EQ(p.codes(), c.codes) << c.what;
  }
  // This checks the texts of the findings, not just their codes. Scanning goes on word by word
  // after an unknown one, and each finding quotes the rest of the instruction from its word on:
  // first "foo='1' bar", then "bar".
  vtest::XmpPacket p;
  p.read("<?xpacket begin='' id='" + kId + "' foo='1' bar?>" + kBody + "<?xpacket end='w'?>");
  // The count is asserted, not merely expected, because the next lines index both findings.
  ASSERT_EQ(p.findings().size(), 2u);
  EXPECT_EQ(p.findings()[0].texts, std::vector<std::string>{"foo='1' bar"});
  EXPECT_EQ(p.findings()[1].texts, std::vector<std::string>{"bar"});
}

// A packet with the description's attributes and content.
std::string packet(const std::string& attributes, const std::string& content, bool wrapper = true) {
  // The attributes are pasted directly after rdf:about='', so a non-empty string must start with a
  // space, as in " ex:a='1'". The dc and ex prefixes are declared here for attributes and content
  // alike.
  std::string rdf = "<rdf:RDF xmlns:rdf='" + kRdf +
                    "' xmlns:dc='http://purl.org/dc/elements/1.1/' "
                    "xmlns:ex='http://example.com/ex/'><rdf:Description rdf:about=''" +
                    attributes + ">" + content + "</rdf:Description></rdf:RDF>";
  // The bare rdf:RDF is still read into the same statements, but with finding 91 for the absent
  // instructions.
  if (!wrapper) return rdf;
  return "<?xpacket begin='' id='" + kId + "'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>" + rdf +
         "</x:xmpmeta><?xpacket end='w'?>";
}

TEST(RdfReader, Statements) {
  // A statement prints as subject, predicate, object and qualifier joined by " $ ". The qualifier
  // holds the language or datatype of a literal, text-lang when neither is given, or the kind of
  // object: blank, resource or type. This constant is the subject of the document itself with its
  // separator.
  const std::string about = "XMP rdf:about $ ";
  const struct {
    const char* what;
    std::string packet;
    // Statements are expected in the order the reader makes them, a node's link before its
    // contents. Nodes without a name of their own are numbered from zzz_001. White space in a
    // value counts: two blanks in ex:b print as four between the dollar signs. An rdf:li is
    // numbered by its own count, so one that follows an explicit rdf:_2 still becomes rdf:_1.
    Lines triples;
    // Rows that leave this out get an empty list, which means the packet must be read without a
    // finding.
    std::vector<int32_t> codes;
  } cases[] = {
      {"property attributes, language in force",
       packet(" xml:lang='de' dc:format='f' ex:a='1'", ""),
       {about + "dc:format $ f $ de", about + "ex:a $ 1 $ de"}},
      {"bag with the language in force",
       packet("", "<dc:subject xml:lang='fr'><rdf:Bag><rdf:li>a</rdf:li><rdf:li>b</rdf:li>"
                  "<rdf:li>c</rdf:li></rdf:Bag></dc:subject>"),
       {about + "dc:subject $ zzz_001 $ blank", "zzz_001 $ rdf:type $ rdf:Bag $ resource",
        "zzz_001 $ rdf:_1 $ a $ fr", "zzz_001 $ rdf:_2 $ b $ fr", "zzz_001 $ rdf:_3 $ c $ fr"}},
      {"a sibling's language does not carry over",
       packet("", "<dc:title><rdf:Alt><rdf:li xml:lang='de'>x</rdf:li><rdf:li>y</rdf:li>"
                  "</rdf:Alt></dc:title>"),
       {about + "dc:title $ zzz_001 $ blank", "zzz_001 $ rdf:type $ rdf:Alt $ resource",
        "zzz_001 $ rdf:_1 $ x $ de", "zzz_001 $ rdf:_2 $ y $ text-lang"}},
      {"empty properties",
       packet("", "<ex:a/><ex:b>  </ex:b><ex:c rdf:datatype='dt'> </ex:c>"),
       {about + "ex:a $  $ text-lang", about + "ex:b $    $ text-lang", about + "ex:c $   $ dt"}},
      {"resource",
       packet("", "<ex:a rdf:resource='http://r/'/>"),
       {about + "ex:a $ http://r/ $ resource"}},
      {"resource with property attributes",
       packet("", "<ex:a rdf:resource='u' ex:b='1'/>"),
       {about + "ex:a $ u $ resource", "u $ ex:b $ 1 $ text-lang"}},
      {"property attributes make a node",
       packet("", "<ex:a ex:b='1' ex:c='2'/>"),
       {about + "ex:a $ zzz_001 $ blank", "zzz_001 $ ex:b $ 1 $ text-lang",
        "zzz_001 $ ex:c $ 2 $ text-lang"}},
      {"resource with datatype or parse type",
       packet("", "<ex:a rdf:resource='u' rdf:datatype='d'/><ex:b rdf:resource='v' "
                  "rdf:parseType='Resource'/>"),
       {about + "ex:a $ u $ resource", about + "ex:a $  $ d", about + "ex:b $ v $ resource",
        about + "ex:b $ zzz_001 $ resource"},
       {100, 101}},
      {"parse type Resource",
       packet("", "<ex:a rdf:parseType='Resource'><ex:b>1</ex:b></ex:a>"),
       {about + "ex:a $ zzz_001 $ resource", "zzz_001 $ ex:b $ 1 $ text-lang"}},
      {"another parse type lifts the properties",
       packet("", "<ex:a rdf:parseType='Literal'><ex:b>1</ex:b></ex:a>"),
       {about + "ex:b $ 1 $ text-lang"}},
      {"nested description",
       packet("", "<ex:a><rdf:Description ex:b='1'/></ex:a>"),
       {about + "ex:a $ zzz_001 $ blank", "zzz_001 $ rdf:type $ rdf:Description $ resource",
        "zzz_001 $ ex:b $ 1 $ text-lang"}},
      {"nested description without the wrapper",
       packet("", "<ex:a><rdf:Description ex:b='1'/></ex:a>", false),
       {about + "ex:a $ zzz_001 $ blank", "zzz_001 $ rdf:type $ rdf:Description $ resource",
        "zzz_001 $ ex:b $ 1 $ text-lang"},
       {91}},
      {"typed node with a name",
       packet("", "<ex:a><ex:Thing rdf:about='u'><ex:b>1</ex:b></ex:Thing></ex:a>"),
       {about + "ex:a $ u $ resource", "u $ rdf:type $ ex:Thing $ resource",
        "u $ ex:b $ 1 $ text-lang"}},
      {"types", packet(" rdf:type='http://t/'", ""), {about + "rdf:type $ http://t/ $ type"}},
      {"attributes of the XML namespace are no properties",
       packet(" xml:space='preserve'", "<ex:a xml:base='b' ex:b='1'/>"),
       {about + "ex:a $ zzz_001 $ blank", "zzz_001 $ ex:b $ 1 $ text-lang"}},
      {"unprefixed attributes read as RDF",
       packet(" about='x'", "<ex:a resource='r'/>"),
       {about + "ex:a $ r $ resource"}},
      {"two descriptions describe the document",
       "<rdf:RDF xmlns:rdf='" + kRdf +
           "' xmlns:ex='http://example.com/ex/'><rdf:Description rdf:about='u1' ex:a='1'/>"
           "<rdf:Description rdf:about='u2'><ex:b>2</ex:b></rdf:Description></rdf:RDF>",
       {about + "ex:a $ 1 $ text-lang", about + "ex:b $ 2 $ text-lang"},
       {91}},
      {"items given by number",
       packet("", "<ex:a><rdf:Seq><rdf:_2>b</rdf:_2><rdf:li>a</rdf:li>"
                  "</rdf:Seq></ex:a>"),
       {about + "ex:a $ zzz_001 $ blank", "zzz_001 $ rdf:type $ rdf:Seq $ resource",
        "zzz_001 $ rdf:_2 $ b $ text-lang", "zzz_001 $ rdf:_1 $ a $ text-lang"}},
      {"a node naming itself inside",
       packet("", "<ex:a><rdf:Description rdf:about='n'><ex:self rdf:resource='n'/>"
                  "</rdf:Description></ex:a>"),
       {about + "ex:a $ n $ resource", "n $ rdf:type $ rdf:Description $ resource",
        "n $ ex:self $ n $ resource"}},
      {"CDATA and references",
       packet("", "<ex:a><![CDATA[<&>]]></ex:a><ex:b>&lt;&#38;</ex:b>"),
       {about + "ex:a $ <&> $ text-lang", about + "ex:b $ <& $ text-lang"}},
  };
  for (const auto& c : cases) {
    vtest::XmpPacket p;
    p.read(c.packet);
    EXPECT_EQ(p.triples(), c.triples) << c.what;
    EXPECT_EQ(p.codes(), c.codes) << c.what;
  }
}

TEST(RdfReader, TheTripleTraceFollowsDebugBitOneAtEachRead) {
  // The debug word is global to the process, so the test puts the old value back at the end. The
  // checks in between are EXPECTs, which do not return early and so cannot skip that step.
  const uint32_t saved = varnel::debug_word();
  vtest::DebugCapture capture;
  vtest::XmpPacket p;
  varnel::set_debug_word(1);
  p.read(packet(" dc:format='f'", ""));
  EXPECT_EQ(capture.text(), "  TRIPLE: XMP rdf:about $ dc:format $ f $ text-lang\n");
  // Without this the line of the first read would still be in the capture and the last check could
  // not tell the reads apart.
  capture.clear();
  varnel::set_debug_word(0);
  // The same reader is used again on purpose: it must look at the bit on this read and not
  // remember it from the first.
  p.read(packet(" dc:format='f'", ""));
  EXPECT_EQ(capture.text(), "");
  varnel::set_debug_word(saved);
}

TEST(RdfReader, TruncatedPacketsKeepWhatWasRead) {
  // The whole packet gives seven statements: ex:a, the dc:subject link, the Bag type, two items,
  // the ex:c link and ex:d.
  const std::string full =
      packet(" ex:a='1'", "<dc:subject><rdf:Bag><rdf:li>a</rdf:li><rdf:li>b</rdf:li></rdf:Bag>"
                          "</dc:subject><ex:c rdf:parseType='Resource'><ex:d>4</ex:d></ex:c>");
  size_t previous = 0;
  vtest::XmpPacket p;
  // The loop runs from the empty string up to and including the whole packet. One reader takes all
  // the prefixes, so each read has to start from an empty table; if statements piled up, the last
  // count would be far above seven.
  for (size_t n = 0; n <= full.size(); ++n) {
    p.read(full.substr(0, n));
    const size_t count = p.triples().size();
    // Statements only grow as more of the packet arrives (the cut end of a text may still
    // come as a statement of its own).
    EXPECT_GE(count + 1, previous) << n;
    previous = count;
    // Every proper prefix, the empty one included, must report at least one finding, so a cut
    // packet cannot pass for a complete one.
    if (n < full.size()) EXPECT_FALSE(p.codes().empty()) << n;
  }
  EXPECT_EQ(previous, 7u);
}

} // namespace

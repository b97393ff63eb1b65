// The XMP writer: the packet byte for byte, escaping, and how each kind of value is written
// (checked with xmllint and exempi, and by reading the packet back).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/support.h"
#include "support/xmp_graph.h"
#include "support/xmp_support.h"
#include "xmp/triple_store.h"
#include "xmp/xmp_writer.h"

using namespace varnel;

namespace {

// The begin attribute holds the three UTF-8 bytes of the byte order mark, which makes the header
// 53 bytes long. It ends without a line break, because each piece put after it starts with its
// own.
const std::string kHeader = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>";
const std::string kTrailer = "\r\n<?xpacket end=\"w\"?>\r\n";

// Sixteen lines of 128 spaces, each led by CR LF: 16 * 130 = 2080 bytes. The spaces must match
// exactly, since GoldenPacket compares whole packets.
std::string padding() {
  std::string p;
  for (int i = 0; i < 16; ++i)
    p += "\r\n" + std::string(128, ' ');
  return p;
}

// Lines of a body, each indented by two spaces per level.
std::string body(const std::vector<std::pair<int, std::string>>& lines) {
  // The line break goes before each line and not after it, so the result fits directly behind
  // kHeader and the first break of padding() closes the last line. Level 3, for example, gives CR
  // LF, six spaces and the text.
  std::string b;
  for (const auto& [level, text] : lines)
    b += "\r\n" + std::string(size_t(2 * level), ' ') + text;
  return b;
}

// Compares complete packets, so the order of the namespace declarations, the indentation, the line
// breaks and the padding all count. The pdf declaration stands before the dc one, as the
// properties were set in that order.
TEST(XmpWriter, GoldenPacket) {
  vtest::XmpPacket p;
  XMPDOC& xmp = p.xmp();
  xmp_set_text(xmp, "pdf:Producer", "text");
  xmp_set_lang_alt(xmp, "dc:title", "title");
  const std::string expected =
      kHeader +
      body({{0, "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"},
            {1, "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"},
            {2, "<rdf:Description rdf:about=\"\" xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\" "
                "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"},
            {3, "<pdf:Producer>text</pdf:Producer>"},
            {3, "<dc:title>"},
            {4, "<rdf:Alt>"},
            {5, "<rdf:li xml:lang=\"x-default\">title</rdf:li>"},
            {4, "</rdf:Alt>"},
            {3, "</dc:title>"},
            {2, "</rdf:Description>"},
            {1, "</rdf:RDF>"},
            {0, "</x:xmpmeta>"}}) +
      padding() + kTrailer;
  // Taken after the two setters and before the write, so that the later comparison covers the
  // write alone.
  const int changes = xmp.changes;
  const std::string written = p.write();
  EXPECT_EQ(written, expected);
  EXPECT_EQ(written.size(), 53 + (expected.size() - 53 - 2048 - 32 - 23) + 2048 + 32 + 23);
  EXPECT_EQ(xmp.changes, changes); // writing changes nothing

  // Without any statement the packet keeps its full frame, and the description becomes a single
  // self-closing element that declares no namespaces.
  vtest::XmpPacket empty;
  EXPECT_EQ(empty.write(),
            kHeader +
                body({{0, "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"},
                      {1, "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"},
                      {2, "<rdf:Description rdf:about=\"\" />"},
                      {1, "</rdf:RDF>"},
                      {0, "</x:xmpmeta>"}}) +
                padding() + kTrailer);
}

TEST(XmpWriter, Escaping) {
  vtest::XmpPacket p;
  XMPDOC& xmp = p.xmp();
  const struct {
    std::string text;
    std::string written;
  } cases[] = {
      {"a<b & c>", "a&lt;b &amp; c>"},
      {"say \"x\"", "say &quot;x&quot;"},
      {"l1\nl2\tt\rr", "l1&#xA;l2&#x9;t&#xD;r"},
      {"]]>", "]]&gt;"},
      {"]>]]]>", "]>]]]&gt;"},
      {"\x01x\x1F", "?x?"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"\xC3(", "?("},              // a lead byte without its continuation
      {"a\xE2\x82", "a??"},         // cut short
      {"\xC0\xAF", "??"},           // overlong
      {"\xED\xA0\x80", "???"},      // a surrogate
      {"\xEF\xBF\xBE", "???"},      // U+FFFE
      {"\xF4\x90\x80\x80", "????"}, // above U+10FFFF
      {"\x80", "?"},
  };
  for (const auto& c : cases) {
    // Moves the end of the output back to its start, so that each case is compared without the
    // text of the cases before it.
    xmp.output->dend = xmp.output->buf_start;
    xmp_escape_text(xmp, c.text.c_str());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(xmp.output->data()), xmp.output->size()),
              c.written)
        << vtest::to_hex(c.text);
  }
}

const std::string kRdfNs = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";

// A packet whose description has the content.
std::string described(const std::string& content) {
  // The description declares dc and ex, so the content may use both prefixes without declaring
  // them. The attributes here are in single quotes while the expected fragments have double ones,
  // so a fragment with an attribute can't match text that was merely copied through.
  return "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='" + kRdfNs +
         "'><rdf:Description xmlns:dc='http://purl.org/dc/elements/1.1/' "
         "xmlns:ex='http://example.com/ex/'>" +
         content + "</rdf:Description></rdf:RDF></x:xmpmeta>";
}

// Each case builds a packet, writes it, looks for fragments that must or must not appear, then
// reads the result into a new packet and compares the two graphs. The files are kept so that
// xmllint and exempi can judge them all at the end.
TEST(XmpWriter, ValuesOfEveryKindAreWrittenSoThatReadersGetThemBack) {
  using Build = void (*)(vtest::XmpPacket&);
  // The build steps are lambdas without captures, which convert to the plain function pointer
  // Build; whatever they need has to come through the packet argument.
  const struct {
    const char* what;
    Build build;
    std::vector<std::string> present; // fragments of the written packet
    std::vector<std::string> absent;
  } cases[] = {
      {"languages",
       [](vtest::XmpPacket& p) {
         // Only the first property has a language. The bare dc:source fragment shows that the
         // language doesn't carry over to the next one.
         p.read(described("<dc:rights xml:lang='de'>r</dc:rights><dc:source>s</dc:source>"));
       },
       {"<dc:rights xml:lang=\"de\">r</dc:rights>", "<dc:source>s</dc:source>"},
       {}},
      {"items in order and out of it",
       [](vtest::XmpPacket& p) {
         // Items numbered from one without a gap are written as rdf:li. The lone rdf:_2 has to
         // keep its number, because an rdf:li in its place would be read back as item 1.
         p.read(described("<dc:subject><rdf:Bag><rdf:li>one</rdf:li><rdf:li>two</rdf:li>"
                          "</rdf:Bag></dc:subject><dc:type><rdf:Bag><rdf:_2>lone</rdf:_2>"
                          "</rdf:Bag></dc:type>"));
       },
       {"<rdf:li>one</rdf:li>", "<rdf:li>two</rdf:li>", "<rdf:_2>lone</rdf:_2>"},
       {}},
      {"namespaces nobody declared",
       [](vtest::XmpPacket& p) {
         // The statements are added straight to the store, so no packet text supplies their
         // namespaces. For pdfx the writer still gives a URI, for the unknown prefix it writes
         // "?", and names without a prefix or with the prefix xmlns are left out.
         XMPDOC& x = p.xmp();
         xmp_add_triple(x, kXmpAbout, xmp_pool(x, "pdfx:Company"), "c", x.names.text_lang);
         xmp_add_triple(x, kXmpAbout, xmp_pool(x, "nobody:p"), "n", x.names.text_lang);
         xmp_add_triple(x, kXmpAbout, xmp_pool(x, "unprefixed"), "u", x.names.text_lang);
         xmp_add_triple(x, kXmpAbout, xmp_pool(x, "xmlns:p"), "u", x.names.text_lang);
       },
       {"xmlns:pdfx=\"http://ns.adobe.com/pdfx/1.3/\"", "xmlns:nobody=\"?\"",
        "<pdfx:Company>c</pdfx:Company>"},
       {"unprefixed", "xmlns:p=", "xmlns:=", "xmlns:xmlns"}},
      {"an unprefixed property of the packet",
       [](vtest::XmpPacket& p) {
         // The element gets its namespace from a default declaration and has no prefix of its own,
         // so the writer makes up ns1 and binds it to the same URI.
         p.read(described("<Nick xmlns='http://example.com/nick/'>n</Nick>"));
       },
       {"xmlns:ns1=\"http://example.com/nick/\"", "<ns1:Nick>n</ns1:Nick>"},
       {"\"?\""}},
      {"a URI",
       [](vtest::XmpPacket& p) { p.read(described("<ex:web rdf:resource='http://r/'/>")); },
       {"<ex:web rdf:resource=\"http://r/\" />"},
       {"parseType"}},
      {"named nodes and a typed one",
       [](vtest::XmpPacket& p) {
         // The node u is the value of two properties: its content is written at the first, and the
         // second only refers to it by rdf:resource. The typed node v takes its type as the
         // element name, so no rdf:type may appear beside it.
         p.read(described("<dc:source rdf:resource='u' dc:format='f'/>"
                          "<dc:relation><ex:Thing rdf:about='v' dc:format='g'/></dc:relation>"
                          "<dc:coverage rdf:resource='u'/>"));
       },
       {"<rdf:Description rdf:about=\"u\">", "<dc:format>f</dc:format>",
        "<ex:Thing xmlns:ex=\"http://example.com/ex/\" rdf:about=\"v\">",
        "<dc:coverage rdf:resource=\"u\" />"},
       {"parseType", "<rdf:type"}},
      {"types and datatypes",
       [](vtest::XmpPacket& p) {
         p.read(described("<ex:n rdf:datatype='http://www.w3.org/2001/XMLSchema#int'></ex:n>"
                          "<ex:node rdf:parseType='Resource' rdf:type='x'><rdf:type "
                          "rdf:resource='http://t/'/></ex:node>") +
                "");
         XMPDOC& x = p.xmp();
         // This type belongs to the packet's main node. It is expected as an rdf:type property
         // with a resource, since a URI can't serve as an element name; the absent "<http:" checks
         // that.
         xmp_add_triple(x, kXmpAbout, x.names.rdf_type, "http://top/", x.names.type);
       },
       {"<ex:n rdf:datatype=\"http://www.w3.org/2001/XMLSchema#int\"></ex:n>",
        "<rdf:type rdf:resource=\"http://t/\" />", "<rdf:type rdf:resource=\"http://top/\" />"},
       {"<http:", "xml:lang=\"http"}},
      {"a node that names itself",
       [](vtest::XmpPacket& p) {
         // The node n is its own dc:relation. The inner mention has to come out as a plain
         // reference, as writing its content again would never end.
         p.read(described("<dc:source><rdf:Description rdf:about='n'><dc:relation "
                          "rdf:resource='n'/></rdf:Description></dc:source>"));
       },
       {"<rdf:Description rdf:about=\"n\">", "<dc:relation rdf:resource=\"n\" />"},
       {}},
      {"blank nodes apart from names read from the packet",
       [](vtest::XmpPacket& p) {
         // One node is named zzz_001 by the packet and the Bag has no name at all. The first must
         // keep its rdf:about, and the second must still be written in place with its item.
         p.read(described("<dc:source><rdf:Description rdf:about='zzz_001' dc:format='a'/>"
                          "</dc:source><dc:relation><rdf:Bag><rdf:li>b</rdf:li></rdf:Bag>"
                          "</dc:relation>"));
       },
       {"<rdf:Description rdf:about=\"zzz_001\">", "<rdf:li>b</rdf:li>"},
       {}},
      {"a property repeated",
       [](vtest::XmpPacket& p) {
         // Of two values for the same property of the same node, the first is written and the
         // second isn't.
         p.read(described("<dc:format>first</dc:format><dc:format>second</dc:format>"));
       },
       {"<dc:format>first</dc:format>"},
       {"second"}},
      {"statements nothing leads to",
       [](vtest::XmpPacket& p) {
         p.read(described("<ex:s rdf:parseType='Resource'><ex:id>1</ex:id></ex:s>"));
         XMPDOC& x = p.xmp();
         // No statement has "elsewhere" as its value, so there is no place in the tree under the
         // main node where this one could be written.
         xmp_add_triple(x, xmp_pool(x, "elsewhere"), xmp_pool(x, "dc:format"), "lost",
                        x.names.text_lang);
       },
       {"<ex:s rdf:parseType=\"Resource\">", "<ex:id>1</ex:id>"},
       {"lost"}},
      {"texts that are no UTF-8",
       [](vtest::XmpPacket& p) { p.read(described("<dc:format>caf\xE9 ]]></dc:format>")); },
       {"<dc:format>caf? ]]&gt;</dc:format>"},
       {}},
  };
  const std::string dir = vtest::temp_dir();
  std::vector<std::string> files;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string written, graph;
    {
      // The first packet lives only in this block. What is left for the comparison is its written
      // form and the text of its graph, so the second packet starts with nothing from it.
      vtest::XmpPacket p;
      c.build(p);
      written = p.write();
      graph = vtest::xmp_graph_text(p.xmp());
    }
    for (const std::string& f : c.present)
      EXPECT_NE(written.find(f), std::string::npos) << f << "\n" << written;
    for (const std::string& f : c.absent)
      EXPECT_EQ(written.find(f), std::string::npos) << f << "\n" << written;
    vtest::XmpPacket again;
    again.read(written);
    // Reading the written packet must give no findings, even where the source text was damaged, as
    // in the case with a stray byte.
    EXPECT_EQ(again.codes(), std::vector<int32_t>{});
    EXPECT_EQ(vtest::xmp_graph_text(again.xmp()), graph);
    // The number is the count of files before this one is added, so the first case is case0.xmp
    // and the names follow the order of the table.
    files.push_back(dir + "/case" + std::to_string(files.size()) + ".xmp");
    vtest::write_file(files.back(), written);
  }
  ASSERT_TRUE(vtest::require_tool("xmllint"));
  std::string command = "xmllint --noout";
  for (const std::string& f : files)
    command += " " + vtest::shell_quote(f);
  const vtest::CommandResult lint = vtest::run_command(command, true);
  EXPECT_EQ(lint.exit_code, 0) << lint.out;
  // The result is the set of files exempi could dump, so the loop below can name each one it
  // rejected.
  const std::set<std::string> dumped = vtest::exempi_dumped(files);
  for (const std::string& f : files)
    EXPECT_TRUE(dumped.count(f)) << "exempi rejects " << f;
}

} // namespace

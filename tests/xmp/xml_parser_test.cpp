// The XML pull parser: malformed markup and its findings, character references, encodings,
// terminators, namespaces and the stream it borrows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/filter.h"
#include "core/memstream.h"
#include "support/xmp_support.h"
#include "xmp/rdf_reader.h"
#include "xmp/triple_store.h"
#include "xmp/xml_parser.h"

using namespace varnel;

namespace {

const std::string kRdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
const std::string kBegin = "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>";
const std::string kEnd = "<?xpacket end='w'?>";
const std::string kProducer = "XMP rdf:about $ pdf:Producer $ P $ text-lang";

// A whole packet whose description holds pdf:Producer "P", then body.
std::string wrap(const std::string& body) {
  return kBegin + "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='" + kRdf +
         "'><rdf:Description rdf:about='' xmlns:pdf='http://ns.adobe.com/pdf/1.3/' "
         "xmlns:dc='http://purl.org/dc/elements/1.1/'><pdf:Producer>P</pdf:Producer>" +
         body + "</rdf:Description></rdf:RDF></x:xmpmeta>" + kEnd;
}

TEST(XmlParser, MalformedMarkupReportsItsCodeAndKeepsWhatCameBefore) {
  const std::string format = "XMP rdf:about $ dc:format $ x $ text-lang";
  const struct {
    const char* what;
    std::string packet;
    std::vector<int32_t> codes;
    std::vector<std::string> first_texts; // of the first finding
    std::vector<std::string> triples;
  } cases[] = {
      {"no =", wrap("<dc:format a>x</dc:format>"), {54, 106, 91}, {}, {kProducer}},
      {"unquoted", wrap("<dc:format a=x>x</dc:format>"), {55, 106, 91}, {"#0078"}, {kProducer}},
      {"entity", wrap("<dc:format>x&copy;</dc:format>"), {56, 106, 91}, {}, {kProducer, format}},
      {"NUL", wrap("<dc:format>x&#0;</dc:format>"), {56, 106, 91}, {}, {kProducer, format}},
      {"surrogate",
       wrap("<dc:format>x&#xD800;</dc:format>"),
       {56, 106, 91},
       {},
       {kProducer, format}},
      {"30 digits",
       wrap("<dc:format>x&#123456789012345678901234567890;</dc:format>"),
       {56, 106, 91},
       {},
       {kProducer, format}},
      {"U+FFFE", wrap("<dc:format>x&#xFFFE;</dc:format>"), {56, 106, 91}, {}, {kProducer, format}},
      {"no digits", wrap("<dc:format>x&#;</dc:format>"), {56, 106, 91}, {}, {kProducer, format}},
      {"name", wrap("<dc:1x>x</dc:1x>"), {57, 106, 91}, {"#0031"}, {kProducer}},
      {"mismatch",
       wrap("<dc:format>x</dc:formax>"),
       {63, 106, 91},
       {"dc", "formax", "dc", "format"},
       {kProducer, format}},
      {"mismatch at the top",
       "<x:xmpmeta xmlns:x='adobe:ns:meta/'></x:xmpmetb>",
       {63, 102, 91},
       {"x", "xmpmetb", "x", "xmpmeta"},
       {}},
      {"mismatch one level down",
       "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='" + kRdf +
           "'></rdf:RDFX></x:xmpmeta>",
       {63, 106, 91},
       {"rdf", "RDFX", "rdf", "RDF"},
       {}},
      {"control", "\x01" + wrap(""), {73, 122, 91}, {"#0001"}, {}},
      {"comment", wrap("<!-- x"), {78, 106, 91}, {}, {kProducer}},
      {"comment opener", wrap("<!-x-->"), {78, 106, 91}, {}, {kProducer}},
      {"CDATA opener", wrap("<![CDATX[x]]>"), {78, 106, 91}, {}, {kProducer}},
      {"slash", wrap("<dc:format/ >"), {78, 106, 91}, {}, {kProducer}},
      {"attribute prefix",
       wrap("<dc:format foo:a='1'>x</dc:format>"),
       {80, 106, 91},
       {},
       {kProducer}},
      {"element prefix", wrap("<foo:bar>x</foo:bar>"), {81, 106, 91}, {}, {kProducer}},
      {"doctype", wrap("<!DOCTYPE x>"), {86, 106, 91}, {"#0044"}, {kProducer}},
      {"end tag", wrap("<dc:format>x</dc:format y>"), {87, 106, 91}, {}, {kProducer, format}},
      {"end at the top", "</x:xmpmeta>", {105, 122, 91}, {}, {}},
      {"open value", wrap("<dc:format a=\"1>x</dc:format>"), {107, 106, 91}, {}, {kProducer}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vtest::XmpPacket p;
    p.read(c.packet);
    EXPECT_EQ(p.codes(), c.codes);
    if (!p.findings().empty()) EXPECT_EQ(p.findings()[0].texts, c.first_texts);
    EXPECT_EQ(p.triples(), c.triples);
    int errors = 0, changes = 0;
    for (const auto& f : p.findings()) {
      errors += f.flags == 4;
      changes += f.flags == 1 || f.flags == 3;
    }
    EXPECT_EQ(p.xmp().errors, errors);
    EXPECT_EQ(p.xmp().changes, changes);
    // Flags: 80 and 122 are errors, 91 fixable, the others fixed.
    for (const auto& f : p.findings())
      EXPECT_EQ(f.flags, f.code == 80 || f.code == 122 ? 4u : f.code == 91 ? 1u : 3u) << f.code;
  }
  // The open-element count of 106.
  vtest::XmpPacket p;
  p.read(wrap("<dc:format>x&copy;</dc:format>"));
  EXPECT_EQ(p.findings()[1].texts, std::vector<std::string>{"4"});
}

// The value of pdf:Producer in a packet made of the bytes.
std::string producer(vtest::XmpPacket& p, const std::string& packet) {
  p.read(packet);
  XMPTRIPLE* t = xmp_find(p.xmp(), kXmpAbout, p.xmp().names.pdf_Producer);
  return t ? t->object : "(none)";
}

// The packet in UTF-16 or UTF-32 (each byte of an ASCII text becomes a unit; the value gets
// the given units, already encoded).
std::string widen(const std::string& ascii, int bytes, bool big_endian) {
  std::string out;
  for (char ch : ascii) {
    std::string unit(size_t(bytes), '\0');
    unit[big_endian ? size_t(bytes) - 1 : 0] = ch;
    out += unit;
  }
  return out;
}

TEST(XmlParser, CharactersArriveAsUtf8) {
  vtest::XmpPacket p;
  const std::string head = wrap("").substr(0, wrap("").find("<pdf:Producer>") + 14);
  const std::string tail = wrap("").substr(wrap("").find("P</pdf:Producer>") + 1);
  EXPECT_EQ(producer(p, head + "&#233;&#xE9;&lt;&amp;&gt;&quot;&apos;" + tail),
            "\xC3\xA9\xC3\xA9<&>\"'");
  EXPECT_EQ(producer(p, head + "&#x1F600;" + tail), "\xF0\x9F\x98\x80");
  EXPECT_EQ(p.codes(), std::vector<int32_t>{});

  // UTF-16 little-endian: a surrogate pair is one character; UTF-32 big-endian with a mark.
  const std::string le =
      widen(head, 2, false) + std::string("\x3D\xD8\x00\xDE", 4) + widen(tail, 2, false);
  EXPECT_EQ(producer(p, le), "\xF0\x9F\x98\x80");
  EXPECT_EQ(p.xmp().encoding, 16);
  const std::string be32 = std::string("\x00\x00\xFE\xFF", 4) + widen(head, 4, true) +
                           std::string("\x00\x01\xF6\x00", 4) + widen(tail, 4, true);
  EXPECT_EQ(producer(p, be32), "\xF0\x9F\x98\x80");
  EXPECT_EQ(p.xmp().encoding, -32);
  EXPECT_EQ(p.codes(), std::vector<int32_t>{});
  // A lone surrogate is dropped (it splits the text: what follows it is not read as the
  // value).
  const std::string lone =
      widen(head + "a", 2, false) + std::string("\x00\xD8", 2) + widen("b" + tail, 2, false);
  EXPECT_EQ(producer(p, lone), "a");
}

TEST(XmlParser, ShortPacketsAreUtf8AndTheEncodingIsSeenWhateverIsBuffered) {
  // 17 bytes that look like UTF-16 are read as UTF-8; 18 are UTF-16.
  for (size_t n : {size_t(17), size_t(18)}) {
    std::string bytes = widen("<a/>     ", 2, false).substr(0, n);
    vtest::XmpPacket p;
    p.read(bytes);
    EXPECT_EQ(p.xmp().encoding, n == 17 ? 0 : 16) << n;
  }
  // A stream that hands out one byte at a time.
  struct Trickle : FILTER {
    std::string data;
    size_t next = 0;
    int closes = 0;
    explicit Trickle(std::string d) : data(std::move(d)) {}
    void fill() override {
      if (next >= data.size()) {
        eod = true;
        rptr = dend;
        return;
      }
      buf_start = rptr = reinterpret_cast<uint8_t*>(&data[next]);
      dend = buf_end = rptr + 1;
      position = int64_t(++next);
    }
    void close() override {
      ++closes;
      FILTER::close();
    }
  };
  vtest::XmpPacket p;
  Trickle in(widen(wrap(""), 2, true));
  EXPECT_EQ(parse_xmp(p.xmp(), &in), 1);
  read_xmp(p.xmp());
  EXPECT_EQ(p.xmp().encoding, -16);
  EXPECT_EQ(p.triples(), std::vector<std::string>{kProducer});
  EXPECT_EQ(p.codes(), std::vector<int32_t>{});
  EXPECT_EQ(in.closes, 0);

  // Giving up on a packet leaves the stream to its owner.
  Trickle bad(wrap("<dc:format>&copy;</dc:format>"));
  parse_xmp(p.xmp(), &bad);
  read_xmp(p.xmp());
  EXPECT_EQ(p.codes(), (std::vector<int32_t>{56, 106, 91}));
  EXPECT_EQ(bad.closes, 0);
  EXPECT_EQ(p.xmp().input, nullptr);
  EXPECT_GT(bad.getc(), 0); // the owner may still read it
}

// The tokens of a packet: kind and value (or name).
std::string tokens(const std::string& packet) {
  vtest::XmpPacket p;
  XMPDOC& xmp = p.xmp();
  FilterPtr<> in(new_memory_filter(reinterpret_cast<const uint8_t*>(packet.data()), packet.size()));
  parse_xmp(xmp, in.get());
  std::string out;
  for (int i = 0; i < 40; ++i) {
    const int32_t k = xmp.last_kind;
    const XMPTOKEN& t = xml_current(xmp);
    out += std::to_string(k);
    if (k == XML_START || k == XML_END)
      out += std::string(":") + xml_token_name(xmp, t);
    else if (k >= 0 && k < XML_EOF)
      out += "'" + std::string(t.value) + "'";
    out += " ";
    if (k == XML_EOF || k < 0) break;
    xml_next_token(xmp);
  }
  return out;
}

TEST(XmlParser, Tokens) {
  const std::string ns = " xmlns:a='u'";
  const struct {
    std::string packet;
    std::string tokens;
  } cases[] = {
      // An empty element gives its start and then its end.
      {"<a:b" + ns + "/>", "1:a:b 2:a:b 7 "},
      // Terminators after repeated characters.
      {"<a:b" + ns + "><![CDATA[x]]]]></a:b>", "1:a:b 5'x]]' 2:a:b 7 "},
      {"<a:b" + ns + "><!-- c ---></a:b>", "1:a:b 4' c -' 2:a:b 7 "},
      {"<a:b" + ns + "><?pi x?y ??></a:b>", "1:a:b 3'pi x?y ?' 2:a:b 7 "},
      // A forbidden character splits a text and is dropped.
      {"<a:b" + ns + ">x\x01y</a:b>", "1:a:b 6'x' 6'y' 2:a:b 7 "},
      {"<a:b" + ns + ">\t \r\n</a:b>", "1:a:b 0'\t \r\n' 2:a:b 7 "},
      // An error kind stays.
      {"<a:b" + ns + "></a:c>", "1:a:b -63 "},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tokens(c.packet), c.tokens) << c.packet;
}

TEST(XmlParser, Declarations) {
  const struct {
    std::string head;
    int result;
  } cases[] = {
      {"", 1},
      {"<?xml version='1.0'?>", 1},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone='yes' ?>", 1},
      {"<?xml version='1.0' encoding='utf-16'?>", 1},
      {"<?xml version='1.0' encoding='ISO-8859-1'?>", 0},
      {"<?xml version='1.1'?>", 0},
      {"<?xmlversion='1.0'?>", 0},
      {"\xEF\xBB\xBF<?xml version='1.0'?>", 1},
      {" <?xml version='1.0'?>", 0}, // the first character is not "<"
  };
  for (const auto& c : cases) {
    vtest::XmpPacket p;
    EXPECT_EQ(producer(p, c.head + wrap("")), "P") << c.head;
    EXPECT_EQ(p.xmp().declaration_result, c.result) << c.head;
  }
}

TEST(XmlParser, NamespacesGiveStandardPrefixes) {
  const std::string pdfaid = "http://www.aiim.org/pdfa/ns/id/";
  const struct {
    std::string declarations;
    std::string element;
    std::vector<int32_t> codes;
    std::vector<std::string> texts;
    std::string predicate;
  } cases[] = {
      {"xmlns:pdfa='" + pdfaid + "'", "<pdfa:part>1</pdfa:part>", {75}, {"pdfa"}, "pdfaid:part"},
      {"xmlns:pdfaid='http://example.com/id/'",
       "<pdfaid:part>1</pdfaid:part>",
       {76},
       {"pdfaid"},
       "pdfaid:part"},
      {"xmlns:ext='http://www.aiim.org/pdfa/ns/extension/'",
       "<ext:schemas>1</ext:schemas>",
       {74},
       {"ext", "pdfaExtension"},
       "pdfaExtension:schemas"},
      {"xmlns:pdfaSchema='http://example.com/s#'",
       "<pdfaSchema:x>1</pdfaSchema:x>",
       {77},
       {"pdfaSchema"},
       "pdfaSchema:x"},
      {"xmlns:xap='http://ns.adobe.com/xap/1.0/'",
       "<xap:CreatorTool>1</xap:CreatorTool>",
       {},
       {},
       "xmp:CreatorTool"},
      {"", "<Producer xmlns='http://ns.adobe.com/pdf/1.3/'>1</Producer>", {}, {}, "pdf:Producer"},
      // A namespace outside the table keeps its prefix; without one, or when the prefix stands
      // for another namespace, a made-up one.
      {"xmlns:my='http://example.com/my/'", "<my:p>1</my:p>", {}, {}, "my:p"},
      {"", "<p xmlns='http://example.com/my/'>1</p>", {}, {}, "ns1:p"},
      {"xmlns:dc='http://purl.org/dc/elements/1.1'", "<dc:title>1</dc:title>", {}, {}, "ns1:title"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.element);
    vtest::XmpPacket p;
    p.read(kBegin + "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='" + kRdf +
           "'><rdf:Description " + c.declarations + ">" + c.element +
           "</rdf:Description></rdf:RDF></x:xmpmeta>" + kEnd);
    EXPECT_EQ(p.codes(), c.codes);
    if (!c.texts.empty()) EXPECT_EQ(p.findings()[0].texts, c.texts);
    ASSERT_EQ(p.triples().size(), 1u);
    EXPECT_EQ(p.triples()[0], "XMP rdf:about $ " + c.predicate + " $ 1 $ text-lang");
  }
  // A prefix bound to a second namespace in another element gets a made-up prefix there.
  vtest::XmpPacket p;
  p.read(kBegin + "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='" + kRdf +
         "'><rdf:Description xmlns:a='http://one/'><a:p>1</a:p></rdf:Description>"
         "<rdf:Description xmlns:a='http://two/'><a:p>2</a:p></rdf:Description>"
         "<rdf:Description xmlns:b='http://one/'><b:p>3</b:p></rdf:Description>"
         "</rdf:RDF></x:xmpmeta>" +
         kEnd);
  EXPECT_EQ(p.triples(), (std::vector<std::string>{"XMP rdf:about $ a:p $ 1 $ text-lang",
                                                   "XMP rdf:about $ ns1:p $ 2 $ text-lang",
                                                   "XMP rdf:about $ a:p $ 3 $ text-lang"}));
}

TEST(XmlParser, TenThousandNestedElementsEndTheInputAtTheDepthLimit) {
  std::string packet = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='" + kRdf +
                       "'><rdf:Description xmlns:dc='http://purl.org/dc/elements/1.1/'>";
  for (int i = 0; i < 10000; ++i)
    packet += "<dc:a rdf:parseType='Resource'>";
  packet += "x";
  vtest::XmpPacket p;
  p.read(packet);
  ASSERT_GE(p.findings().size(), 1u);
  EXPECT_EQ(p.findings()[0].code, 106);
  EXPECT_EQ(p.findings()[0].texts, std::vector<std::string>{"1000"});
  EXPECT_EQ(p.xmp().triple_count, 1000 - 3); // one per parseType level below the description
  // The writer descends as far as a reader could read it again.
  const std::string written = p.write();
  vtest::XmpPacket again;
  again.read(written);
  EXPECT_EQ(again.codes(), std::vector<int32_t>{});
  EXPECT_GT(again.xmp().triple_count, 900);
}

} // namespace

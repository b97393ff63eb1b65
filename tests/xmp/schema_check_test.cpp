// Validation of XMP properties against the schema tables and the extension schemas a packet
// declares: findings, repairs in the triple table and the packet written from them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/targets.h"
#include "support/debug_capture.h"
#include "support/support.h"
#include "support/xmp_support.h"
#include "xmp/extension_schemas.h"
#include "xmp/schema_check.h"
#include "xmp/triple_store.h"

namespace {

using varnel::XMPDOC;

// Targets as the tool sets them: PDF/A-1b, PDF/A-2b, PDF/A-4 (conformance modes with bit 3).
enum Target { kPdfa1, kPdfa2, kPdfa4 };

// A finding reduced to what the tables below compare. The texts are left out, so a change of
// wording does not disturb these tests.
struct Finding {
  int32_t code;
  // In the rows below, 1 goes with a value that the repair rewrites, 3 with a repair that removes
  // something, such as an unknown property or a repeat, and 4 with an error that is reported and
  // left as it is.
  uint32_t flags;
  bool operator==(const Finding& o) const { return code == o.code && flags == o.flags; }
};

// Lets gtest print a mismatch as {code, flags}; without it the elements would be shown as raw
// bytes.
std::ostream& operator<<(std::ostream& os, const Finding& f) {
  return os << "{" << f.code << ", " << f.flags << "}";
}

// Validates the packet for the target as the identification check does.
void validate(vtest::XmpPacket& p, Target target, const std::string& packet,
              std::vector<int32_t> donotfix = {}) {
  // All three modes share bit 3: 0x0D is 8 + 4 + 1 and 0x88 is 0x80 + 8. Codes in donotfix are
  // still reported, but with flag 4 and without their repair, as the FixGate test shows.
  p.validate(packet,
             target == kPdfa1   ? 0x08
             : target == kPdfa2 ? 0x0D
                                : 0x88,
             target == kPdfa4 ? 4 : 1, donotfix);
}

// Keeps the order in which the checks reported, which the expected lists rely on.
std::vector<Finding> findings(const vtest::XmpPacket& p) {
  std::vector<Finding> out;
  for (const auto& f : p.findings())
    out.push_back({f.code, f.flags});
  return out;
}

// The result starts with a space so that it can be pasted straight after an element name or
// another attribute: "<foo:bar" + kFoo + ">" is a complete start tag. The tests declare a prefix
// on the very property that uses it.
std::string ns(const char* prefix, const char* uri) {
  return std::string(" xmlns:") + prefix + "='" + uri + "'";
}
const std::string kExif = ns("exif", "http://ns.adobe.com/exif/1.0/");
const std::string kMM = ns("xmpMM", "http://ns.adobe.com/xap/1.0/mm/");
const std::string kCrs = ns("crs", "http://ns.adobe.com/camera-raw-settings/1.0/");
const std::string kRights = ns("xmpRights", "http://ns.adobe.com/xap/1.0/rights/");
const std::string kFoo = ns("foo", "http://example.com/foo/");

// Each row is one property body. It is wrapped into a packet and validated for its target, the
// findings are compared, and the repaired table is written back to text. Rows come in near pairs
// that mark where a check changes its mind, such as .5 against a lone point.
TEST(SchemaCheck, ValuesByType) {
  const struct {
    const char* what;
    Target target;
    // The rows pin down the value syntax. A real may be "1." or ".5" but not "1e5". Integers and
    // choices may have blanks around them. A Boolean is "True", and "true" is an error. A date
    // alone needs no zone, but a time does: 2024-01-01 passes and 2024-01-01T10:00:00 gives 58.
    std::string body;
    // The same code can carry different flags, depending on whether a repair is possible. A
    // literal in place of a bag is wrapped (68 with 1), but not when it has a language (68 with
    // 4). Code 65, a node in place of a simple value, is repaired for text and URIs, while a
    // choice is left alone.
    std::vector<Finding> expected;
    std::string written; // a text the repaired packet holds, when not empty
  } cases[] = {
      {"real 1.", kPdfa2, "<crs:CropAngle" + kCrs + ">1.</crs:CropAngle>", {}, ""},
      {"real .5", kPdfa2, "<crs:CropAngle" + kCrs + ">.5</crs:CropAngle>", {}, ""},
      {"real 1e5", kPdfa2, "<crs:CropAngle" + kCrs + ">1e5</crs:CropAngle>", {{484, 4}}, ""},
      {"real .", kPdfa2, "<crs:CropAngle" + kCrs + ">.</crs:CropAngle>", {{484, 4}}, ""},
      {"rating is real", kPdfa2, "<xmp:Rating>1.0</xmp:Rating>", {}, ""},
      {"crs is unknown to PDF/A-1",
       kPdfa1,
       "<crs:CropAngle" + kCrs + ">1</crs:CropAngle>",
       {{99, 3}},
       ""},
      {"integer with spaces",
       kPdfa1,
       "<exif:PixelXDimension" + kExif + "> -12 </exif:PixelXDimension>",
       {},
       ""},
      {"integer 1.5",
       kPdfa1,
       "<exif:PixelXDimension" + kExif + ">1.5</exif:PixelXDimension>",
       {{484, 4}},
       ""},
      {"choice with spaces",
       kPdfa1,
       "<exif:ColorSpace" + kExif + "> 65535 </exif:ColorSpace>",
       {},
       ""},
      {"choice not listed",
       kPdfa1,
       "<exif:ColorSpace" + kExif + ">2</exif:ColorSpace>",
       {{484, 4}},
       ""},
      {"uri without scheme",
       kPdfa1,
       "<xmpMM:DocumentID" + kMM + ">1234-5678</xmpMM:DocumentID>",
       {{67, 1}},
       "<xmpMM:DocumentID>uuid:1234-5678</xmpMM:DocumentID>"},
      {"uri with a dot",
       kPdfa1,
       "<xmpMM:DocumentID" + kMM + ">a.b</xmpMM:DocumentID>",
       {{67, 1}},
       "<xmpMM:DocumentID>http://a.b</xmpMM:DocumentID>"},
      {"uri with a scheme",
       kPdfa1,
       "<xmpMM:DocumentID" + kMM + ">urn:x</xmpMM:DocumentID>",
       {},
       ""},
      {"boolean true",
       kPdfa1,
       "<xmpRights:Marked" + kRights + ">true</xmpRights:Marked>",
       {{484, 4}},
       ""},
      {"boolean True", kPdfa1, "<xmpRights:Marked" + kRights + ">True</xmpRights:Marked>", {}, ""},
      {"bag as a literal", kPdfa1, "<dc:subject>a</dc:subject>", {{68, 1}}, "<rdf:Bag>"},
      {"bag as a literal with a language",
       kPdfa1,
       "<dc:subject xml:lang='en'>a</dc:subject>",
       {{68, 4}},
       ""},
      {"seq given as a bag",
       kPdfa1,
       "<dc:creator><rdf:Bag><rdf:li>A</rdf:li></rdf:Bag></dc:creator>",
       {{69, 1}},
       "<rdf:Seq>"},
      {"date without a zone",
       kPdfa1,
       "<xmp:CreateDate>2024-01-01T10:00:00</xmp:CreateDate>",
       {{58, 4}},
       ""},
      {"date only", kPdfa1, "<xmp:CreateDate>2024-01-01</xmp:CreateDate>", {}, ""},
      {"date with minutes and zone",
       kPdfa1,
       "<xmp:CreateDate>1997-07-16T19:20+01:00</xmp:CreateDate>",
       {},
       ""},
      {"date as a node",
       kPdfa1,
       "<xmp:CreateDate rdf:parseType='Resource'><dc:format>x</dc:format></xmp:CreateDate>",
       {{64, 4}},
       ""},
      {"date items checked",
       kPdfa1,
       "<dc:date><rdf:Seq><rdf:li>2024</rdf:li><rdf:li>x</rdf:li></rdf:Seq></dc:date>",
       {{58, 4}},
       ""},
      {"unknown under PDF/A-4", kPdfa4, "<foo:bar" + kFoo + ">1</foo:bar>", {}, "<foo:bar>"},
      {"unknown under PDF/A-2", kPdfa2, "<foo:bar" + kFoo + ">1</foo:bar>", {{99, 3}}, ""},
      {"repeated property",
       kPdfa1,
       "<dc:format>a</dc:format><dc:format>b</dc:format>",
       {{322, 3}},
       "<dc:format>a</dc:format>"},
      {"structure as a literal",
       kPdfa1,
       "<xmpMM:DerivedFrom" + kMM + ">x</xmpMM:DerivedFrom>",
       {{66, 4}},
       ""},
      {"unknown structure field",
       kPdfa1,
       "<xmpMM:DerivedFrom" + kMM + " rdf:parseType='Resource'><foo:x" + kFoo +
           ">1</foo:x></xmpMM:DerivedFrom>",
       {{99, 3}},
       ""},
      {"structure field checked by type",
       kPdfa1,
       "<xmpMM:History" + kMM +
           "><rdf:Seq><rdf:li rdf:parseType='Resource'><stEvt:when"
           " xmlns:stEvt='http://ns.adobe.com/xap/1.0/sType/ResourceEvent#'>x</stEvt:when>"
           "</rdf:li></rdf:Seq></xmpMM:History>",
       {{58, 4}},
       ""},
      {"simple value as a node with rdf:value",
       kPdfa1,
       "<dc:format rdf:parseType='Resource'><rdf:value>a</rdf:value></dc:format>",
       {},
       ""},
      // A text-like value given as an array keeps every item; another takes the first.
      {"text value given as an array",
       kPdfa1,
       "<pdf:Keywords><rdf:Bag><rdf:li>a</rdf:li><rdf:li>b</rdf:li></rdf:Bag></pdf:Keywords>",
       {{65, 1}},
       "<pdf:Keywords>a; b</pdf:Keywords>"},
      {"uri value given as an array",
       kPdfa1,
       "<xmpMM:DocumentID" + kMM +
           "><rdf:Seq><rdf:li>urn:a</rdf:li><rdf:li>urn:b</rdf:li></rdf:Seq></xmpMM:DocumentID>",
       {{65, 1}},
       "<xmpMM:DocumentID>urn:a</xmpMM:DocumentID>"},
      {"text value given as a plain node",
       kPdfa1,
       "<dc:format rdf:parseType='Resource'><dc:source>a</dc:source></dc:format>",
       {{65, 1}},
       "<dc:format></dc:format>"},
      {"choice given as a node",
       kPdfa1,
       "<exif:ColorSpace" + kExif +
           " rdf:parseType='Resource'><dc:source>1</dc:source>"
           "</exif:ColorSpace>",
       {{65, 4}},
       ""},
  };
  for (const auto& c : cases) {
    // A new document for each row, since validation changes the table of statements and a second
    // row would start from repaired data.
    vtest::XmpPacket p;
    validate(p, c.target, vtest::xmp_packet_text(c.body));
    EXPECT_EQ(findings(p), c.expected) << c.what;
    // Every row is written, also those that expect no particular text, so the writer also runs on
    // tables that still hold errors.
    const std::string written = p.write();
    if (!c.written.empty())
      EXPECT_NE(written.find(c.written), std::string::npos) << c.what << written;
    if (c.expected == std::vector<Finding>{{99, 3}})
      EXPECT_EQ(written.find(c.target == kPdfa1 ? "crs:" : "foo:"), std::string::npos)
          << c.what << written;
  }
}

// The title must end up as an alternative whose items each have a language. Unlike the test above,
// this one reads the items from the table after the repair, and then validates the written packet
// a second time.
TEST(SchemaCheck, LanguageAlternatives) {
  const struct {
    const char* what;
    std::string body;
    // Two faults can meet in one value, and their order is fixed. A bag whose item has no language
    // is first turned into an alternative (69), and then its item gets a language (the second
    // code).
    std::vector<Finding> expected;
    // The first item without a language becomes x-default if there is no x-default yet, and
    // further ones are dropped: A, D (de), B leaves "x-default=A" and "de=D". When an x-default
    // exists, the unnamed item goes instead. An empty list here means that the items are not
    // looked at, as in the rows that end in an error.
    std::vector<std::string> items; // the items written, "lang=text"
  } cases[] = {
      {"alt with languages",
       "<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>T</rdf:li>"
       "<rdf:li xml:lang='de'>D</rdf:li></rdf:Alt></dc:title>",
       {},
       {"x-default=T", "de=D"}},
      {"plain literal", "<dc:title>T</dc:title>", {{68, 1}}, {"x-default=T"}},
      {"seq",
       "<dc:title><rdf:Seq><rdf:li xml:lang='en'>T</rdf:li></rdf:Seq></dc:title>",
       {{69, 1}},
       {"en=T"}},
      {"items without a language",
       "<dc:title><rdf:Alt><rdf:li>A</rdf:li><rdf:li xml:lang='de'>D</rdf:li>"
       "<rdf:li>B</rdf:li></rdf:Alt></dc:title>",
       {{varnel::kMsgXmpLangAltNoLanguage, 3}},
       {"x-default=A", "de=D"}},
      {"unnamed items beside a default",
       "<dc:title><rdf:Alt><rdf:li>A</rdf:li><rdf:li xml:lang='x-default'>D</rdf:li>"
       "</rdf:Alt></dc:title>",
       {{varnel::kMsgXmpLangAltNoLanguage, 3}},
       {"x-default=D"}},
      {"bag without languages",
       "<dc:title><rdf:Bag><rdf:li>A</rdf:li></rdf:Bag></dc:title>",
       {{69, 1}, {varnel::kMsgXmpLangAltNoLanguage, 3}},
       {"x-default=A"}},
      {"empty alt", "<dc:title><rdf:Alt/></dc:title>", {{85, 4}}, {}},
      {"plain node",
       "<dc:title rdf:parseType='Resource'><dc:source>a</dc:source></dc:title>",
       {{68, 4}},
       {}},
  };
  for (const auto& c : cases) {
    vtest::XmpPacket p;
    validate(p, kPdfa2, vtest::xmp_packet_text(c.body));
    EXPECT_EQ(findings(p), c.expected) << c.what;
    XMPDOC& xmp = p.xmp();
    const varnel::XMPTRIPLE* title = varnel::xmp_find(xmp, varnel::kXmpAbout, xmp.names.dc_title);
    // The title statement has to survive in every row, also where nothing could be repaired. Its
    // object is used below, hence the assertion.
    ASSERT_NE(title, nullptr) << c.what;
    std::vector<std::string> items;
    // Items are looked up by number from 1 until one is missing, so the repair must leave no gap.
    // In the row with an unnamed item beside a default, the first item is dropped, and the
    // remaining one has to move from number 2 to 1 or the list would come out empty.
    for (int64_t n = 1; !c.items.empty(); ++n) {
      const varnel::XMPTRIPLE* item =
          varnel::xmp_find(xmp, title->object, varnel::xmp_item_predicate(xmp, n));
      if (!item) break;
      items.push_back(std::string(item->qualifier) + "=" + item->object);
    }
    EXPECT_EQ(items, c.items) << c.what;
    // Validating the repaired packet again finds nothing to repair.
    vtest::XmpPacket again;
    // Only repairable findings are ruled out for the second pass. The last two rows hold errors
    // without a repair, and those may be reported again.
    validate(again, kPdfa2, p.write());
    EXPECT_FALSE(again.has_fixable()) << c.what;
  }
}

TEST(SchemaCheck, FixGateKeepsUnknownAndRepeatedProperties) {
  // One packet with two separate faults, each of which would normally remove something. That shows
  // that holding back one repair does not hold back the other.
  const std::string packet = vtest::xmp_packet_text("<foo:bar" + kFoo +
                                                    ">1</foo:bar><dc:format>a</dc:format>"
                                                    "<dc:format>b</dc:format>");
  {
    // The capture starts before validation because the message is printed while the checks run.
    // The block ends it, so the second half runs uncaptured.
    vtest::DebugCapture debug;
    vtest::XmpPacket p;
    validate(p, kPdfa2, packet, {99});
    // With 99 held back, the unknown property changes from flag 3 to 4 and stays in the packet,
    // while the repeated dc:format keeps flag 3 and loses its second value.
    EXPECT_EQ(findings(p), (std::vector<Finding>{{99, 4}, {322, 3}}));
    EXPECT_NE(debug.text().find("NOT FIXING: 99\n"), std::string::npos);
    const std::string written = p.write();
    EXPECT_NE(written.find("<foo:bar>1</foo:bar>"), std::string::npos) << written;
    EXPECT_EQ(written.find("<dc:format>b"), std::string::npos) << written;
  }
  vtest::XmpPacket p;
  // The other way round: now the unknown property is removed and the repeat stays.
  validate(p, kPdfa2, packet, {322});
  EXPECT_EQ(findings(p), (std::vector<Finding>{{99, 3}, {322, 4}}));
  // The repeat stays in the table (the writer writes one value per property name).
  const std::vector<std::string> triples = p.triples();
  // The search goes through the table and not through the written text, since only there can the
  // second value be seen.
  EXPECT_NE(std::find(triples.begin(), triples.end(), "XMP rdf:about $ dc:format $ b $ text-lang"),
            triples.end());
}

// An extension schema description around the given schema parts; the packet also declares
// the namespace "ex" and the body's properties.
std::string extension_packet(const std::string& schema_parts, const std::string& properties) {
  // The parts go into a single rdf:li, so a packet describes one schema. The five pdfa prefixes
  // are declared on pdfaExtension:schemas and hold only inside it; the properties stand after its
  // end tag and have to bring their own declarations, such as kEx.
  return vtest::xmp_packet_text(
      "<pdfaExtension:schemas xmlns:pdfaExtension='http://www.aiim.org/pdfa/ns/extension/'"
      " xmlns:pdfaSchema='http://www.aiim.org/pdfa/ns/schema#'"
      " xmlns:pdfaProperty='http://www.aiim.org/pdfa/ns/property#'"
      " xmlns:pdfaType='http://www.aiim.org/pdfa/ns/type#'"
      " xmlns:pdfaField='http://www.aiim.org/pdfa/ns/field#'><rdf:Bag>"
      "<rdf:li rdf:parseType='Resource'>" +
      schema_parts + "</rdf:li></rdf:Bag></pdfaExtension:schemas>" + properties);
}

// With category false one required part is left out. The check then reports 71 and does not take
// the property as declared, so its use in the same packet is reported as unknown, 99.
std::string property(const char* name, const char* type, bool category = true) {
  return std::string("<rdf:li rdf:parseType='Resource'><pdfaProperty:name>") + name +
         "</pdfaProperty:name><pdfaProperty:valueType>" + type + "</pdfaProperty:valueType>" +
         (category ? "<pdfaProperty:category>external</pdfaProperty:category>" : "") +
         "<pdfaProperty:description>d</pdfaProperty:description></rdf:li>";
}

// With description false the field is incomplete and gives 70.
std::string field(const char* name, const char* type, bool description = true) {
  return std::string("<rdf:li rdf:parseType='Resource'><pdfaField:name>") + name +
         "</pdfaField:name><pdfaField:valueType>" + type + "</pdfaField:valueType>" +
         (description ? "<pdfaField:description>d</pdfaField:description>" : "") + "</rdf:li>";
}

// A value type "Shape" with prefix "exs" and the fields given.
std::string shape_type(const std::string& fields, const char* prefix = "exs") {
  // A property refers to this type by its name, with the value type "Shape". The namespace has to
  // agree with kExs below, under which the values name their fields.
  return std::string("<rdf:li rdf:parseType='Resource'>") +
         "<pdfaType:type>Shape</pdfaType:type>"
         "<pdfaType:namespaceURI>http://example.com/shape#</pdfaType:namespaceURI>"
         "<pdfaType:prefix>" +
         prefix + "</pdfaType:prefix><pdfaType:description>d</pdfaType:description>" +
         "<pdfaType:field><rdf:Seq>" + fields + "</rdf:Seq></pdfaType:field></rdf:li>";
}

// The three parts that identify a schema. Namespace and prefix are those of kEx, which ties the
// declared names to the values that use them. A row that repeats the prefix after this head gets
// 79 for a part given twice.
const std::string kSchemaHead = "<pdfaSchema:schema>Example</pdfaSchema:schema>"
                                "<pdfaSchema:namespaceURI>http://example.com/ex/"
                                "</pdfaSchema:namespaceURI><pdfaSchema:prefix>ex"
                                "</pdfaSchema:prefix>";

// A kind of "Bag" gives the wrong list on purpose. That is reported as 109, yet the properties in
// it still count as declared: the row using it expects no 99.
std::string properties_of(const std::string& items, const char* kind = "Seq") {
  return std::string("<pdfaSchema:property><rdf:") + kind + ">" + items + "</rdf:" + kind +
         "></pdfaSchema:property>";
}

std::string types_of(const std::string& items) {
  return "<pdfaSchema:valueType><rdf:Seq>" + items + "</rdf:Seq></pdfaSchema:valueType>";
}

const std::string kEx = ns("ex", "http://example.com/ex/");
const std::string kExs = ns("exs", "http://example.com/shape#");

TEST(ExtensionSchemas, DescriptionsAndTheirFaults) {
  // A value that fits good_types: round holds "True", which a Boolean accepts, and name holds any
  // text. Rows that use it with a complete description expect no findings at all.
  const std::string shape_value = "<ex:shape" + kEx + kExs +
                                  " rdf:parseType='Resource'><exs:round>True</exs:round>"
                                  "<exs:name>n</exs:name></ex:shape>";
  // The type belongs to the schema and not to the property, so rows can place it before or after
  // the property list. One row puts types, properties and head in reverse order and still expects
  // no finding.
  const std::string good_types =
      types_of(shape_type(field("round", "Boolean") + field("name", "Text")));
  const struct {
    const char* what;
    std::string packet;
    // Faults of the description come before those of the values that depend on it, as in {71, 4},
    // {99, 3}. An incomplete property or schema makes its property unknown, so the value is
    // removed. An unknown type name gives 108 alone: the property stays known and its value is
    // kept. Values are reported in packet order, so the two wrong Booleans come before the unknown
    // field.
    std::vector<Finding> expected;
  } cases[] = {
      {"property and structure accepted",
       extension_packet(
           kSchemaHead + properties_of(property("flag", "Boolean") + property("shape", "Shape")) +
               good_types,
           "<ex:flag" + kEx + ">True</ex:flag>" + shape_value),
       {}},
      {"parts in any order",
       extension_packet(good_types + properties_of(property("shape", "Shape")) + kSchemaHead,
                        shape_value),
       {}},
      {"values checked by type",
       extension_packet(
           kSchemaHead + properties_of(property("flag", "Boolean") + property("shape", "Shape")) +
               good_types,
           "<ex:flag" + kEx + ">yes</ex:flag><ex:shape" + kEx + kExs +
               " rdf:parseType='Resource'><exs:round>yes</exs:round>"
               "<exs:other>1</exs:other></ex:shape>"),
       {{484, 4}, {484, 4}, {99, 3}}},
      {"structure given as a literal",
       extension_packet(kSchemaHead + properties_of(property("shape", "Shape")) + good_types,
                        "<ex:shape" + kEx + ">x</ex:shape>"),
       {{66, 4}}},
      {"incomplete property",
       extension_packet(kSchemaHead + properties_of(property("flag", "Boolean", false)),
                        "<ex:flag" + kEx + ">True</ex:flag>"),
       {{71, 4}, {99, 3}}},
      {"incomplete field",
       extension_packet(kSchemaHead + types_of(shape_type(field("round", "Boolean", false))), ""),
       {{70, 4}}},
      {"incomplete type",
       extension_packet(kSchemaHead + types_of("<rdf:li rdf:parseType='Resource'>"
                                               "<pdfaType:type>Shape</pdfaType:type></rdf:li>"),
                        ""),
       {{72, 4}}},
      {"part given twice",
       extension_packet(kSchemaHead + "<pdfaSchema:prefix>ex</pdfaSchema:prefix>", ""),
       {{79, 4}}},
      {"schema list not a bag",
       vtest::xmp_packet_text(
           "<pdfaExtension:schemas xmlns:pdfaExtension='http://www.aiim.org/pdfa/ns/extension/'>"
           "<rdf:Seq><rdf:li>x</rdf:li></rdf:Seq></pdfaExtension:schemas>"),
       {{92, 4}, {varnel::kMsgXmpSchemaIncomplete, 4}, {69, 1}}},
      {"property list not a seq",
       extension_packet(kSchemaHead + properties_of(property("flag", "Boolean"), "Bag"),
                        "<ex:flag" + kEx + ">True</ex:flag>"),
       {{109, 4}}},
      {"unknown field type",
       extension_packet(kSchemaHead + types_of(shape_type(field("round", "Bogus"))), ""),
       {{108, 4}}},
      {"unknown property type",
       extension_packet(kSchemaHead + properties_of(property("flag", "Bogus")),
                        "<ex:flag" + kEx + ">True</ex:flag>"),
       {{108, 4}}},
      {"incomplete schema",
       extension_packet("<pdfaSchema:prefix>ex</pdfaSchema:prefix>" +
                            properties_of(property("flag", "Boolean")),
                        "<ex:flag" + kEx + ">True</ex:flag>"),
       {{varnel::kMsgXmpSchemaIncomplete, 4}, {99, 3}}},
  };
  // All rows run as PDF/A-2, and only the findings are compared; the repaired text is covered by
  // the tests above.
  for (const auto& c : cases) {
    vtest::XmpPacket p;
    validate(p, kPdfa2, c.packet);
    EXPECT_EQ(findings(p), c.expected) << c.what;
  }
}

TEST(ExtensionSchemas, AddedDescriptionsAreFoundAgain) {
  vtest::XmpPacket p;
  // The packet is only read and not validated, which gives an empty document for the descriptions
  // to be added to.
  p.read(vtest::xmp_packet_text(""));
  XMPDOC& xmp = p.xmp();
  const char* schema = varnel::add_extension_schema(xmp, "pdfaid", "PDF/A identification");
  ASSERT_NE(schema, nullptr);
  // The same prefix leads to the same description, even when the text differs. The comparison is
  // by pointer, so an equal copy would not do.
  EXPECT_EQ(varnel::add_extension_schema(xmp, "pdfaid", "other"), schema);
  const char* prop = varnel::add_extension_property(xmp, schema, "corr", "Text", "corrigendum");
  // Within a schema a property is recognised by its name: "corr" with another text gives the first
  // entry back, while "amd" makes a new one.
  EXPECT_EQ(varnel::add_extension_property(xmp, schema, "corr", "Text", "again"), prop);
  EXPECT_NE(varnel::add_extension_property(xmp, schema, "amd", "Text", "amendment"), prop);
  // The written description declares the property: read for PDF/A-2, it is known.
  const std::string written = p.write();
  // To use the declared property, the written text is cut before </rdf:RDF>, a second description
  // with pdfaid:corr is put in, and the closing tags and the end instruction are added again. The
  // value is then judged by the declaration that was read back from the text.
  vtest::XmpPacket again;
  // (pdfaid:corr is no built-in property of PDF/A-1.)
  validate(again, kPdfa1,
           written.substr(0, written.find("</rdf:RDF>")) +
               "<rdf:Description rdf:about='' xmlns:pdfaid='http://www.aiim.org/pdfa/ns/id/'>"
               "<pdfaid:corr>x</pdfaid:corr></rdf:Description></rdf:RDF></x:xmpmeta>"
               "<?xpacket end='w'?>");
  // An undeclared property would appear here as 99, so an empty list shows that the declaration
  // was written and understood.
  EXPECT_EQ(findings(again), std::vector<Finding>{}) << written;
  // Wrapping the expected name in std::string makes this compare characters; two plain C strings
  // would be compared by address.
  EXPECT_EQ(varnel::xmp_property_type(again.xmp(), varnel::xmp_pool(again.xmp(), "pdfaid:corr")),
            std::string("Text"));
}

// Hostile shapes end without a crash or runaway recursion: a structure that holds itself, and
// value types nested far deeper than any packet.
TEST(SchemaCheck, CyclesAndDeepTypes) {
  vtest::XmpPacket p;
  // The structure is given by reference to a node n1, which gets its statements by hand below.
  p.read(vtest::xmp_packet_text("<xmpMM:DerivedFrom" + kMM + " rdf:resource='n1'/>"));
  XMPDOC& xmp = p.xmp();
  // Reading alone does not validate, so the mode is set by hand before the check functions are
  // called directly.
  xmp.validation_mode = 1;
  const char* node = varnel::xmp_pool(xmp, "n1");
  varnel::xmp_add_triple(xmp, node, "stRef:manageTo", "urn:a", "text-lang");
  // The node now holds itself: n1 has a DerivedFrom whose object is n1 again.
  varnel::xmp_add_triple(xmp, node, "xmpMM:DerivedFrom", "n1", "resource");
  // The loop goes through a field of the structure's own type.
  varnel::dynarray_at(xmp.fields, xmp.field_count++) = {varnel::xmp_pool(xmp, "xmpMM:DerivedFrom"),
                                                        varnel::xmp_pool(xmp, "ResourceRef")};
  // The count and the table are read anew in each round, because a check may alter the statements
  // while the loop runs.
  for (int32_t i = 0; i < xmp.triple_count; ++i)
    if (xmp.triples.ptr[i].subject == varnel::kXmpAbout) varnel::check_xmp_property(xmp, i);
  EXPECT_EQ(xmp.errors, 0);

  // The type text reads "seq seq ... Integer" with 5000 levels, while the packet holds just a
  // plain literal for it. A literal in place of an array is wrapped into one, so each level can
  // add statements.
  std::string deep;
  for (int i = 0; i < 5000; ++i)
    deep += "seq ";
  deep += "Integer";
  vtest::XmpPacket q;
  q.read(vtest::xmp_packet_text("<dc:format>x</dc:format>"));
  q.xmp().validation_mode = 1;
  varnel::check_xmp_value(q.xmp(), deep.c_str(), 0);
  // The limit leaves room for three statements on each of 1001 levels, 3003 in all. Following all
  // 5000 levels with even one statement each would exceed it, so the descent has to stop early.
  EXPECT_LE(q.xmp().triple_count, 3 * 1001);
}

// Damaged and hostile packets (the XMP fuzz seeds and fixtures, and every cut of a packet with
// an extension schema and repairable values) are validated for each target, written and
// validated again without a crash, leak or runaway.
TEST(SchemaCheck, DamagedPacketsForEveryTarget) {
  std::vector<std::string> packets;
  // A folder that does not exist makes the iterator throw, which fails the test instead of quietly
  // leaving out its packets.
  for (const char* folder : {"/fuzz/seeds/xmp", "/tests/fixtures/fuzz/xmp"})
    for (const auto& entry : std::filesystem::directory_iterator(vtest::source_dir() + folder))
      packets.push_back(vtest::read_file(entry.path().string()));
  // Checked before the cuts are added, since those alone would satisfy it even if the folders were
  // nearly empty.
  ASSERT_GT(packets.size(), 3u);
  // The packet brings several paths together: a declared structure with a wrong Boolean, a title
  // given as a literal and a creator in a bag. The later cuts therefore break off within
  // declarations, values and repairable arrays.
  const std::string whole = extension_packet(
      kSchemaHead + properties_of(property("shape", "Shape")) +
          types_of(shape_type(field("round", "Boolean") + field("name", "Text"))),
      "<ex:shape" + kEx + kExs +
          " rdf:parseType='Resource'><exs:round>yes</exs:round></ex:shape><dc:title>t</dc:title>"
          "<dc:creator><rdf:Bag><rdf:li>A</rdf:li></rdf:Bag></dc:creator>");
  // Cuts are taken every 13 bytes from the empty string on, which varies the place inside a tag or
  // text without running each length for three targets.
  for (size_t cut = 0; cut < whole.size(); cut += 13)
    packets.push_back(whole.substr(0, cut));
  for (const std::string& packet : packets)
    for (Target target : {kPdfa1, kPdfa2, kPdfa4}) {
      std::string written;
      {
        // The inner block destroys the first document before the second is made, so only the text
        // links the two passes.
        vtest::XmpPacket p;
        validate(p, target, packet);
        written = p.write();
      }
      vtest::XmpPacket again;
      // Nothing is expected of the findings, as damaged input may give any. The test passes when
      // both passes and the writer return.
      validate(again, target, written);
    }
}

} // namespace

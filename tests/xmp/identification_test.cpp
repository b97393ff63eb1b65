// Conformance identification: the PDF/A identification a packet states, the Info and XMP
// pair of PDF/A-1, the PDF/X, PDF/UA and PDF 2.0 identification rules through the check
// driver, and conversions that write (or withhold) the identification, judged by exempi.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "api/options.h"
#include "core/builtin_names.h"
#include "core/debug.h"
#include "core/dict.h"
#include "support/check_fixture.h"
#include "support/support.h"
#include "support/xmp_support.h"
#include "varnel.h"
#include "xmp/identification.h"
#include "xmp/info_sync.h"
#include "xmp/triple_store.h"

namespace {

using namespace varnel;
using checktest::Host;
namespace modes = checktest::modes;

// The leading space lets this go straight after an element name. Every pdfaid element declares the
// prefix itself, so a body works without a declaration elsewhere in the packet.
const char kPdfaidNs[] = " xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\"";

// A pdfaid property element (empty value: none).
std::string pdfaid(const std::string& name, const std::string& value) {
  if (value.empty()) return "";
  return "<pdfaid:" + name + kPdfaidNs + ">" + value + "</pdfaid:" + name + ">";
}

// Empty arguments leave their element out: ("4", "", "2020") gives a part and a rev but no
// conformance, which is how plain PDF/A-4 is stated.
std::string pdfaid_body(const std::string& part, const std::string& conformance,
                        const std::string& rev = "") {
  return pdfaid("part", part) + pdfaid("conformance", conformance) + pdfaid("rev", rev);
}

// One stated identification and what the check makes of it. A stated_part or stated_letter of 0
// means that no usable value was found, and codes is the complete list of findings in order.
struct StatedCase {
  const char* part;
  const char* conformance;
  const char* rev;
  int stated_part;
  int stated_letter;
  std::vector<int32_t> codes;
};

// A bad letter does not spoil the part: 1/AB keeps part 1 with letter 0. A bad part drops both, so
// 5/B gives 0 and 0 and reports the part alone. A missing rev under part 4 is reported but leaves
// the letter E in place, and 2 without a letter has no finding at this stage.
TEST(Identification, StatedPartAndLetter) {
  const StatedCase cases[] = {
      {"1", "A", "", 1, 'A', {}},
      {"1", "B", "", 1, 'B', {}},
      {"1", "AB", "", 1, 0, {kMsgBadPdfaConformance}}, // the whole value counts
      {"1", "U", "", 1, 0, {kMsgBadPdfaConformance}},
      {"2", "U", "", 2, 'U', {}},
      {"2", "u", "", 2, 0, {kMsgBadPdfaConformance}}, // case sensitive
      {"3", "A", "", 3, 'A', {}},
      {"2", "", "", 2, 0, {}},
      {"5", "B", "", 0, 0, {kMsgBadPdfaPart}},
      {"x", "", "", 0, 0, {kMsgBadPdfaPart}},
      {"4", "", "2020", 4, 0, {}},
      {"4", "F", "2020", 4, 'F', {}},
      {"4", "E", "", 4, 'E', {kMsgNoPdfaRev}},
      {"4", "", "20", 4, 0, {kMsgBadRev}},
      {"4", "", "20_y", 4, 0, {kMsgBadRev}},
      {"4", "A", "2020", 4, 0, {kMsgBadPdfa4Conformance}},
  };
  for (const StatedCase& c : cases) {
    SCOPED_TRACE(std::string(c.part) + "/" + c.conformance + "/" + c.rev);
    vtest::XmpPacket p;
    p.read(vtest::xmp_packet_text(pdfaid_body(c.part, c.conformance, c.rev)));
    check_pdfa_id(p.xmp());
    EXPECT_EQ(p.xmp().stated_part, c.stated_part);
    EXPECT_EQ(p.xmp().stated_letter, c.stated_letter);
    // The whole list is compared, so an extra finding fails the case just as a missing one does.
    EXPECT_EQ(p.codes(), c.codes);
  }
}

// The packet starts as 2B. Setting part 4 with a null conformance must remove the old B, not leave
// it beside the new part, and must add the rev 2020 that the input did not have.
TEST(Identification, SetPdfaIdWritesPartConformanceAndRev) {
  vtest::XmpPacket p;
  p.read(vtest::xmp_packet_text(pdfaid_body("2", "B")));
  xmp_set_pdfa_id(p.xmp(), "4", nullptr);
  const std::string packet = p.write();
  EXPECT_NE(packet.find("<pdfaid:part>4</pdfaid:part>"), std::string::npos) << packet;
  EXPECT_NE(packet.find("<pdfaid:rev>2020</pdfaid:rev>"), std::string::npos) << packet;
  EXPECT_EQ(packet.find("pdfaid:conformance"), std::string::npos) << packet;
}

// A one-page file with the Info entries (none: no Info) and a packet with the body.
std::string metadata_file(const std::string& info, const std::string& body,
                          const std::string& version = "1.4") {
  vtest::MetadataFile f;
  f.info = info;
  f.has_info = !info.empty();
  f.packet = vtest::xmp_packet_text(body);
  f.version = version;
  return f.text();
}

// Three outcomes are told apart: no usable identification (no_id), one that differs from the
// target (differs), and a match. The letter "u" is not accepted, so 2/u under PDF/A-2b counts as
// no identification and not as a different one. Plain PDF/A-4 differs from the PDF/A-4f target
// although the part is the same.
TEST(Identification, DriverJudgesTheStatedPdfaId) {
  struct Case {
    uint32_t mode;
    std::string body;
    int no_id, differs;
    std::string stated_log;
  };
  const Case cases[] = {
      {modes::kPdfA2b, "", 1, 0, ""},
      {modes::kPdfA2b, pdfaid_body("2", "B"), 0, 0, "Stated conformance level: PDF/A-2B"},
      {modes::kPdfA2b, pdfaid_body("1", "B"), 0, 1, "Stated conformance level: PDF/A-1B"},
      {modes::kPdfA2b, pdfaid_body("2", "u"), 1, 0, ""},
      {modes::kPdfA4, pdfaid_body("4", "", "2020"), 0, 0, "Stated conformance level: PDF/A-4"},
      {modes::kPdfA4f, pdfaid_body("4", "", "2020"), 0, 1, "Stated conformance level: PDF/A-4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // Host gathers messages and log text in static members, which the checks below read by class
    // name; a new one is made for each case before the check runs.
    Host host;
    checktest::Checked r = checktest::check_text(
        metadata_file("/Producer (p)", c.body, c.mode >= 0x80 ? "2.0" : "1.4"), c.mode);
    // Later lines read through r.doc or rely on a finished check, so a failed load has to end the
    // test here.
    ASSERT_TRUE(r.doc);
    EXPECT_EQ(Host::count(kMsgNoPdfaId, kMsgFixable), c.no_id);
    EXPECT_EQ(Host::code_count(kMsgPdfaIdDiffers), c.differs);
    // An empty stated_log means that the case makes no claim about the log.
    if (!c.stated_log.empty()) {
      EXPECT_EQ(Host::log_count(c.stated_log), 1) << Host::log;
    }
    // The finding carries the short level as its text. "Stated conformance level: PDF/A-" is 32
    // characters long, so substr(32) turns "Stated conformance level: PDF/A-1B" into "1B".
    if (c.differs) {
      EXPECT_EQ(Host::first_texts(kMsgPdfaIdDiffers),
                std::vector<std::string>{c.stated_log.substr(32)});
    }
  }
}

// Mode 0x00 names no level, so the target is taken from the packet: 2U must set the PDF/A-2 and
// Unicode flags but not level A. As the target comes from the stated identification, neither the
// missing nor the differing finding may appear.
TEST(Identification, TargetFromTheStatedId) {
  Host host;
  checktest::Checked r = checktest::check_text(metadata_file("", pdfaid_body("2", "U")), 0x00);
  ASSERT_TRUE(r.doc);
  EXPECT_TRUE(r.doc->targets.pdfa2plus && r.doc->targets.unicode && !r.doc->targets.level_a);
  EXPECT_FALSE(r.doc->targets.pdfa1);
  EXPECT_EQ(Host::code_count(kMsgPdfaIdDiffers), 0);
  EXPECT_EQ(Host::code_count(kMsgNoPdfaId), 0);
}

// PDF/A-1: Info entries against their properties.
TEST(Identification, PdfA1InfoAndXmpPair) {
  const std::string title_two_languages =
      "<dc:title><rdf:Alt><rdf:li xml:lang=\"de\">Titel</rdf:li>"
      "<rdf:li xml:lang=\"x-default\">Title</rdf:li></rdf:Alt></dc:title>";
  struct Case {
    std::string info, body;
    int32_t code;                // expected finding (0: none of the pair codes)
    std::string property, value; // the XMP text afterwards
  };
  const Case cases[] = {
      {"/Author (A)",
       "<dc:creator><rdf:Seq><rdf:li>A</rdf:li><rdf:li>B</rdf:li></rdf:Seq></dc:creator>",
       kMsgCreatorDiffers, "dc:creator", "A"},
      {"/Title (Title)", title_two_languages, 0, "dc:title", "Title"},
      {"/Title (New)", title_two_languages, kMsgTitleDiffers, "dc:title", "New"},
      {"/Title (T)", "", kMsgTitleMissing, "dc:title", "T"},
      {"/Subject (S)", "", kMsgDescriptionMissing, "dc:description", "S"},
      {"/Keywords (k)", "<pdf:Keywords>j</pdf:Keywords>", kMsgKeywordsDiffers, "pdf:Keywords", "k"},
      {"/Creator (c)", "", kMsgCreatorToolMissing, "xmp:CreatorTool", "c"},
      {"/Producer (P)", "<pdf:Producer>Q</pdf:Producer>", kMsgProducerDiffers, "pdf:Producer", "P"},
      {"/Producer 5", "<pdf:Producer>Q</pdf:Producer>", kMsgProducerDiffers, "pdf:Producer", "Q"},
      {"/CreationDate (D:20200101120000Z)",
       "<xmp:CreateDate>2020-01-01T13:00:00+01:00</xmp:CreateDate>", 0, "xmp:CreateDate",
       "2020-01-01T13:00:00+01:00"},
      {"/CreationDate (D:20200101120000Z)", "<xmp:CreateDate>2021-01-01T12:00:00Z</xmp:CreateDate>",
       kMsgCreateDateDiffers, "xmp:CreateDate", "2020-01-01T12:00:00Z"},
      {"/ModDate (D:20200101120000Z)",
       "<xmp:ModifyDate>2020-01-01T12:00:00Z</xmp:ModifyDate>"
       "<xmp:MetadataDate>2019-01-01T12:00:00Z</xmp:MetadataDate>",
       kMsgMetadataDateOlder, "xmp:MetadataDate", "2020-01-01T12:00:00Z"},
  };
  // The codes that the pair check may give. Each case looks at the whole list, so a change that
  // sets off a second finding is caught even though the case names one code.
  const int32_t pair_codes[] = {59, 60,  61,  62,  83,  84,  95,  96, 97,
                                98, 110, 111, 112, 113, 114, 115, 116};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.info + " " + c.body);
    Host host;
    checktest::Checked r = checktest::check_text(metadata_file(c.info, c.body), modes::kPdfA1b);
    ASSERT_TRUE(r.doc);
    // A case with code 0 matches no entry here, so every count must then be 0.
    for (int32_t code : pair_codes)
      EXPECT_EQ(Host::code_count(code), code == c.code ? 1 : 0) << code;
    // The lookup can return null for an absent property; it is turned into an empty string because
    // building a std::string from null is undefined.
    const char* text = xmp_property_text(r.doc->xmp, c.property.c_str());
    EXPECT_EQ(text ? std::string(text) : "", c.value);
  }
}

// A creator list with two items is cut to the single Info author, while the title alternatives are
// languages of one title and must all stay. Here x-default comes first and de second, so a repair
// that trimmed both lists alike would lose the German title.
TEST(Identification, PdfA1AuthorKeepsOneItemAndTitleKeepsItsLanguages) {
  Host host;
  checktest::Checked r = checktest::check_text(
      metadata_file("/Author (A) /Title (Title)",
                    "<dc:creator><rdf:Seq><rdf:li>A</rdf:li><rdf:li>B</rdf:li></rdf:Seq>"
                    "</dc:creator><dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Title</rdf:li>"
                    "<rdf:li xml:lang=\"de\">Titel</rdf:li></rdf:Alt></dc:title>"),
      modes::kPdfA1b);
  ASSERT_TRUE(r.doc);
  XMPDOC& x = r.doc->xmp;
  XMPTRIPLE* creator = xmp_find(x, kXmpAbout, x.names.dc_creator);
  ASSERT_TRUE(creator);
  // Item numbers start at 1. The creator's object is the list node, and its items hang from that
  // node under numbered predicates.
  EXPECT_TRUE(xmp_find(x, creator->object, xmp_item_predicate(x, 1)));
  EXPECT_FALSE(xmp_find(x, creator->object, xmp_item_predicate(x, 2)));
  XMPTRIPLE* title = xmp_find(x, kXmpAbout, x.names.dc_title);
  ASSERT_TRUE(title);
  // Item 2 is the German title; it has to survive because the x-default text already equals the
  // Info title.
  EXPECT_TRUE(xmp_find(x, title->object, xmp_item_predicate(x, 2)));
  EXPECT_EQ(Host::code_count(kMsgTitleDiffers), 0);
}

// The Info version of PDF/X-1a and PDF/X-3.
TEST(Identification, PdfxVersionTable) {
  struct Case {
    uint32_t mode;
    std::string info;
    std::vector<int32_t> codes;
    std::string version;
  };
  // Holds a title and a valid Trapped, so rows built on it can fail on the version alone; the last
  // three rows write their own Info to break one of these entries.
  const std::string base = "/Title (t) /Trapped /False ";
  const Case cases[] = {
      {modes::kPdfX3, base + "/GTS_PDFXVersion (PDF/X-3:2003)", {}, "PDF/X-3:2003"},
      {modes::kPdfX3, base + "/GTS_PDFXVersion (PDF/X-3:2002)", {}, "PDF/X-3:2003"},
      {modes::kPdfX3, base + "/GTS_PDFXVersion (PDF/X-4)", {kMsgBadPdfx3Version}, "PDF/X-3:2003"},
      {modes::kPdfX3, base, {kMsgNoPdfxVersion}, "PDF/X-3:2003"},
      {modes::kPdfX1a, base + "/GTS_PDFXVersion (PDF/X-1a:2003)", {}, "PDF/X-1a:2003"},
      {modes::kPdfX1a,
       base + "/GTS_PDFXVersion (PDF/X-1:2001) /GTS_PDFXConformance (PDF/X-1a:2001)",
       {},
       "PDF/X-1a:2003"},
      {modes::kPdfX1a,
       base + "/GTS_PDFXVersion (PDF/X-1:2001) /GTS_PDFXConformance (PDF/X-1:2001)",
       {kMsgBadPdfx1Conformance},
       "PDF/X-1a:2003"},
      {modes::kPdfX1a,
       base + "/GTS_PDFXVersion (PDF/X-1:2001)",
       {kMsgPdfx1NoConformance},
       "PDF/X-1a:2003"},
      {modes::kPdfX1a,
       base + "/GTS_PDFXVersion (PDF/X-3:2003)",
       {kMsgBadPdfx1aVersion},
       "PDF/X-1a:2003"},
      {modes::kPdfX3,
       "/Title (t) /GTS_PDFXVersion (PDF/X-3:2003)",
       {kMsgNoTrapped},
       "PDF/X-3:2003"},
      {modes::kPdfX3,
       "/Title (t) /Trapped /Unknown /GTS_PDFXVersion (PDF/X-3:2003)",
       {kMsgBadTrapped},
       "PDF/X-3:2003"},
      {modes::kPdfX3,
       "/Trapped /True /GTS_PDFXVersion (PDF/X-3:2003)",
       {kMsgPdfxNoInfoTitle},
       "PDF/X-3:2003"},
  };
  // Findings are gathered in the order of this list, with repeats, so expected codes must be
  // listed in ascending order whatever order they were reported in. A code given twice appears
  // twice and fails the comparison.
  const int32_t table_codes[] = {333, 334, 335, 336, 337, 338, 339, 340};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.info);
    Host host;
    // Both dates are added to every case so that missing dates cause no findings of their own; the
    // creation date is checked at the end of the loop.
    checktest::Checked r = checktest::check_text(
        metadata_file(c.info + " /CreationDate (D:20200101120000Z) /ModDate (D:20200101120000Z)",
                      ""),
        c.mode);
    ASSERT_TRUE(r.doc);
    std::vector<int32_t> found;
    for (int32_t code : table_codes)
      for (int i = 0; i < Host::code_count(code); ++i)
        found.push_back(code);
    EXPECT_EQ(found, c.codes);
    Value info = info_dictionary(*r.doc);
    // entry_text shows a string as hexadecimal digits between angle brackets, so the expected
    // version is converted in the same way.
    EXPECT_EQ(checktest::entry_text(info, "GTS_PDFXVersion"), "<" + vtest::to_hex(c.version) + ">");
    EXPECT_EQ(checktest::entry_text(info, "GTS_PDFXConformance"), "");
    const std::string trapped = checktest::entry_text(info, "Trapped");
    // A missing or /Unknown Trapped must have been replaced by one of the two definite names.
    // Which one is left open here, but the XMP property has to agree with it.
    EXPECT_TRUE(trapped == "/True" || trapped == "/False") << trapped;
    const char* xmp_trapped = xmp_property_text(r.doc->xmp, "pdf:Trapped");
    // substr(1) drops the slash of the name, so /False is compared with the XMP text False.
    EXPECT_EQ(std::string(xmp_trapped ? xmp_trapped : ""), trapped.substr(1));
    EXPECT_EQ(Host::code_count(kMsgNoInfoCreationDate), 0);
  }
}

// PDF/X-4: the document identifier is a version-4 UUID made from the file identifier, the
// same on two runs; the rendition class and version identifier are added.
TEST(Identification, PdfX4DocumentProperties) {
  std::string first;
  for (int run = 0; run < 2; ++run) {
    Host host;
    checktest::Checked r = checktest::check_text(
        metadata_file("/Title (t) /CreationDate (D:20200101120000Z) /ModDate (D:20200101120000Z)",
                      "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">t</rdf:li></rdf:Alt>"
                      "</dc:title>"),
        modes::kPdfX4);
    ASSERT_TRUE(r.doc);
    // Each of these must be reported exactly once and as fixable; the values added for them are
    // checked further down.
    for (int32_t code : {kMsgNoDocumentId, kMsgNoRenditionClass, kMsgNoVersionId,
                         kMsgNoXmpPdfxVersion, kMsgNoXmpTrapped})
      EXPECT_EQ(Host::count(code, kMsgFixable), 1) << code;
    EXPECT_EQ(Host::code_count(kMsgNoTitle), 0);
    const char* id = xmp_property_text(r.doc->xmp, "xmpMM:DocumentID");
    ASSERT_TRUE(id);
    const std::string uuid = id;
    // "uuid:" takes 5 characters and the UUID 36, which makes 41. Within the UUID the version
    // digit is at index 14 and the variant digit at 19, hence 19 and 24 here. The variant digit
    // must be 8, 9, a or b.
    ASSERT_EQ(uuid.size(), 41u) << uuid;
    EXPECT_EQ(uuid.substr(0, 5), "uuid:");
    EXPECT_EQ(uuid[19], '4') << uuid;
    EXPECT_NE(std::string("89ab").find(uuid[24]), std::string::npos) << uuid;
    if (run == 0)
      first = uuid;
    else
      EXPECT_EQ(uuid, first);
    EXPECT_STREQ(xmp_property_text(r.doc->xmp, "xmpMM:RenditionClass"), "default");
    EXPECT_STREQ(xmp_property_text(r.doc->xmp, "xmpMM:VersionID"), "1");
    EXPECT_STREQ(xmp_property_text(r.doc->xmp, "pdfxid:GTS_PDFXVersion"), "PDF/X-4");
  }
}

// A missing or wrong part is reported and then set to the part of the mode, so the property ends
// as 1 or 2 whatever the input held. PDF/UA-2 also asks for a rev: leaving it out and giving "20"
// are separate findings.
TEST(Identification, PdfUaParts) {
  const std::string ns = " xmlns:pdfuaid=\"http://www.aiim.org/pdfua/ns/id/\"";
  const std::string title =
      "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">t</rdf:li></rdf:Alt></dc:title>";
  struct Case {
    uint32_t mode;
    std::string body;
    std::vector<int32_t> codes;
  };
  const Case cases[] = {
      {modes::kPdfUA1, title, {kMsgNoPdfuaPart}},
      {modes::kPdfUA1, title + "<pdfuaid:part" + ns + ">2</pdfuaid:part>", {kMsgBadPdfuaPart}},
      {modes::kPdfUA1, title + "<pdfuaid:part" + ns + ">1</pdfuaid:part>", {}},
      {modes::kPdfUA1, "<pdfuaid:part" + ns + ">1</pdfuaid:part>", {kMsgNoTitle}},
      {modes::kPdfUA2,
       title + "<pdfuaid:part" + ns + ">1</pdfuaid:part>",
       {kMsgPdfua2Part, kMsgNoPdfuaRev}},
      {modes::kPdfUA2,
       title + "<pdfuaid:part" + ns + ">2</pdfuaid:part><pdfuaid:rev" + ns + ">20</pdfuaid:rev>",
       {kMsgBadRev}},
      {modes::kPdfUA2,
       title + "<pdfuaid:part" + ns + ">2</pdfuaid:part><pdfuaid:rev" + ns + ">2024</pdfuaid:rev>",
       {}},
  };
  // As in the PDF/X table, this list sets the order of the gathered codes. PDF/UA-2 with part 1
  // and no rev therefore expects the part finding before the rev finding.
  const int32_t ua_codes[] = {319, 347, 348, 462, 500, 501};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Host host;
    // PDF/UA-2 is built on PDF 2.0, so its cases get a 2.0 header and the PDF/UA-1 cases get 1.7.
    checktest::Checked r = checktest::check_text(
        metadata_file("/Title (t)", c.body, c.mode == modes::kPdfUA2 ? "2.0" : "1.7"), c.mode);
    ASSERT_TRUE(r.doc);
    std::vector<int32_t> found;
    for (int32_t code : ua_codes)
      for (int i = 0; i < Host::code_count(code); ++i)
        found.push_back(code);
    EXPECT_EQ(found, c.codes);
    EXPECT_STREQ(xmp_property_text(r.doc->xmp, "pdfuaid:part"),
                 c.mode == modes::kPdfUA2 ? "2" : "1");
  }
}

// PDF 2.0 under PDF/A-4: Info entries go through the fix gate; without /PieceInfo even
// ModDate goes, and an Info left empty leaves the trailer.
TEST(Identification, Pdf20InfoEntries) {
  {
    Host host;
    checktest::Checked r =
        checktest::check_text(metadata_file("/Producer (p) /ModDate (D:20200101120000Z)",
                                            pdfaid_body("4", "", "2020"), "2.0"),
                              modes::kPdfA4);
    ASSERT_TRUE(r.doc);
    EXPECT_EQ(Host::count(kMsgInfoWithoutPieceInfo, kMsgFixApplied), 1);
    // Two entries are removed, Producer and ModDate, each with its own finding. Nothing is then
    // left in Info, so the trailer lookup below gives null.
    EXPECT_EQ(Host::count(kMsgInfoEntryPdf20, kMsgFixApplied), 2);
    EXPECT_EQ(dict_get(r.doc->xref->trailer, N_Info).type(), PDF_NULL);
  }
  {
    Host host;
    // The code in the last argument is kept from being fixed. The same finding then counts as an
    // error, and the entry stays in the file.
    checktest::Checked r =
        checktest::check_text(metadata_file("/Producer (p)", pdfaid_body("4", "", "2020"), "2.0"),
                              modes::kPdfA4, {kMsgInfoEntryPdf20});
    ASSERT_TRUE(r.doc);
    EXPECT_EQ(Host::count(kMsgInfoEntryPdf20, kMsgError), 1);
    // <70> is the hexadecimal form of the one-letter string (p).
    EXPECT_EQ(checktest::entry_text(info_dictionary(*r.doc), "Producer"), "<70>");
  }
}

// Conversions: the identification is written when nothing is left, withheld with errors left
// unless ForcePDFA is given; exempi reads it from the written packet.
TEST(Identification, ConversionWritesTheIdentification) {
  if (!vtest::require_tool("exempi") || !vtest::require_tool("qpdf")) return;
  const std::string dir = vtest::temp_dir();
  // Cuts the output at the first line break, so a property that is not there compares as an empty
  // string. Each call overwrites the same packet file, which works because the calls run one after
  // another.
  auto exempi_get = [](const std::string& packet, const std::string& property) {
    const std::string path = vtest::temp_dir() + "/packet.xmp";
    vtest::write_file(path, packet);
    std::string out = vtest::run_command("exempi -R -X -g " + vtest::shell_quote(property) + " " +
                                         vtest::shell_quote(path))
                          .out;
    return out.substr(0, out.find('\n'));
  };
  struct Case {
    uint32_t mode;
    std::string content; // "" draws nothing; DeviceRGB without an output intent is an error
    bool force;
    int result;
    std::string part, conformance, rev;
  };
  const Case cases[] = {
      {modes::kPdfA1b, "", false, 0, "1", "B", ""},
      {modes::kPdfA2b, "", false, 0, "2", "B", ""},
      {modes::kPdfA4e, "", false, 0, "4", "E", "2020"},
      {modes::kPdfA2b, "0 0 1 rg 10 10 50 50 re f", false, -1, "", "", ""},
      {modes::kPdfA2b, "0 0 1 rg 10 10 50 50 re f", true, -1, "2", "B", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + " " + c.content + (c.force ? " force" : ""));
    const std::string in = dir + "/in.pdf", out = dir + "/out.pdf";
    vtest::write_file(in, checktest::page_file(c.content, 1, "", c.mode >= 0x80 ? "2.0" : "1.4"));
    VARNEL_CALLBACKS cb = Host::table();
    Host host;
    // The mode goes into the top byte, with option bits below it. The word is built unsigned
    // because a mode of 0x80 or more sets the top bit; it becomes an int only at the call.
    const uint32_t word = (c.mode << 24) | (c.force ? kConformanceForcePDFA : 0);
    EXPECT_EQ(SavePDFA(&cb, in.c_str(), out.c_str(), "", int(word)), c.result) << Host::log;
    set_debug_word(0);
    // An output is expected even when the call returns -1, and it must be well formed in those
    // cases too.
    EXPECT_EQ(vtest::run_command("qpdf --check " + vtest::shell_quote(out)).exit_code, 0);
    const std::string packet = vtest::catalog_packet(out);
    EXPECT_EQ(exempi_get(packet, "pdfaid:part"), c.part);
    EXPECT_EQ(exempi_get(packet, "pdfaid:conformance"), c.conformance);
    EXPECT_EQ(exempi_get(packet, "pdfaid:rev"), c.rev);
    // The input states nothing: 90 on the first pass, a log line on the re-check (under
    // ForcePDFA the identification is already written when the re-check reads it).
    EXPECT_EQ(Host::code_count(kMsgNoPdfaId), 1);
    EXPECT_EQ(Host::log_count("6-7-11-fail missing PDF/A identifier"), c.force ? 0 : 1)
        << Host::log;
    // Only a conversion that left nothing over can be expected to check as 0 again.
    if (c.result == 0) {
      Host again;
      EXPECT_EQ(CheckPDFA(&cb, out.c_str(), "", int(c.mode << 24)), 0) << Host::log;
      set_debug_word(0);
    }
  }
}

} // namespace

namespace {

// DoNotFix:99 keeps a property no schema defines: the call returns -1 and the written packet
// still holds it (and states no identification). Skipped while the schema validation that
// reports 99 is not in the library.
TEST(Identification, DoNotFixKeepsAnUnknownProperty) {
  const std::string in = vtest::temp_dir() + "/in.pdf", out = vtest::temp_dir() + "/out.pdf";
  vtest::MetadataFile f;
  f.info = "/Producer (p)";
  // The packet states PDF/A-1B itself, so finding no pdfaid:part in the output shows that the
  // statement was taken out and not merely left unwritten.
  f.packet = vtest::xmp_packet_text("<my:thing xmlns:my=\"http://example.com/my/\">v</my:thing>" +
                                    pdfaid_body("1", "B"));
  vtest::write_file(in, f.text());
  Host host;
  VARNEL_CALLBACKS cb = Host::table(true);
  const char* items[] = {"PDFA_1B", "DoNotFix:99"};
  const int rc = SaveVarnel(&cb, in.c_str(), out.c_str(), "", 2, items);
  // This has to come before the result checks: if 99 is not reported, nothing is left unfixed and
  // -1 cannot be expected.
  if (Host::code_count(99) == 0) GTEST_SKIP() << "no schema validation yet";
  EXPECT_EQ(rc, -1);
  EXPECT_GE(Host::count(99, kMsgError), 1);
  const std::string packet = vtest::catalog_packet(out);
  EXPECT_NE(packet.find("my:thing"), std::string::npos) << packet;
  EXPECT_EQ(packet.find("pdfaid:part"), std::string::npos) << packet;
}

} // namespace

namespace {

// PDF/E, PDF/VT and the Trapped pair of the PDF/X-4 family: what each reports and what the
// identification property says afterwards.
TEST(Identification, PdfePdfvtAndTrapped) {
  const std::string pdfe = " xmlns:pdfe=\"http://www.aiim.org/pdfe/ns/id/\"";
  const std::string vt = " xmlns:pdfvtid=\"http://www.npes.org/pdfvt/ns/id/\"";
  const std::string x = " xmlns:pdfxid=\"http://www.npes.org/pdfx/ns/id/\"";
  const std::string title =
      "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">t</rdf:li></rdf:Alt></dc:title>";
  const std::string dates = "<xmp:ModifyDate>2020-01-01T12:00:00Z</xmp:ModifyDate>";
  struct Case {
    uint32_t mode;
    std::string info, body;
    std::vector<int32_t> codes;
    std::string property, value;
  };
  const Case cases[] = {
      {modes::kPdfE, "", "", {kMsgNoPdfeVersion}, "pdfe:ISO_PDFEVersion", "PDF/E-1"},
      {modes::kPdfE,
       "/ISO_PDFEVersion (PDF/E-2)",
       "<pdfe:ISO_PDFEVersion" + pdfe + ">PDF/E-2</pdfe:ISO_PDFEVersion>",
       {kMsgBadPdfeVersion, kMsgInfoPdfeVersion},
       "pdfe:ISO_PDFEVersion",
       "PDF/E-1"},
      {0x5A,
       "/Trapped /False",
       title + dates + "<pdf:Trapped>False</pdf:Trapped>",
       {kMsgNoPdfvtVersion, kMsgPdfvtModDate},
       "pdfvtid:GTS_PDFVTModDate",
       "2020-01-01T12:00:00Z"},
      {0x5B,
       "/Trapped /False",
       title + dates + "<pdf:Trapped>False</pdf:Trapped><pdfxid:GTS_PDFXVersion" + x +
           ">PDF/X-5g</pdfxid:GTS_PDFXVersion><pdfvtid:GTS_PDFVTVersion" + vt +
           ">PDF/VT-1</pdfvtid:GTS_PDFVTVersion><pdfvtid:GTS_PDFVTModDate" + vt +
           ">2020-01-01T12:00:00Z</pdfvtid:GTS_PDFVTModDate>",
       {kMsgBadPdfvtVersion},
       "pdfxid:GTS_PDFXVersion",
       "PDF/X-5g"},
      {modes::kPdfX4,
       "/Trapped /True",
       title + "<pdf:Trapped>False</pdf:Trapped>",
       {kMsgInfoTrappedDiffers},
       "pdf:Trapped",
       "False"},
      {modes::kPdfX4,
       "/Trapped /True",
       title + "<pdf:Trapped>Maybe</pdf:Trapped>",
       {kMsgBadXmpTrapped},
       "pdf:Trapped",
       "False"},
  };
  // Findings outside this list are ignored, so a case may cause others without failing. The order
  // here is also the order in which expected codes must be written.
  const int32_t codes[] = {349, 350, 351, 356, 357, 358, 359, 360, 361};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.info + " " + c.body);
    Host host;
    // Every case gets an Info title in front of its own entries, so rows list just what they are
    // about.
    checktest::Checked r =
        checktest::check_text(metadata_file("/Title (t) " + c.info, c.body), c.mode);
    ASSERT_TRUE(r.doc);
    std::vector<int32_t> found;
    for (int32_t code : codes)
      for (int i = 0; i < Host::code_count(code); ++i)
        found.push_back(code);
    EXPECT_EQ(found, c.codes);
    // An absent property reads as empty text, so a repair that did not happen shows up as a plain
    // mismatch.
    const char* text = xmp_property_text(r.doc->xmp, c.property.c_str());
    EXPECT_EQ(text ? std::string(text) : "", c.value);
  }
}

} // namespace

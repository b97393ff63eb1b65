// The information dictionary and the XMP packet kept in step: property names of Info keys and
// back, the direction decided by the dates, what each side takes from the other (Lang Alt
// items, joined creators, dates compared by instant), and the Info entries that are no text
// strings, which stay.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/builtin_names.h"
#include "core/dict.h"
#include "core/names.h"
#include "support/support.h"
#include "support/xmp_support.h"
#include "xmp/dates.h"
#include "xmp/info_sync.h"
#include "xmp/triple_store.h"
#include "xmp/xmpdoc.h"

using namespace varnel;

namespace {

constexpr uint32_t kPlainMode = 0xD6;

TEST(InfoKeyToPdfx, EscapesWhatAnXmlNameCannotHold) {
  XMPDOC xmp;
  xmp_create(xmp, nullptr);
  const struct {
    const char* key;
    const char* name; // null: not mapped
  } cases[] = {
      {"Company", "pdfx:Company"},
      {"My-Key.v2", "pdfx:My-Key.v\xE2\x86\x82"
                    "0032"}, // digits are escaped
      {"-lead", "pdfx:\xE2\x86\x82"
                "002Dlead"}, // "-" only after the first
      {"a b", "pdfx:a\xE2\x86\x82"
              "0020b"},
      {"My Key2", "pdfx:My\xE2\x86\x82"
                  "0020Key\xE2\x86\x82"
                  "0032"},
      {"\xC3\xA9t\xC3\xA9", "pdfx:\xC3\xA9t\xC3\xA9"},
      {"x\xF0\x9F\x98\x80", "pdfx:x\xF0\x9F\x98\x80"}, // U+1F600 is a name character
      {"x\xF3\xB0\x80\x80", "pdfx:x\xE2\x86\x82"
                            "DB80\xE2\x86\x82"
                            "DC00"}, // U+F0000 is not: its two UTF-16 units
      {"x:y", "pdfx:x\xE2\x86\x82"
              "003Ay"},
      {"", nullptr},
      {"bad\xC3", nullptr},
  };
  for (const auto& c : cases) {
    const char* got = info_key_to_pdfx(xmp, c.key);
    if (!c.name) {
      EXPECT_EQ(got, nullptr) << c.key;
      continue;
    }
    ASSERT_NE(got, nullptr) << c.key;
    EXPECT_EQ(std::string(got), c.name);
    // And back to the key.
    std::string key;
    EXPECT_TRUE(pdfx_to_info_key(got + 5, key)) << c.key;
    EXPECT_EQ(key, c.key);
  }
  // Pooled: the same key gives the same text.
  EXPECT_EQ(info_key_to_pdfx(xmp, "Company"), info_key_to_pdfx(xmp, "Company"));
  xmp_destroy(xmp);
}

TEST(PdfxToInfoKey, MalformedEscapesGiveNoKey) {
  const struct {
    const char* local;
    const char* key; // null: no key
  } cases[] = {
      {"a\xE2\x86\x82"
       "002ab",
       "a*b"}, // lower-case digits
      {"", nullptr},
      {"a\xE2\x86\x82"
       "00",
       nullptr},
      {"a\xE2\x86\x82"
       "00G1",
       nullptr},
      {"\xE2\x86\x82"
       "D800x",
       nullptr}, // a high surrogate alone
      {"\xE2\x86\x82"
       "DC00",
       nullptr}, // a low surrogate alone
      {"\xE2\x86\x82"
       "0000",
       nullptr},
      {"bad\xC3", nullptr},
  };
  for (const auto& c : cases) {
    std::string key;
    EXPECT_EQ(pdfx_to_info_key(c.local, key), c.key != nullptr) << c.local;
    if (c.key) {
      EXPECT_EQ(key, c.key);
    }
  }
}

// The bytes of an Info entry: "(none)" when missing, a name with its "/", "(integer)", else
// "(type N)".
std::string entry(PDFDOC& doc, const char* key) {
  Value info = info_dictionary(doc);
  Value v = dict_get(info, intern_name(key));
  if (v.type() == PDF_NULL) return "(none)";
  if (v.type() == PDF_NAME) return "/" + std::string(v->u.name->text);
  if (v.type() == PDF_INTEGER) return "(integer)";
  if (v.type() != PDF_STRING) return "(type " + std::to_string(v.type()) + ")";
  return std::string(reinterpret_cast<const char*>(v->u.string->data), size_t(v->u.string->length));
}

// The items of an array property, "qualifier=text" each; the literal alone for a text.
std::vector<std::string> items(XMPDOC& xmp, const char* name) {
  std::vector<std::string> out;
  const XMPTRIPLE* t = xmp_find(xmp, kXmpAbout, xmp_pool(xmp, name));
  if (!t) return out;
  if (!xmp_find(xmp, t->object, xmp.names.rdf_type)) return {t->object};
  for (int64_t n = 1;; ++n) {
    const XMPTRIPLE* item = xmp_find(xmp, t->object, xmp_item_predicate(xmp, n));
    if (!item) break;
    out.push_back(std::string(item->qualifier) + "=" + item->object);
  }
  return out;
}

const char* const kTitleAlt = R"(<dc:title><rdf:Alt><rdf:li xml:lang="x-default">Old title</rdf:li>
<rdf:li xml:lang="de">Alter Titel</rdf:li></rdf:Alt></dc:title>
<dc:creator><rdf:Seq><rdf:li>A</rdf:li><rdf:li>B</rdf:li></rdf:Seq></dc:creator>
<pdf:Keywords>k1</pdf:Keywords>
<xmp:CreateDate>2020-01-01T01:00:00+01:00</xmp:CreateDate>
)";

const char* const kInfoEntries = "/Title (New title) /Author (A; B) /Keywords (k2) "
                                 "/CreationDate (D:20200101000000Z) /ModDate (D:20240301120000Z) "
                                 "/Trapped /True /Foo 42 /My#20Key2 (custom)";

// Info's ModDate is newer than the packet's MetadataDate: Info wins, property by property, and
// only where the texts differ; the Lang Alt keeps its other languages; Trapped and the number
// stay in Info.
TEST(SyncInfoToXmp, InfoNewerWins) {
  vtest::MetadataFile f;
  f.info = kInfoEntries;
  f.packet = vtest::xmp_packet_text(std::string(kTitleAlt) +
                                    "<xmp:MetadataDate>2024-01-01T00:00:00Z</xmp:MetadataDate>");
  vtest::DocHandle doc = vtest::open_pdf_text(f.text(), kPlainMode);
  XMPDOC& x = doc->xmp;
  sync_info_to_xmp(x);
  EXPECT_EQ(items(x, "dc:title"),
            (std::vector<std::string>{"x-default=New title", "de=Alter Titel"}));
  EXPECT_EQ(items(x, "dc:creator"), (std::vector<std::string>{"text-lang=A", "text-lang=B"}));
  EXPECT_EQ(items(x, "pdf:Keywords"), std::vector<std::string>{"k2"});
  EXPECT_EQ(items(x, "pdfx:My\xE2\x86\x82"
                     "0020Key\xE2\x86\x82"
                     "0032"),
            std::vector<std::string>{"custom"});
  // The same instant in another zone: the packet's text stays.
  EXPECT_EQ(items(x, "xmp:CreateDate"), std::vector<std::string>{"2020-01-01T01:00:00+01:00"});
  EXPECT_EQ(items(x, "xmp:ModifyDate"), std::vector<std::string>{"2024-03-01T12:00:00Z"});
  EXPECT_EQ(items(x, "xmp:MetadataDate"), std::vector<std::string>{"2024-03-01T12:00:00Z"});
  EXPECT_EQ(entry(*doc, "Title"), "New title");
  EXPECT_EQ(entry(*doc, "Trapped"), "/True");
  EXPECT_EQ(entry(*doc, "Foo"), "(integer)");
  EXPECT_EQ(entry(*doc, "CreationDate"), "D:20200101000000Z");
  // Nothing that Info already shows changes when it is synchronised again.
  const int32_t changes = x.changes;
  sync_info_to_xmp(x);
  EXPECT_EQ(x.changes, changes);
}

// The packet is newer: Info takes the x-default item (not the first), the creators joined
// (the packet keeps its two items), the custom property under its key, and an emoji as a
// surrogate pair.
TEST(SyncInfoToXmp, PacketNewerWins) {
  vtest::MetadataFile f;
  f.info = "/Title (Old) /Author (X) /Subject (s) /Trapped /False /Foo 42 /Keywords (k2) "
           "/ModDate (D:20240301120000Z)";
  f.packet = vtest::xmp_packet_text(
      R"(<dc:title><rdf:Alt><rdf:li xml:lang="x-default">)"
      "\xF0\x9F\x98\x80 Smile"
      R"(</rdf:li><rdf:li xml:lang="de">L&#228;cheln</rdf:li></rdf:Alt></dc:title>
<dc:description><rdf:Alt><rdf:li xml:lang="de">Beschreibung</rdf:li>
<rdf:li xml:lang="x-default">Description</rdf:li></rdf:Alt></dc:description>
<dc:creator><rdf:Seq><rdf:li>A</rdf:li><rdf:li>B</rdf:li></rdf:Seq></dc:creator>
<pdf:Keywords>k1</pdf:Keywords><pdf:Producer>P</pdf:Producer>
<pdfx:Project)"
      "\xE2\x86\x82"
      R"(0020Code>42</pdfx:Project)"
      "\xE2\x86\x82"
      R"(0020Code>
<xmp:ModifyDate>2024-06-01T02:00:00+02:00</xmp:ModifyDate>
<xmp:MetadataDate>2024-06-01T00:00:00Z</xmp:MetadataDate>)");
  vtest::DocHandle doc = vtest::open_pdf_text(f.text(), kPlainMode);
  XMPDOC& x = doc->xmp;
  sync_info_to_xmp(x);
  EXPECT_EQ(vtest::to_hex(entry(*doc, "Title")),
            vtest::to_hex(vtest::from_hex("feff d83d de00 0020 0053 006d 0069 006c 0065")));
  EXPECT_EQ(entry(*doc, "Subject"), "Description");
  EXPECT_EQ(entry(*doc, "Author"), "A; B");
  EXPECT_EQ(entry(*doc, "Keywords"), "k1");
  EXPECT_EQ(entry(*doc, "Producer"), "P");
  EXPECT_EQ(entry(*doc, "Project Code"), "42");
  EXPECT_EQ(entry(*doc, "ModDate"), "D:20240601020000+02'00'");
  EXPECT_EQ(entry(*doc, "Trapped"), "/False");
  EXPECT_EQ(entry(*doc, "Foo"), "(integer)");
  EXPECT_EQ(items(x, "dc:creator"), (std::vector<std::string>{"text-lang=A", "text-lang=B"}));
  EXPECT_EQ(items(x, "dc:title").size(), 2u);
  EXPECT_EQ(items(x, "pdf:Keywords"), std::vector<std::string>{"k1"});
}

// Without a packet every Info text becomes a property (PDFDocEncoding to UTF-8); Info keeps its
// bytes where the texts agree. A PDF 2.0 document is left alone.
TEST(SyncInfoToXmp, NoPacketAndPdf20) {
  for (const char* version : {"1.4", "2.0"}) {
    SCOPED_TRACE(version);
    vtest::MetadataFile f;
    f.info = "/Title (\xC4) /Author (A. Author) /CreationDate (D:20240102) /Count 3";
    f.version = version;
    vtest::DocHandle doc = vtest::open_pdf_text(f.text(), kPlainMode);
    XMPDOC& x = doc->xmp;
    sync_info_to_xmp(x);
    if (std::string(version) == "2.0") {
      EXPECT_EQ(x.triple_count, 0);
      continue;
    }
    EXPECT_EQ(vtest::to_hex(items(x, "dc:title").at(0)), vtest::to_hex("x-default=\xC3\x84"));
    EXPECT_EQ(items(x, "dc:creator"), std::vector<std::string>{"text-lang=A. Author"});
    EXPECT_EQ(items(x, "xmp:CreateDate"), std::vector<std::string>{"2024-01-02T00:00:00Z"});
    EXPECT_EQ(entry(*doc, "Title"), "\xC4");
    EXPECT_EQ(entry(*doc, "Count"), "(integer)");
  }
}

// Info dates: a date without a zone gets "Z", a broken one the current time; XMP dates that
// name the same instant as Info leave Info as it is.
TEST(InfoDates, NormalisedInInfo) {
  vtest::MetadataFile f;
  f.info = "/ModDate (D:20240102153000) /CreationDate (yesterday) /Title 7 0 R";
  vtest::DocHandle doc = vtest::open_pdf_text(f.text(), kPlainMode);
  XMPDOC& x = doc->xmp;
  Value info = info_dictionary(*doc);
  EXPECT_STREQ(info_date_to_xmp(x, info, builtin_name(N_ModDate)), "D:20240102153000Z");
  EXPECT_EQ(entry(*doc, "ModDate"), "D:20240102153000Z");
  const std::string created = info_date_to_xmp(x, info, builtin_name(N_CreationDate));
  EXPECT_EQ(created.substr(0, 2), "D:");
  EXPECT_EQ(entry(*doc, "CreationDate"), created);
  EXPECT_EQ(info_date_to_xmp(x, info, builtin_name(N_Title)), nullptr); // not a string
  EXPECT_EQ(info_text(x, info, builtin_name(N_Title)), kInfoNotText);
  EXPECT_EQ(info_text(x, info, builtin_name(N_Author)), nullptr);

  // Zone minutes the XMP date cannot keep (not a multiple of 15) are dropped in Info too, so the
  // two dates stay one instant; zone minutes it keeps leave the Info text as it is; a date of
  // the day alone is written in full.
  struct {
    const char* info;
    const char* after;
  } cases[] = {
      {"D:19700101000000-00'01'", "D:19700101000000Z"},
      {"D:20240102153000+05'07'", "D:20240102153000+05'00'"},
      {"D:20240102153000+05'45'", "D:20240102153000+05'45'"},
      // The day alone is read as midnight UTC and written so: readers that take it as local
      // time then see the instant of the XMP date as well.
      {"D:20130116", "D:20130116000000Z"},
      {"20130116", "D:20130116000000Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.info);
    vtest::MetadataFile g;
    g.info = std::string("/ModDate (") + c.info + ")";
    vtest::DocHandle d = vtest::open_pdf_text(g.text(), kPlainMode);
    Value i = info_dictionary(*d);
    EXPECT_STREQ(info_date_to_xmp(d->xmp, i, builtin_name(N_ModDate)), c.after);
    EXPECT_EQ(entry(*d, "ModDate"), c.after);
    EXPECT_STREQ(format_xmp_date(d->xmp, c.after, true), format_xmp_date(d->xmp, c.info, false));
  }
}

} // namespace

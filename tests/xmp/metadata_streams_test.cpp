// Metadata streams: loading the catalog packet (filtered, missing, cut short, too large),
// rewriting other metadata streams under PDF/A, the stamp before a write (also without Info),
// packets that a plain write keeps, the metadata items and the modification date of embedded
// files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/builtin_names.h"
#include "core/dict.h"
#include "core/filter.h"
#include "core/names.h"
#include "core/resolve.h"
#include "core/stream_open.h"
#include "support/support.h"
#include "support/xmp_support.h"
#include "xmp/dates.h"
#include "xmp/info_sync.h"
#include "xmp/metadata_streams.h"
#include "xmp/triple_store.h"
#include "xmp/xmpdoc.h"

using namespace varnel;

namespace {

constexpr uint32_t kPlainMode = 0xD6;
constexpr uint32_t kPdfA1b = 0x08;
constexpr uint32_t kPdfA2b = 0x0D;
// 2024-03-01T05:00:00 at +05:30.
constexpr int64_t kClock = 1709249400;
constexpr int32_t kOffset = 5 * 3600 + 1800;

const std::string kBody = R"(<dc:title><rdf:Alt><rdf:li xml:lang="x-default">Packet title</rdf:li>
</rdf:Alt></dc:title><pdf:Producer>P</pdf:Producer>
<xmp:MetadataDate>2030-01-01T00:00:00Z</xmp:MetadataDate>)";

std::vector<int32_t> g_codes;
void collect(PDFDOC&, uint32_t, int32_t code, const char*, const char*, const char*, const char*) {
  g_codes.push_back(code);
}

std::string g_log;
void log_text(const char* text) { g_log += text; }

struct TestClock {
  TestClock() { set_test_clock(kClock, kOffset); }
  ~TestClock() { vtest::fix_clock(); }
};

std::string entry(PDFDOC& doc, BUILTIN_NAME key) {
  Value v = dict_get(info_dictionary(doc), key);
  if (v.type() != PDF_STRING) return "(none)";
  return std::string(reinterpret_cast<const char*>(v->u.string->data), size_t(v->u.string->length));
}

// The decoded bytes of a stream value.
std::string stream_bytes(const PDFVALUE& stream) {
  Value s(stream);
  FilterPtr<> in(open_stream(s, 1));
  std::string out;
  for (int c; (c = in->getc()) >= 0;)
    out += char(c);
  return out;
}

Value catalog_metadata(PDFDOC& doc) {
  Value v = dict_get(doc.catalog, N_Metadata);
  resolve_ref(v);
  return v;
}

TEST(LoadXmpMetadata, FindingsAndHowThePacketEnded) {
  const std::string packet = vtest::xmp_packet_text(kBody);
  const std::string flate = vtest::deflate_data(packet);
  const struct {
    const char* what;
    std::string data;
    std::string entries;
    const char* version;
    std::vector<int32_t> codes;
    int32_t read_end;
    bool triples;
  } cases[] = {
      {"plain", packet, "/Type /Metadata /Subtype /XML", "1.4", {}, kXmpReadWhole, true},
      {"Flate",
       flate,
       "/Type /Metadata /Subtype /XML /Filter /FlateDecode",
       "1.4",
       {kMsgMetadataFiltered},
       kXmpReadWhole,
       true},
      {"no /Type", packet, "/Subtype /XML", "1.4", {kMsgMetadataMissing}, kXmpReadWhole, false},
      {"missing", "", "", "1.4", {kMsgMetadataMissing}, kXmpReadWhole, false},
      {"missing in PDF 2.0", "", "", "2.0", {}, kXmpReadWhole, false},
      {"cut inside an element",
       packet.substr(0, packet.find("<pdf:Producer>") + 15),
       "/Type /Metadata /Subtype /XML",
       "1.4",
       {106, 91},
       kXmpReadCutShort,
       true},
      {"Flate data cut short",
       flate.substr(0, flate.size() - 30),
       "/Type /Metadata /Subtype /XML /Filter /FlateDecode",
       "1.4",
       {106, 91, kMsgMetadataFiltered},
       kXmpReadCutShort,
       true},
      {"an attribute cut short",
       packet.substr(0, packet.find("xmlns:xmp=") + 12),
       "/Type /Metadata /Subtype /XML",
       "1.4",
       {107, 106, 91},
       kXmpReadCutShort,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vtest::MetadataFile f;
    f.packet = c.data;
    f.packet_entries = c.entries;
    f.version = c.version;
    vtest::DocHandle doc = vtest::open_pdf_text(f.text(), kPlainMode);
    doc->xmp.reporter = collect;
    g_codes.clear();
    load_xmp_metadata(*doc, 0);
    EXPECT_EQ(g_codes, c.codes);
    EXPECT_EQ(doc->xmp.read_end, c.read_end);
    if (c.triples) EXPECT_GT(doc->xmp.triple_count, 0);
    if (!c.triples) EXPECT_EQ(doc->xmp.triple_count, 0);
    // Quiet: the filter is still a change, but not reported.
    g_codes.clear();
    load_xmp_metadata(*doc, 1);
    for (int32_t code : g_codes)
      EXPECT_NE(code, kMsgMetadataFiltered);
  }
}

// A packet that decodes to more than 64 MiB (here from 64 KiB of Flate data) is read up to the
// cap and marked; a plain write keeps its stream.
TEST(LoadXmpMetadata, PacketOverTheSizeCap) {
  vtest::MetadataFile f;
  f.packet = vtest::deflate_data(vtest::xmp_packet_text(kBody) + std::string(65 << 20, ' '));
  f.packet_entries = "/Type /Metadata /Subtype /XML /Filter /FlateDecode";
  vtest::DocHandle doc = vtest::open_pdf_text(f.text(), kPlainMode);
  load_xmp_metadata(*doc, 1);
  EXPECT_EQ(doc->xmp.read_end, kXmpReadTooLarge);
  EXPECT_GT(doc->xmp.triple_count, 0);
  EXPECT_FALSE(packet_may_be_rewritten(*doc));
}

// Another object's metadata stream under PDF/A: rewritten unfiltered with its new /Length
// (103), or from UTF-16 (489 from PDF/A-2 on); the catalog's own stream and documents without
// a PDF/A target are left alone.
TEST(CheckMetadataStream, RewrittenUnderPdfA) {
  const std::string packet = vtest::xmp_packet_text(kBody);
  std::string utf16 = "\xFE\xFF";
  for (char ch : packet) {
    utf16 += '\0';
    utf16 += ch;
  }
  const struct {
    const char* what;
    uint32_t mode;
    std::string data, entries;
    bool rewritten;
    int32_t fixable;
  } cases[] = {
      {"Flate, PDF/A-2b", kPdfA2b, vtest::deflate_data(packet),
       "/Type /Metadata /Subtype /XML /Filter /FlateDecode", true, 1},
      {"UTF-16, PDF/A-2b", kPdfA2b, utf16, "/Type /Metadata /Subtype /XML", true, 1},
      {"UTF-16, PDF/A-1b", kPdfA1b, utf16, "/Type /Metadata /Subtype /XML", true, 0},
      {"UTF-8 unfiltered", kPdfA2b, packet, "/Type /Metadata /Subtype /XML", false, 0},
      {"Flate, no target", kPlainMode, vtest::deflate_data(packet),
       "/Type /Metadata /Subtype /XML /Filter /FlateDecode", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vtest::MetadataFile f;
    f.packet = packet;
    f.more_objects = {vtest::stream_object(c.entries, c.data)};
    vtest::DocHandle doc = vtest::open_pdf_text(f.text(), c.mode);
    Value object = Value::adopt(ref_value(7, 0, doc.get()));
    resolve_ref(object);
    const int32_t fixable = doc->fixable;
    check_metadata_stream(*doc, object);
    EXPECT_EQ(doc->fixable - fixable, c.fixable);
    EXPECT_EQ(dict_get(object, N_Filter).type() == PDF_NULL, c.rewritten || c.data == packet);
    const std::string now = stream_bytes(object);
    if (c.rewritten) {
      EXPECT_EQ(now.substr(0, 21), "<?xpacket begin=\"\xEF\xBB\xBF\"");
      EXPECT_NE(now.find("Packet title"), std::string::npos);
      Value length = dict_get(object, N_Length);
      ASSERT_EQ(length.type(), PDF_INTEGER);
      EXPECT_EQ(length->u.i, int64_t(now.size()));
    } else if (c.mode != kPlainMode) {
      EXPECT_EQ(now, c.data);
    }
    // The catalog's stream is the document's packet: not touched here.
    Value catalog = catalog_metadata(*doc);
    check_metadata_stream(*doc, catalog);
    EXPECT_EQ(stream_bytes(catalog), packet);
  }
}

TEST(FixEmbeddedFileModDate, KeptOrFromThePacketOrNow) {
  TestClock clock;
  const struct {
    const char* moddate; // PDF syntax of the value, empty for none
    const char* modify;  // the packet's xmp:ModifyDate, null for none
    int32_t result;
    const char* after;
  } cases[] = {
      {"(D:20240102153000+01'00')", "2023-05-06T07:08:09+02:00", 1, "D:20240102153000+01'00'"},
      {"(yesterday)", "2023-05-06T07:08:09+02:00", 0, "D:20230506070809+02'00'"},
      {"42", "2023-05-06T07:08:09Z", 0, "D:20230506070809Z"},
      {"", "2023-05-06T07:08:09+02:00", 0, "D:20230506070809+02'00'"},
      {"(yesterday)", "2023-05-06T07:08:09", 0, "D:20240301050000+05'30'"}, // no zone
      {"(D:2024)", nullptr, 0, "D:20240301050000+05'30'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.moddate);
    vtest::XmpPacket p;
    p.read(vtest::xmp_packet_text(
        c.modify ? std::string("<xmp:ModifyDate>") + c.modify + "</xmp:ModifyDate>" : ""));
    vtest::MetadataFile f;
    f.more_objects = {std::string("<< /Size 3") + (*c.moddate ? " /ModDate " : "") + c.moddate +
                      " >>"};
    vtest::DocHandle doc = vtest::open_pdf_text(f.text(), kPlainMode);
    Value params = Value::adopt(ref_value(7, 0, doc.get()));
    resolve_ref(params);
    EXPECT_EQ(fix_embedded_file_moddate(p.xmp(), params), c.result);
    Value v = dict_get(params, N_ModDate);
    ASSERT_EQ(v.type(), PDF_STRING);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(v->u.string->data)), c.after);
  }
}

// The stamp of a write: Info /ModDate and both XMP dates at the same instant, once per output;
// without Info the packet still gets the time; the catalog stream is rewritten unfiltered.
TEST(SyncMetadataForWrite, StampsOncePerOutput) {
  TestClock clock;
  for (bool has_info : {true, false}) {
    SCOPED_TRACE(has_info ? "Info" : "no Info");
    vtest::MetadataFile f;
    f.has_info = has_info;
    f.info = "/Title (Info title) /ModDate (D:20200101000000Z)";
    f.packet = vtest::deflate_data(vtest::xmp_packet_text(kBody));
    f.packet_entries = "/Type /Metadata /Subtype /XML /Filter /FlateDecode";
    vtest::DocHandle doc = vtest::open_pdf_text(f.text(), kPlainMode);
    doc->output_requested = 1;
    EXPECT_EQ(sync_metadata_for_write(*doc), 0);
    EXPECT_EQ(doc->output_requested, 0);
    XMPDOC& x = doc->xmp;
    EXPECT_STREQ(xmp_property_text(x, "xmp:ModifyDate"), "2024-03-01T05:00:00+05:30");
    EXPECT_STREQ(xmp_property_text(x, "xmp:MetadataDate"), "2024-03-01T05:00:00+05:30");
    EXPECT_EQ(entry(*doc, N_ModDate), has_info ? "D:20240301050000+05'30'" : "(none)");
    // The packet's MetadataDate (2030) was newer: Info takes the packet's title.
    EXPECT_EQ(entry(*doc, N_Title), has_info ? "Packet title" : "(none)");
    Value stream = catalog_metadata(*doc);
    EXPECT_EQ(dict_get(stream, N_Filter).type(), PDF_NULL);
    const std::string written = stream_bytes(stream);
    EXPECT_NE(written.find("<xmp:ModifyDate>2024-03-01T05:00:00+05:30</xmp:ModifyDate>"),
              std::string::npos);
    // A second pass before the next output stamps nothing new.
    set_test_clock(kClock + 3600, kOffset);
    sync_metadata_for_write(*doc);
    EXPECT_STREQ(xmp_property_text(x, "xmp:ModifyDate"), "2024-03-01T05:00:00+05:30");
    set_test_clock(kClock, kOffset);
  }
}

// A catalog packet that could not be read to its end: a plain write keeps the stream as it is
// and logs a WARNING (Info still gets its date); a conversion writes what was read.
TEST(SyncMetadataForWrite, PacketNotReadWholeKeptByPlainWrites) {
  TestClock clock;
  const std::string packet = vtest::xmp_packet_text(kBody);
  const std::string cut = packet.substr(0, packet.find("<pdf:Producer>") + 16);
  for (bool convert : {false, true}) {
    SCOPED_TRACE(convert ? "conversion" : "plain write");
    vtest::MetadataFile f;
    f.info = "/Title (Info title)";
    f.packet = cut;
    g_log.clear();
    vtest::DocHandle doc = vtest::open_pdf_text(f.text(), kPlainMode);
    doc->log.callback = log_text;
    doc->output_requested = 1;
    if (convert) doc->options.conformance = 0x0D000000;
    sync_metadata_for_write(*doc);
    EXPECT_EQ(entry(*doc, N_ModDate), "D:20240301050000+05'30'");
    const std::string now = stream_bytes(catalog_metadata(*doc));
    if (!convert) {
      EXPECT_EQ(now, cut);
      EXPECT_NE(g_log.find("WARNING: 'metadata stream kept as it is: its packet could not be "
                           "read to its end'"),
                std::string::npos)
          << g_log;
      EXPECT_EQ(entry(*doc, N_Title), "Info title");
      // Items that would change it are refused; the stream stays.
      meta_add(*doc, "dc:title:New");
      meta_remove(*doc, "pdf:Producer");
      EXPECT_EQ(stream_bytes(catalog_metadata(*doc)), cut);
    } else {
      EXPECT_NE(now.find("<dc:title>"), std::string::npos);
      EXPECT_NE(now.find("<xmp:ModifyDate>"), std::string::npos);
      EXPECT_EQ(g_log.find("WARNING"), std::string::npos);
    }
  }
}

// MetaAdd names: prefix ":" local with two XML names and a prefix the standard table or the
// packet declares; a pdfx name is an Info key. Accepted items reach the packet and Info;
// refused ones change nothing.
TEST(MetaAdd, NamesAcceptedAndRefused) {
  const struct {
    const char* item;
    const char* property; // null: refused
    const char* text;
    BUILTIN_NAME info_key; // N_Type: no Info key to check
    const char* info;
  } cases[] = {
      {"dc:title:My: Title", "dc:title", "My: Title", N_Title, "My: Title"},
      {"dc:creator:A. Author", "dc:creator", "A. Author", N_Author, "A. Author"},
      {"dc:description:About", "dc:description", "About", N_Subject, "About"},
      {"pdf:Keywords:a, b", "pdf:Keywords", "a, b", N_Keywords, "a, b"},
      {"xmp:Label:draft", "xmp:Label", "draft", N_Type, nullptr},
      {"custom:Code:7", "custom:Code", "7", N_Type, nullptr}, // declared by the packet
      {"pdfx:Project Code:42",
       "pdfx:Project\xE2\x86\x82"
       "0020Code",
       "42", N_Type, nullptr},
      {"dc:title", "dc:title", "", N_Title, ""},
      {"Title:My title", nullptr, nullptr, N_Type, nullptr},
      {"foo:bar:1", nullptr, nullptr, N_Type, nullptr},
      {"dc::x", nullptr, nullptr, N_Type, nullptr},
      {"1dc:x:y", nullptr, nullptr, N_Type, nullptr},
      {"dc:ti tle:y", nullptr, nullptr, N_Type, nullptr},
      {"rdf:about:y", nullptr, nullptr, N_Type, nullptr},
      {"nocolon", nullptr, nullptr, N_Type, nullptr},
      {"pdfx::v", nullptr, nullptr, N_Type, nullptr},
      {"pdfx:bad\xC3:v", nullptr, nullptr, N_Type, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    vtest::MetadataFile f;
    f.info = "/Title (Old) /ModDate (D:20200101000000Z)";
    std::string body = kBody;
    body.replace(0, 0,
                 "<custom:Other xmlns:custom=\"http://example.com/custom/\">o</custom:Other>");
    f.packet = vtest::xmp_packet_text(body);
    vtest::DocHandle doc = vtest::open_pdf_text(f.text(), kPlainMode);
    meta_add(*doc, c.item);
    XMPDOC& x = doc->xmp;
    const std::string written = stream_bytes(catalog_metadata(*doc));
    if (!c.property) {
      EXPECT_EQ(written, f.packet); // not even loaded and written again
      EXPECT_EQ(entry(*doc, N_Title), "Old");
      continue;
    }
    EXPECT_STREQ(xmp_property_text(x, c.property), c.text);
    if (c.info_key != N_Type) EXPECT_EQ(entry(*doc, c.info_key), c.info);
    EXPECT_NE(written.find(c.text), std::string::npos);
  }
  vtest::MetadataFile f;
  f.info = "/Title (Old)";
  vtest::DocHandle doc = vtest::open_pdf_text(f.text(), kPlainMode);
  meta_add(*doc, "pdfx:Project Code:42");
  Value v = dict_get(info_dictionary(*doc), intern_name("Project Code"));
  ASSERT_EQ(v.type(), PDF_STRING);
  EXPECT_STREQ(reinterpret_cast<const char*>(v->u.string->data), "42");
}

TEST(MetaRemove, PropertyAndItsInfoKey) {
  vtest::MetadataFile f;
  f.info = "/CreationDate (D:20200101000000Z) /Project#20Code (42) /Title (T) "
           "/ModDate (D:20200101000000Z)";
  f.packet = vtest::xmp_packet_text(kBody + "<xmp:CreateDate>2020-01-01T00:00:00Z</xmp:CreateDate>"
                                            "<xmp:Label>l</xmp:Label>");
  vtest::DocHandle doc = vtest::open_pdf_text(f.text(), kPlainMode);
  XMPDOC& x = doc->xmp;
  meta_add(*doc, "pdfx:Project Code:43");
  for (const char* item : {"xmp:CreateDate", "pdfx:Project Code:ignored", "xmp:Label"})
    meta_remove(*doc, item);
  EXPECT_EQ(xmp_property_text(x, "xmp:CreateDate"), nullptr);
  EXPECT_EQ(xmp_property_text(x, "xmp:Label"), nullptr);
  EXPECT_EQ(xmp_property_text(x, "pdfx:Project\xE2\x86\x82"
                                 "0020Code"),
            nullptr);
  EXPECT_EQ(entry(*doc, N_CreationDate), "(none)");
  EXPECT_EQ(dict_get(info_dictionary(*doc), intern_name("Project Code")).type(), PDF_NULL);
  EXPECT_EQ(entry(*doc, N_Title), "Packet title");
  EXPECT_EQ(stream_bytes(catalog_metadata(*doc)).find("CreateDate"), std::string::npos);
}

// MetaReplace: a well-formed packet becomes the catalog stream and, at the next write, wins
// over Info; anything else is refused and the stream stays.
TEST(MetaReplace, WellFormedPacketsOnly) {
  TestClock clock;
  const std::string replacement = vtest::xmp_packet_text(
      R"(<dc:title><rdf:Alt><rdf:li xml:lang="x-default">Replaced</rdf:li></rdf:Alt></dc:title>
<xmp:Label>new</xmp:Label>)");
  const struct {
    std::string text;
    bool accepted;
  } cases[] = {
      {replacement, true},
      {replacement.substr(replacement.find("<x:xmpmeta")), true}, // without the wrapper
      {replacement.substr(0, replacement.size() - 40), false},
      {"not a packet", false},
      {"", false},
      {"<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><a:b/></x:xmpmeta>", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    vtest::MetadataFile f;
    f.info = "/Title (Info title) /ModDate (D:20240101000000Z)";
    f.packet = vtest::xmp_packet_text(kBody);
    vtest::DocHandle doc = vtest::open_pdf_text(f.text(), kPlainMode);
    meta_replace(*doc, c.text.c_str());
    const std::string stored = stream_bytes(catalog_metadata(*doc));
    EXPECT_EQ(stored, c.accepted ? c.text : f.packet);
    if (!c.accepted) continue;
    EXPECT_EQ(doc->xmp.triple_count, 0);
    doc->output_requested = 1;
    sync_metadata_for_write(*doc);
    XMPDOC& x = doc->xmp;
    EXPECT_STREQ(xmp_property_text(x, "dc:title"), "Replaced");
    EXPECT_STREQ(xmp_property_text(x, "xmp:Label"), "new");
    EXPECT_EQ(xmp_property_text(x, "pdf:Producer"), nullptr);
    EXPECT_STREQ(xmp_property_text(x, "xmp:MetadataDate"), "2024-03-01T05:00:00+05:30");
    EXPECT_EQ(entry(*doc, N_Title), "Replaced");
  }
}

} // namespace

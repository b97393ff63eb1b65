// Metadata in written files, judged by outside tools: the metadata items through SaveVarnel
// (pdfinfo, exempi, qpdf, xmllint), refused items, a replaced packet, the packet and Info of
// split parts and linearised files against a plain save's, and encrypted inputs whose security
// is kept with their metadata in the clear.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "api/drivers.h"
#include "api/options.h"
#include "support/support.h"
#include "support/xmp_support.h"
#include "varnel.h"

namespace {

// The test programs' fixed clock (support.h) as an XMP date.
constexpr const char* kClockXmp = "2024-03-01T05:00:00+05:30";
constexpr int32_t kRefusedFlags = 0x10;

struct Notice {
  int32_t code;
  uint32_t flags;
  std::string key, value;
};
std::vector<Notice> g_notices;

VARNEL_CALLBACKS host() {
  VARNEL_CALLBACKS cb{};
  cb.on_check_message = [](CHECKMSG* m) {
    g_notices.push_back(
        {m->code, m->flags, m->text[0] ? m->text[0] : "", m->text[1] ? m->text[1] : ""});
  };
  g_notices.clear();
  return cb;
}

int save(const std::string& in, const std::string& out, std::vector<const char*> items,
         const char* password = "") {
  VARNEL_CALLBACKS cb = host();
  return SaveVarnel(&cb, in.c_str(), out.c_str(), password, int(items.size()), items.data());
}

std::string run(const std::string& command) { return vtest::run_command(command).out; }

// pdfinfo's fields (ISO dates, custom entries too): "(none)" for a field it does not print.
struct PdfInfo {
  std::map<std::string, std::string> fields;
  std::string operator[](const std::string& key) const {
    auto it = fields.find(key);
    return it == fields.end() ? "(none)" : it->second;
  }
};

PdfInfo pdfinfo(const std::string& path, const std::string& password = "") {
  PdfInfo info;
  const std::string out =
      run("pdfinfo -isodates -custom -enc UTF-8 " +
          (password.empty() ? "" : "-upw " + vtest::shell_quote(password) + " ") +
          vtest::shell_quote(path));
  static const std::regex line("^([^:]+):\\s+(.*)$");
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    std::smatch m;
    const std::string l = out.substr(start, end - start);
    if (std::regex_match(l, m, line)) info.fields[m[1]] = m[2];
    start = end + 1;
  }
  return info;
}

// The catalog's metadata stream as qpdf reads it: decoded and raw bytes and its dictionary.
struct QpdfPacket {
  std::string decoded, raw, dictionary;
};

QpdfPacket qpdf_packet(const std::string& path, const std::string& password = "") {
  const std::string pw = password.empty() ? "" : "--password=" + vtest::shell_quote(password) + " ";
  const std::string file = " " + vtest::shell_quote(path);
  std::smatch m;
  const std::string trailer = run("qpdf " + pw + "--show-object=trailer" + file);
  static const std::regex root("/Root (\\d+) 0 R"), metadata("/Metadata (\\d+) 0 R");
  if (!std::regex_search(trailer, m, root)) return {};
  const std::string catalog = run("qpdf " + pw + "--show-object=" + m[1].str() + file);
  if (!std::regex_search(catalog, m, metadata)) return {};
  const std::string obj = "qpdf " + pw + "--show-object=" + m[1].str();
  return {run(obj + " --filtered-stream-data" + file), run(obj + " --raw-stream-data" + file),
          run(obj + file)};
}

// The trailer's Info dictionary as qpdf shows it.
std::string info_object(const std::string& path) {
  const std::string file = " " + vtest::shell_quote(path);
  std::smatch m;
  const std::string trailer = run("qpdf --show-object=trailer" + file);
  static const std::regex info("/Info (\\d+) 0 R");
  if (!std::regex_search(trailer, m, info)) return {};
  return run("qpdf --show-object=" + m[1].str() + file);
}

std::string write_packet(const std::string& packet) {
  const std::string path = vtest::temp_dir() + "/packet.xmp";
  vtest::write_file(path, packet);
  return path;
}

// exempi's value of a property of a packet file (its first line; empty when it has none).
std::string exempi_get(const std::string& packet_file, const std::string& property) {
  std::string out = run("exempi -R -X -g " + vtest::shell_quote(property) + " " +
                        vtest::shell_quote(packet_file));
  return out.substr(0, out.find('\n'));
}

bool qpdf_check_passes(const std::string& path, const std::string& password = "") {
  const vtest::CommandResult r = vtest::run_command(
      "qpdf --check " +
          (password.empty() ? "" : "--password=" + vtest::shell_quote(password) + " ") +
          vtest::shell_quote(path),
      true);
  return r.exit_code == 0 && r.out.find("No syntax or stream encoding errors") != std::string::npos;
}

bool tools_present() {
  bool ok = true;
  for (const char* tool : {"pdfinfo", "qpdf", "exempi", "xmllint"})
    ok = vtest::require_tool(tool) && ok;
  return ok;
}

std::string fixture(const std::string& dir) {
  vtest::MetadataFile f;
  f.info = "/Title (Old title) /Producer (Old producer) /CreationDate (D:20200101120000Z) "
           "/ModDate (D:20200101120000Z) /Trapped /False";
  f.packet = vtest::xmp_packet_text(
      R"(<dc:title><rdf:Alt><rdf:li xml:lang="x-default">Old title</rdf:li></rdf:Alt></dc:title>
<pdf:Producer>Old producer</pdf:Producer>
<xmp:CreateDate>2020-01-01T12:00:00Z</xmp:CreateDate>
<xmp:ModifyDate>2020-01-01T12:00:00Z</xmp:ModifyDate>
<xmp:MetadataDate>2020-01-01T12:00:00Z</xmp:MetadataDate>)");
  const std::string path = dir + "/in.pdf";
  vtest::write_file(path, f.text());
  return path;
}

TEST(MetadataWrite, ItemsThroughSaveVarnel) {
  if (!tools_present()) return;
  const std::string dir = vtest::temp_dir();
  const std::string in = fixture(dir), out = dir + "/out.pdf";
  const std::string long_item = "MetaAdd:Bad:" + std::string(300, 'v');
  ASSERT_EQ(save(in, out,
                 {"MetaAdd:dc:title:My: Title", "MetaAdd:pdfx:Project Code:42",
                  "MetaAdd:dc:creator:A. Author", "MetaRemove:xmp:CreateDate",
                  "MetaAdd:Title:My title", long_item.c_str(), "MetaReplace:not a packet"}),
            0);
  ASSERT_TRUE(qpdf_check_passes(out));

  const PdfInfo info = pdfinfo(out);
  EXPECT_EQ(info["Title"], "My: Title");
  EXPECT_EQ(info["Author"], "A. Author");
  EXPECT_EQ(info["Project Code"], "42");
  EXPECT_EQ(info["Producer"], "Old producer");
  EXPECT_EQ(info["CreationDate"], "(none)");
  EXPECT_EQ(info["ModDate"], kClockXmp);
  // A name entry is no text: it stays as it was.
  EXPECT_NE(info_object(out).find("/Trapped /False"), std::string::npos) << info_object(out);

  const QpdfPacket packet = qpdf_packet(out);
  ASSERT_FALSE(packet.decoded.empty());
  EXPECT_EQ(packet.raw, packet.decoded);
  EXPECT_EQ(packet.dictionary.find("/Filter"), std::string::npos);
  const std::string file = write_packet(packet.decoded);
  EXPECT_EQ(vtest::run_command("xmllint --noout " + vtest::shell_quote(file), true).exit_code, 0);
  EXPECT_EQ(exempi_get(file, "dc:title[1]"), "My: Title");
  EXPECT_EQ(exempi_get(file, "dc:creator[1]"), "A. Author");
  EXPECT_EQ(exempi_get(file, "pdfx:Project\xE2\x86\x82"
                             "0020Code"),
            "42");
  EXPECT_EQ(exempi_get(file, "xmp:CreateDate"), "");
  EXPECT_EQ(exempi_get(file, "xmp:ModifyDate"), kClockXmp);
  EXPECT_EQ(exempi_get(file, "xmp:MetadataDate"), kClockXmp);

  // The refused items: a notice each, with the item's key and its value cut to 100 bytes.
  std::vector<Notice> refused;
  for (const Notice& n : g_notices)
    if (n.key.rfind("Meta", 0) == 0) refused.push_back(n);
  ASSERT_EQ(refused.size(), 3u);
  const struct {
    const char* key;
    std::string value;
  } expected[] = {{"MetaAdd", "Title:My title"},
                  {"MetaAdd", "Bad:" + std::string(96, 'v')},
                  {"MetaReplace", "not a packet"}};
  for (size_t i = 0; i < refused.size(); ++i) {
    EXPECT_EQ(refused[i].code, refused[0].code);
    EXPECT_EQ(refused[i].flags, uint32_t(kRefusedFlags));
    EXPECT_EQ(refused[i].key, expected[i].key);
    EXPECT_EQ(refused[i].value, expected[i].value);
  }
}

TEST(MetadataWrite, ReplacedPacketWithNewDates) {
  if (!tools_present()) return;
  const std::string dir = vtest::temp_dir();
  const std::string in = fixture(dir), out = dir + "/out.pdf";
  const std::string replacement =
      "MetaReplace:" +
      vtest::xmp_packet_text(
          R"(<dc:title><rdf:Alt><rdf:li xml:lang="x-default">Replaced</rdf:li></rdf:Alt></dc:title>
<dc:description><rdf:Alt><rdf:li xml:lang="x-default">About</rdf:li>
<rdf:li xml:lang="de">Worum</rdf:li></rdf:Alt></dc:description>
<xmp:Label>new label</xmp:Label>)");
  ASSERT_EQ(save(in, out, {replacement.c_str()}), 0);
  ASSERT_TRUE(qpdf_check_passes(out));
  const std::string meta = run("pdfinfo -meta " + vtest::shell_quote(out));
  for (const char* text : {">Replaced<", ">new label<", ">Worum<"})
    EXPECT_NE(meta.find(text), std::string::npos) << text << "\n" << meta;
  EXPECT_EQ(meta.find("Old title"), std::string::npos);
  const std::string file = write_packet(qpdf_packet(out).decoded);
  EXPECT_EQ(exempi_get(file, "xmp:ModifyDate"), kClockXmp);
  EXPECT_EQ(exempi_get(file, "xmp:MetadataDate"), kClockXmp);
  const PdfInfo info = pdfinfo(out);
  EXPECT_EQ(info["Title"], "Replaced");
  EXPECT_EQ(info["Subject"], "About");
  EXPECT_EQ(info["ModDate"], kClockXmp);
}

// Every split part and a linearised file carry the packet and Info entries that a plain save
// of the same input with the same items writes: the parts after the first are written from
// the restored document (no items) or from the input opened again (an item changed it).
TEST(MetadataWrite, SplitPartsAndLinearisedFilesAsAPlainSave) {
  if (!tools_present()) return;
  const std::string in = vtest::source_dir() + "/tests/fixtures/sample.pdf";
  for (const char* item : {"", "MetaAdd:dc:title:Split title"}) {
    SCOPED_TRACE(item);
    const std::string dir = vtest::temp_dir();
    std::vector<const char*> items;
    if (*item) items.push_back(item);
    const std::string plain = dir + "/plain.pdf";
    ASSERT_EQ(save(in, plain, items), 0);
    const QpdfPacket expected = qpdf_packet(plain);
    ASSERT_FALSE(expected.decoded.empty());
    EXPECT_EQ(expected.decoded.find("Split title") != std::string::npos, *item != 0);
    const PdfInfo expected_info = pdfinfo(plain);
    EXPECT_EQ(expected_info["ModDate"], kClockXmp);

    std::vector<std::string> outputs;
    const std::string split = dir + "/split";
    if (*item) {
      varnel::VARNEL_OPTIONS options{};
      options.items = items.data();
      options.item_count = int32_t(items.size());
      ASSERT_EQ(varnel::split_file(in.c_str(), split.c_str(), "", 0, 1, nullptr, &options), 0);
    } else {
      ASSERT_EQ(SplitPDFA(in.c_str(), split.c_str(), "", 0, 1), 0);
      outputs.push_back(dir + "/linear.pdf");
      ASSERT_EQ(LinearizePDFA(in.c_str(), outputs.back().c_str(), ""), 0);
    }
    for (const char* part : {".0001.pdf", ".0002.pdf", ".0003.pdf"})
      outputs.push_back(split + part);
    for (const std::string& path : outputs) {
      SCOPED_TRACE(path);
      ASSERT_TRUE(qpdf_check_passes(path));
      EXPECT_EQ(qpdf_packet(path).decoded, expected.decoded);
      const PdfInfo info = pdfinfo(path);
      for (const char* key : {"Title", "Author", "Subject", "Keywords", "Creator", "Producer",
                              "CreationDate", "ModDate"})
        EXPECT_EQ(info[key], expected_info[key]) << key;
    }
  }
}

// A Flate-compressed or UTF-16 catalog packet comes out of a plain save unfiltered, in UTF-8,
// with what it said.
TEST(MetadataWrite, FilteredAndUtf16PacketsComeOutUnfilteredUtf8) {
  if (!tools_present()) return;
  const std::string title = "T\xC3\xA4tel";
  const std::string packet =
      vtest::xmp_packet_text("<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">" + title +
                             "</rdf:li></rdf:Alt></dc:title>");
  // UTF-16BE with a byte-order mark, of the packet without its wrapper (one- and two-byte
  // UTF-8 sequences only).
  const size_t from = packet.find("<x:xmpmeta"), to = packet.find("<?xpacket end");
  const std::string bare = packet.substr(from, to - from);
  std::string utf16 = "\xFE\xFF";
  for (size_t k = 0; k < bare.size(); ++k) {
    unsigned c = static_cast<unsigned char>(bare[k]);
    if (c >= 0xC0) c = ((c & 0x1F) << 6) | (static_cast<unsigned char>(bare[++k]) & 0x3F);
    utf16 += char(c >> 8);
    utf16 += char(c & 0xFF);
  }
  const struct {
    const char* what;
    std::string data, entries;
  } cases[] = {
      {"Flate", vtest::deflate_data(packet), " /Filter /FlateDecode"},
      {"UTF-16", utf16, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = vtest::temp_dir();
    vtest::MetadataFile f;
    f.info = "/Producer (P)";
    f.packet = c.data;
    f.packet_entries += c.entries;
    vtest::write_file(dir + "/in.pdf", f.text());
    ASSERT_EQ(save(dir + "/in.pdf", dir + "/out.pdf", {}), 0);
    ASSERT_TRUE(qpdf_check_passes(dir + "/out.pdf"));
    const QpdfPacket written = qpdf_packet(dir + "/out.pdf");
    EXPECT_EQ(written.dictionary.find("/Filter"), std::string::npos) << written.dictionary;
    EXPECT_EQ(written.raw, written.decoded);
    EXPECT_EQ(written.decoded.substr(0, 21), "<?xpacket begin=\"\xEF\xBB\xBF\"");
    const std::string file = write_packet(written.decoded);
    EXPECT_EQ(vtest::run_command("xmllint --noout " + vtest::shell_quote(file), true).exit_code, 0);
    EXPECT_EQ(exempi_get(file, "dc:title[1]"), title);
    EXPECT_EQ(pdfinfo(dir + "/out.pdf")["Title"], title);
  }
}

// An encrypted input saved with its security kept opens with its user password, and where its
// /EncryptMetadata is false the packet stays in the clear for readers that scan the file.
TEST(MetadataWrite, EncryptedInputKeepsItsSecurityAndClearMetadata) {
  if (!tools_present()) return;
  const std::string dir = vtest::temp_dir();
  const std::string plain = fixture(dir);
  const struct {
    const char* qpdf_args;
    bool clear;
  } cases[] = {
      {"256 --cleartext-metadata", true},
      {"128 --use-aes=y --cleartext-metadata", true},
      {"256", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.qpdf_args);
    const std::string in = dir + "/enc.pdf", out = dir + "/out.pdf";
    ASSERT_EQ(vtest::run_command(std::string("qpdf --encrypt user owner ") + c.qpdf_args + " -- " +
                                 vtest::shell_quote(plain) + " " + vtest::shell_quote(in))
                  .exit_code,
              0);
    ASSERT_EQ(save(in, out, {"OwnerPassword:owner", "MetaAdd:dc:title:Kept secret"}, "owner"), 0);
    ASSERT_TRUE(qpdf_check_passes(out, "user"));
    EXPECT_NE(run("qpdf --show-encryption --password=user " + vtest::shell_quote(out))
                  .find("User password = user"),
              std::string::npos);
    EXPECT_EQ(pdfinfo(out, "user")["Title"], "Kept secret");
    const QpdfPacket packet = qpdf_packet(out, "user");
    EXPECT_NE(packet.decoded.find("Kept secret"), std::string::npos);
    const std::string scanned = run("exempi -g 'dc:title[1]' " + vtest::shell_quote(out));
    EXPECT_EQ(scanned.substr(0, scanned.find('\n')), c.clear ? "Kept secret" : "");
    // In the clear in the file's bytes exactly where /EncryptMetadata is false.
    EXPECT_EQ(vtest::read_file(out).find("Kept secret") != std::string::npos, c.clear);
    if (c.clear) EXPECT_EQ(exempi_get(write_packet(packet.decoded), "xmp:ModifyDate"), kClockXmp);
  }
}

// Saved with a new security setting instead, the packet of an input whose /EncryptMetadata is
// false is encrypted as the new dictionary says (it names no such entry): it decrypts to the
// packet and is not in the clear.
TEST(MetadataWrite, NewSecurityEncryptsTheClearMetadataOfItsInput) {
  if (!tools_present()) return;
  const std::string dir = vtest::temp_dir();
  const std::string plain = fixture(dir);
  for (const char* qpdf_args : {"256 --cleartext-metadata", "128 --use-aes=y --cleartext-metadata",
                                "128 --use-aes=n --force-V4 --cleartext-metadata"}) {
    SCOPED_TRACE(qpdf_args);
    const std::string in = dir + "/enc.pdf", out = dir + "/out.pdf";
    ASSERT_EQ(vtest::run_command(std::string("qpdf --allow-weak-crypto --encrypt user owner ") +
                                 qpdf_args + " -- " + vtest::shell_quote(plain) + " " +
                                 vtest::shell_quote(in))
                  .exit_code,
              0);
    ASSERT_EQ(
        save(in, out, {"Sec256", "OwnerPassword:owner", "MetaAdd:dc:title:New secret"}, "owner"),
        0);
    ASSERT_TRUE(qpdf_check_passes(out, "owner"));
    EXPECT_NE(qpdf_packet(out, "owner").decoded.find("New secret"), std::string::npos);
    EXPECT_EQ(vtest::read_file(out).find("New secret"), std::string::npos);
  }
}

} // namespace

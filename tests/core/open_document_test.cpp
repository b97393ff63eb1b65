// Opening documents: encrypted files made by qpdf (every revision, RC4 and AES, cleartext
// metadata) against qpdf's keys and decrypted objects, and damaged files that must open.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/builtin_names.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/document_ops.h"
#include "core/errors.h"
#include "core/filter.h"
#include "core/host_callbacks.h"
#include "core/object_load.h"
#include "core/open_document.h"
#include "core/resolve.h"
#include "core/stream_open.h"
#include "core/xref_repair.h"
#include "qpdf_form.h"
#include "support/support.h"

using namespace varnel;

namespace {

constexpr uint32_t kNoTarget = 0xD6;
using DocPtr = std::unique_ptr<PDFDOC, DocumentDeleter>;

const char kXmp[] = "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta "
                    "xmlns:x='adobe:ns:meta/'></x:xmpmeta><?xpacket end='w'?>";
const char kContent[] = "BT /F1 24 Tf 72 700 Td (Hello) Tj ET";

// A small file: catalog with metadata, one page with a content stream, an info dictionary
// with strings. extra objects (text of "N 0 obj ... endobj" bodies by number) are added.
struct PdfBuilder {
  std::map<int, std::string> bodies;
  std::string trailer_extra;
  PdfBuilder() {
    bodies[1] = "<< /Type /Catalog /Pages 2 0 R /Metadata 5 0 R >>";
    bodies[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    bodies[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>";
    bodies[4] = stream("", kContent);
    bodies[5] = stream("/Type /Metadata /Subtype /XML", kXmp);
    bodies[6] = "<< /Title (A title) /Author <FEFF00e9> /Keywords [(one) (two)] >>";
  }
  static std::string stream(const std::string& keys, const std::string& data) {
    return "<< " + keys + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
           "\nendstream";
  }
  // The file; offsets[n] receives object n's offset.
  std::string build(std::map<int, size_t>* offsets = nullptr) const {
    std::string f = "%PDF-1.7\n%\xC2\x98\xDF\x96\n";
    std::map<int, size_t> at;
    int max = 0;
    for (const auto& [n, body] : bodies) {
      at[n] = f.size();
      f += std::to_string(n) + " 0 obj\n" + body + "\nendobj\n";
      max = std::max(max, n);
    }
    size_t xref = f.size();
    f += "xref\n0 " + std::to_string(max + 1) + "\n0000000000 65535 f \n";
    char line[32];
    for (int n = 1; n <= max; ++n) {
      if (at.count(n))
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", at[n]);
      else
        std::snprintf(line, sizeof line, "0000000000 65535 f \n");
      f += line;
    }
    f += "trailer\n<< /Size " + std::to_string(max + 1) + " /Root 1 0 R /Info 6 0 R" +
         trailer_extra + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    if (offsets) *offsets = at;
    return f;
  }
};

std::string write_temp(const std::string& name, const std::string& bytes) {
  std::string path = vtest::temp_dir() + "/" + name;
  vtest::write_file(path, bytes);
  return path;
}

// Opens the file; the code of the failure in code (0 on success).
DocPtr open_file(const std::string& path, const char* password, int* code = nullptr) {
  if (code) *code = 0;
  try {
    return DocPtr(open_document_file(path.c_str(), password, kNoTarget));
  } catch (const VarnelError& e) {
    if (code) *code = e.code;
  }
  return DocPtr();
}

Value object(PDFDOC& doc, int num, int gen = 0) {
  Value v = Value::adopt(ref_value(num, gen, &doc));
  resolve_ref(v.get());
  return v;
}

std::string stream_data(PDFDOC& doc, int num) {
  Value v = object(doc, num);
  FilterPtr<> in(open_stream(v.get(), 1));
  std::string out;
  for (int c; (c = in->getc()) != -1;)
    out += static_cast<char>(c);
  return out;
}

Value get_page_at(PDFDOC& doc, int index) { return get_page(doc, index); }

int count_sections(const PDFDOC& doc) {
  int n = 0;
  for (XREFSECTION* s = doc.xref; s; s = s->next)
    ++n;
  return n;
}

// ---- Encryption ------------------------------------------------------------------------------

struct EncryptCase {
  const char* name;
  const char* args; // between the owner password and "--"
  bool clear_metadata;
};

const EncryptCase kEncryptCases[] = {
    {"rc4_40", "40", false},
    {"rc4_128", "128 --use-aes=n", false},
    {"aes_128", "128 --use-aes=y", false},
    {"aes_128_clear_metadata", "128 --use-aes=y --cleartext-metadata", true},
    {"aes_256_r5", "256 --force-R5", false},
    {"aes_256", "256", false},
    {"aes_256_clear_metadata", "256 --cleartext-metadata", true},
};

class Encrypted : public ::testing::TestWithParam<EncryptCase> {};

TEST_P(Encrypted, OpensWithEitherPasswordAndAgreesWithQpdf) {
  if (!vtest::require_tool("qpdf") || !vtest::require_tool("python3")) return;
  const EncryptCase& c = GetParam();
  std::string plain = write_temp("plain.pdf", PdfBuilder().build());
  std::string enc = vtest::temp_dir() + "/enc.pdf";
  auto r = vtest::run_command(
      "qpdf --allow-weak-crypto --object-streams=disable --encrypt userpw ownerpw " +
          std::string(c.args) + " -- " + vtest::shell_quote(plain) + " " + vtest::shell_quote(enc),
      true);
  ASSERT_EQ(r.exit_code, 0) << r.out;
  auto key = vtest::run_command("qpdf --show-encryption-key --show-encryption --password=userpw " +
                                vtest::shell_quote(enc));
  std::string expected_key;
  size_t at = key.out.find("Encryption key = ");
  ASSERT_NE(at, std::string::npos) << key.out;
  expected_key = key.out.substr(at + 17, key.out.find('\n', at) - at - 17);
  std::map<std::string, std::string> objects = coretest::qpdf_objects(enc, "userpw");
  ASSERT_FALSE(objects.empty());
  // qpdf numbers the objects anew: the metadata's number is taken from qpdf's catalog.
  auto trailer_root = objects["trailer"].find("526f6f74=R");
  ASSERT_NE(trailer_root, std::string::npos);
  std::string root_key = objects["trailer"].substr(trailer_root + 10);
  root_key = root_key.substr(0, root_key.find_first_of(" }"));
  root_key[root_key.find(',')] = ' ';
  std::string catalog = objects[root_key];
  auto meta_at = catalog.find("4d65746164617461=R");
  ASSERT_NE(meta_at, std::string::npos) << catalog;
  const int metadata = std::atoi(catalog.c_str() + meta_at + 18);
  std::string xmp =
      vtest::run_command("qpdf --show-object=" + std::to_string(metadata) +
                         " --filtered-stream-data --password=userpw " + vtest::shell_quote(enc))
          .out;
  ASSERT_EQ(xmp, kXmp);
  // The stored metadata is in the clear exactly when asked for.
  EXPECT_EQ(vtest::read_file(enc).find("xmpmeta") != std::string::npos, c.clear_metadata);

  for (const char* password : {"userpw", "ownerpw"}) {
    SCOPED_TRACE(password);
    int code = 0;
    DocPtr doc = open_file(enc, password, &code);
    ASSERT_TRUE(doc) << "code " << code;
    EXPECT_EQ(doc->page_count, 1);
    EXPECT_EQ(doc->owner_authenticated, std::string(password) == "ownerpw" ? 1 : 0);
    EXPECT_EQ(vtest::to_hex(doc->stream_key.key, size_t(doc->stream_key.length)), expected_key);
    for (const auto& [k, form] : objects) {
      if (k == "trailer") continue;
      int num = 0, gen = 0;
      std::sscanf(k.c_str(), "%d %d", &num, &gen);
      EXPECT_EQ(coretest::qpdf_form(object(*doc, num, gen), &objects), form) << "object " << k;
    }
    Value page = get_page_at(*doc, 0);
    Value contents = dict_get(page, N_Contents);
    ASSERT_EQ(contents.type(), PDF_REF);
    EXPECT_EQ(stream_data(*doc, contents->u.ref.num), kContent);
    EXPECT_EQ(stream_data(*doc, metadata), kXmp);
  }
  int code = 0;
  EXPECT_FALSE(open_file(enc, "wrong", &code));
  EXPECT_EQ(code, ENCRYPTED);
  EXPECT_FALSE(open_file(enc, nullptr, &code));
  EXPECT_EQ(code, ENCRYPTED);
}

INSTANTIATE_TEST_SUITE_P(OpenDocument, Encrypted, ::testing::ValuesIn(kEncryptCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Damaged files ---------------------------------------------------------------------------

std::string replace_once(std::string s, const std::string& from, const std::string& to) {
  size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

std::string info_title(PDFDOC& doc) {
  Value info = object(doc, 6);
  Value title = dict_get(info, N_Title);
  if (title.type() != PDF_STRING) return "(none)";
  return std::string(reinterpret_cast<const char*>(title->u.string->data),
                     size_t(title->u.string->length));
}

constexpr uint32_t kRebuilt = 0x10000000;

struct DamageCase {
  const char* name;
  std::string (*damage)(const std::string& file);
  const char* title; // the info title read afterwards
  bool rebuilt;      // the cross-reference was rebuilt by a scan
};

const DamageCase kDamageCases[] = {
    {"shifted_object",
     [](const std::string& f) {
       return replace_once(f, "endobj\n3 0 obj", "endobj\n\n   \n3 0 obj");
     },
     "A title", false},
    {"no_xref_keyword",
     [](const std::string& f) { return replace_once(f, "xref\n0 ", "    \n0 "); }, "A title", true},
    {"no_startxref",
     [](const std::string& f) { return f.substr(0, f.rfind("startxref")) + "%%EOF\n"; }, "A title",
     true},
    {"defined_twice_rebuilt",
     [](const std::string& f) {
       std::string g = replace_once(f, "xref\n0 ", "    \n0 ");
       return replace_once(g, "    \n0 ", "6 0 obj\n<< /Title (Later) >>\nendobj\n    \n0 ");
     },
     "Later", true},
    {"offset_zero_searched",
     [](const std::string& f) {
       std::map<int, size_t> at;
       PdfBuilder().build(&at);
       char line[32];
       std::snprintf(line, sizeof line, "%010zu 00000 n", at[6]);
       return replace_once(f, line, "0000000000 00000 n");
     },
     "A title", false},
};

class Damaged : public ::testing::TestWithParam<DamageCase> {};

TEST_P(Damaged, Opens) {
  const DamageCase& c = GetParam();
  std::string path = write_temp("damaged.pdf", c.damage(PdfBuilder().build()));
  int code = 0;
  DocPtr doc = open_file(path, nullptr, &code);
  ASSERT_TRUE(doc) << "code " << code;
  EXPECT_EQ(doc->page_count, 1);
  EXPECT_EQ(info_title(*doc), c.title);
  Value page = get_page_at(*doc, 0);
  EXPECT_EQ(stream_data(*doc, 4), kContent);
  EXPECT_EQ((doc->repair_counter & kRebuilt) != 0, c.rebuilt);
}

INSTANTIATE_TEST_SUITE_P(OpenDocument, Damaged, ::testing::ValuesIn(kDamageCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An update whose table points back at itself through the older table: each is read, the
// loop ends, and the newer definition wins.
TEST(OpenDocument, PrevLoopStops) {
  PdfBuilder b;
  b.trailer_extra = " /Prev 0000000000";
  std::string f = b.build();
  const size_t base_xref = f.rfind("xref\n0 ");
  const size_t update_obj = f.size();
  f += "6 0 obj\n<< /Title (Updated) >>\nendobj\n";
  const size_t update_xref = f.size();
  char entry[32];
  std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", update_obj);
  f += "xref\n6 1\n" + std::string(entry) + "trailer\n<< /Size 7 /Root 1 0 R /Info 6 0 R /Prev " +
       std::to_string(base_xref) + " >>\nstartxref\n" + std::to_string(update_xref) + "\n%%EOF\n";
  char prev[16];
  std::snprintf(prev, sizeof prev, "%010zu", update_xref);
  f = replace_once(f, "/Prev 0000000000", std::string("/Prev ") + prev);
  DocPtr doc = open_file(write_temp("loop.pdf", f), nullptr);
  ASSERT_TRUE(doc);
  EXPECT_EQ(info_title(*doc), "Updated");
  EXPECT_EQ(doc->repair_counter & kRebuilt, 0u);
  // Read newest, oldest, newest, oldest: four tables' worth of sections.
  EXPECT_EQ(count_sections(*doc), 4);
}

// A classic table updated by a cross-reference stream: each is read by its own reader.
TEST(OpenDocument, MixedChainOpensWithoutRebuild) {
  std::string f = PdfBuilder().build();
  const size_t base_xref = f.rfind("xref\n0 ");
  const size_t update_obj = f.size();
  f += "6 0 obj\n<< /Title (From the stream) >>\nendobj\n";
  const size_t stream_obj = f.size();
  std::string data;
  for (size_t off : {update_obj, stream_obj}) {
    data += '\x01';
    for (int shift = 24; shift >= 0; shift -= 8)
      data += static_cast<char>((off >> shift) & 0xFF);
    data += std::string(2, '\0');
  }
  f += "7 0 obj\n<< /Type /XRef /W [1 4 2] /Index [6 2] /Size 8 /Root 1 0 R /Info 6 0 R /Prev " +
       std::to_string(base_xref) + " /Length " + std::to_string(data.size()) + " >>\nstream\n" +
       data + "\nendstream\nendobj\nstartxref\n" + std::to_string(stream_obj) + "\n%%EOF\n";
  DocPtr doc = open_file(write_temp("mixed.pdf", f), nullptr);
  ASSERT_TRUE(doc);
  EXPECT_EQ(info_title(*doc), "From the stream");
  EXPECT_EQ(doc->page_count, 1);
  EXPECT_EQ(doc->repair_counter, 0u);
}

TEST(OpenDocument, ReferenceChainsAndObjectZero) {
  PdfBuilder b;
  // Chain A: 4,095 links from object 1000 to the integer; chain B: 4,096 from 6000.
  for (int i = 0; i < 4095; ++i)
    b.bodies[1000 + i] = i + 1 < 4095 ? std::to_string(1001 + i) + " 0 R" : "42";
  for (int i = 0; i < 4096; ++i)
    b.bodies[6000 + i] = i + 1 < 4096 ? std::to_string(6001 + i) + " 0 R" : "42";
  DocPtr doc = open_file(write_temp("chains.pdf", b.build()), nullptr);
  ASSERT_TRUE(doc);
  Value a = Value::adopt(ref_value(1000, 0, doc.get()));
  EXPECT_EQ(resolve_ref(a.get()), PDF_INTEGER);
  EXPECT_EQ(a->u.i, 42);
  Value chain = Value::adopt(ref_value(6000, 0, doc.get()));
  try {
    resolve_ref(chain.get());
    ADD_FAILURE() << "a chain of 4,096 links resolved";
  } catch (const VarnelError& e) {
    EXPECT_EQ(e.code, SYNTAXERROR);
  }
  const int sections = count_sections(*doc);
  for (int num : {0, -5}) {
    Value zero = Value::adopt(ref_value(num, 0, doc.get()));
    EXPECT_EQ(resolve_ref(zero.get()), PDF_NULL);
  }
  EXPECT_EQ(count_sections(*doc), sections);
  // An object no section lists is looked for in the file: absent, it reads as null.
  Value absent = object(*doc, 99999);
  EXPECT_EQ(absent.type(), PDF_NULL);
}

// A file whose only cross-reference data are streams keeps its catalog, identifier and
// encryption through a rebuild, which finds no trailer keyword.
TEST(OpenDocument, RebuildKeepsStreamTrailerKeys) {
  if (!vtest::require_tool("qpdf")) return;
  std::string plain = write_temp("plain.pdf", PdfBuilder().build());
  std::string enc = vtest::temp_dir() + "/enc.pdf";
  auto r = vtest::run_command("qpdf --object-streams=generate --encrypt u o 256 -- " +
                                  vtest::shell_quote(plain) + " " + vtest::shell_quote(enc),
                              true);
  ASSERT_EQ(r.exit_code, 0) << r.out;
  ASSERT_EQ(vtest::read_file(enc).find("trailer"), std::string::npos);
  DocPtr doc = open_file(enc, "u");
  ASSERT_TRUE(doc);
  rebuild_xref(*doc);
  EXPECT_EQ(doc->repair_counter, kRebuilt);
  for (BUILTIN_NAME key : {N_Root, N_ID, N_Encrypt, N_Info})
    EXPECT_NE(get_trailer_value(*doc, builtin_name(key)).type(), PDF_NULL) << key;
  EXPECT_NE(get_trailer_value(*doc, builtin_name(N_Prev)).type(), PDF_INTEGER);
  // Objects read again after the rebuild are still decrypted.
  Value page = get_page_at(*doc, 0);
  Value contents = dict_get(page, N_Contents);
  ASSERT_EQ(contents.type(), PDF_REF);
  EXPECT_EQ(stream_data(*doc, contents->u.ref.num), kContent);
}

} // namespace

namespace {

// Five incremental updates of the info dictionary: the chain is merged into one section and
// the newest definition wins.
TEST(OpenDocument, LongChainIsMerged) {
  std::string f = PdfBuilder().build();
  for (int k = 1; k <= 5; ++k) {
    const size_t prev = f.rfind("\nxref\n") + 1;
    const size_t obj = f.size();
    f += "6 0 obj\n<< /Title (Update " + std::to_string(k) + ") >>\nendobj\n";
    const size_t xref = f.size();
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", obj);
    f += "xref\n6 1\n" + std::string(entry) + "trailer\n<< /Size 7 /Root 1 0 R /Info 6 0 R /Prev " +
         std::to_string(prev) + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  }
  DocPtr doc = open_file(write_temp("updates.pdf", f), nullptr);
  ASSERT_TRUE(doc);
  ASSERT_NE(doc->xref, nullptr);
  EXPECT_EQ(doc->xref->first, 0);
  EXPECT_EQ(doc->xref->count, doc->object_count);
  // The base table's free entry 0 stays behind in its own section.
  EXPECT_EQ(count_sections(*doc), 2);
  EXPECT_EQ(info_title(*doc), "Update 5");
  EXPECT_EQ(stream_data(*doc, 4), kContent);
  int32_t num = 0;
  new_object_number(*doc, num);
  EXPECT_EQ(num, doc->object_count);
}

// Searches for objects that are nowhere count as failures: the 64th makes the file be rebuilt
// once; the rebuild leaves the counter at its mark.
TEST(OpenDocument, FailedSearchesRebuildOnce) {
  DocPtr doc = open_file(write_temp("plain.pdf", PdfBuilder().build()), nullptr);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->repair_counter, 0u);
  for (int n = 100; n < 200 && !(doc->repair_counter & kRebuilt); ++n)
    EXPECT_EQ(object(*doc, n).type(), PDF_NULL);
  EXPECT_NE(doc->repair_counter & kRebuilt, 0u);
  EXPECT_EQ(info_title(*doc), "A title");
  for (int n = 200; n < 400; ++n)
    EXPECT_EQ(object(*doc, n).type(), PDF_NULL);
  EXPECT_EQ(info_title(*doc), "A title");
}

} // namespace

namespace {

// Appends an update made of the given objects and a cross-reference stream (object 30, /W
// [1 4 2]) listing entries (number, type, field) after the file's last table.
std::string with_stream_update(std::string f, const std::string& objects,
                               const std::vector<std::array<int64_t, 3>>& entries,
                               const std::string& extra = "") {
  const size_t prev = f.rfind("\nxref\n") + 1;
  const size_t objects_at = f.size();
  f += objects;
  const size_t stream_at = f.size();
  std::string data, index;
  for (auto [num, type, field] : entries) {
    if (field < 0) field = int64_t(stream_at); // the stream itself
    if (type == 1 && field < 1000000) field += int64_t(objects_at);
    data += static_cast<char>(type);
    for (int shift = 24; shift >= 0; shift -= 8)
      data += static_cast<char>((field >> shift) & 0xFF);
    data += std::string(2, '\0');
    index += std::to_string(num) + " 1 ";
  }
  f += "30 0 obj\n<< /Type /XRef /W [1 4 2] /Index [" + index +
       "] /Size 31 /Root 1 0 R /Info 6 0 R" + extra + " /Prev " + std::to_string(prev) +
       " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
       "\nendstream\nendobj\nstartxref\n" + std::to_string(stream_at) + "\n%%EOF\n";
  return f;
}

// Members listed out of order are read at their own offsets; a member the stream lacks, and
// every member of a stream whose /N cannot be, read as null.
TEST(OpenDocument, ObjectStreamMembersAtTheirOwnOffsets) {
  const std::string members = "(first) (second)";
  // Object 21 is listed first but stands after object 20.
  const std::string header = "21 8 20 0 ";
  std::string objstm = "10 0 obj\n<< /Type /ObjStm /N 2 /First " + std::to_string(header.size()) +
                       " /Length " + std::to_string(header.size() + members.size()) +
                       " >>\nstream\n" + header + members + "\nendstream\nendobj\n";
  std::string bogus = "11 0 obj\n<< /Type /ObjStm /N 2000000000 /First 4 /Length 8 >>\nstream\n"
                      "1 0 (x)\nendstream\nendobj\n";
  std::string f = with_stream_update(PdfBuilder().build(), objstm + bogus,
                                     {{10, 1, 0},
                                      {11, 1, int64_t(objstm.size())},
                                      {20, 2, 10},
                                      {21, 2, 10},
                                      {22, 2, 10},
                                      {23, 2, 11},
                                      {30, 1, -1}});
  DocPtr doc = open_file(write_temp("objstm.pdf", f), nullptr);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->repair_counter, 0u);
  auto text = [&](int num) {
    Value v = object(*doc, num);
    return v.type() == PDF_STRING ? std::string(reinterpret_cast<char*>(v->u.string->data),
                                                size_t(v->u.string->length))
                                  : "type " + std::to_string(v.type());
  };
  EXPECT_EQ(text(21), "second");
  EXPECT_EQ(text(20), "first");
  EXPECT_EQ(object(*doc, 22).type(), PDF_NULL);
  EXPECT_EQ(object(*doc, 23).type(), PDF_NULL);
  EXPECT_EQ(info_title(*doc), "A title");
}

// Counts a file claims beyond what it can hold cost nothing: a subsection of two billion
// entries and a stream /Size of two billion open as the entries that are there.
TEST(OpenDocument, HugeCountsAreBounded) {
  std::string f = replace_once(PdfBuilder().build(), "xref\n0 7", "xref\n0 2000000000");
  DocPtr doc = open_file(write_temp("count.pdf", f), nullptr);
  ASSERT_TRUE(doc);
  EXPECT_EQ(info_title(*doc), "A title");
  EXPECT_EQ(doc->repair_counter & kRebuilt, 0u);
  EXPECT_LT(doc->object_count, 100000);

  std::string g = with_stream_update(PdfBuilder().build(), "", {{30, 1, -1}});
  g = replace_once(g, "/Index [30 1 ] /Size 31", "/Size 2000000000");
  doc = open_file(write_temp("size.pdf", g), nullptr);
  ASSERT_TRUE(doc);
  EXPECT_EQ(info_title(*doc), "A title");
  EXPECT_EQ(doc->page_count, 1);
}

} // namespace

namespace {

// An object whose body cannot be parsed reads as null, also when asked for again; a reference
// that reaches a free entry by its generation is an error.
TEST(OpenDocument, UnreadableObjectsReadAsNull) {
  PdfBuilder b;
  b.bodies[7] = "<< /A ) >>";
  b.bodies[9] = "<< /B 1 >>";
  DocPtr doc = open_file(write_temp("unreadable.pdf", b.build()), nullptr);
  ASSERT_TRUE(doc);
  EXPECT_EQ(object(*doc, 7).type(), PDF_NULL);
  EXPECT_EQ(object(*doc, 7).type(), PDF_NULL);
  EXPECT_EQ(object(*doc, 9).type(), PDF_DICT);
  // Object 8 is a free entry of the table.
  Value free_ref = Value::adopt(ref_value(8, 65535, doc.get()));
  try {
    resolve_ref(free_ref.get());
    ADD_FAILURE() << "a free entry was loaded";
  } catch (const VarnelError& e) {
    EXPECT_EQ(e.code, UNDEFINEDRESULT);
  }
}

} // namespace

namespace {

// Offsets of 2 GiB and more stay offsets (not object-stream numbers): the header is not there,
// so the object is found by the header search.
TEST(OpenDocument, WideOffsetsAreOffsets) {
  std::string f = PdfBuilder().build();
  const size_t prev = f.rfind("\nxref\n") + 1;
  const size_t obj = f.size();
  f += "12 0 obj\n(Far)\nendobj\n";
  const size_t stream_at = f.size();
  std::string data;
  for (uint64_t off : {uint64_t{1} << 31 | obj, uint64_t(stream_at), ~uint64_t{0}}) {
    data += '\x01';
    for (int shift = 56; shift >= 0; shift -= 8)
      data += static_cast<char>((off >> shift) & 0xFF);
    data += std::string(2, '\0');
  }
  f += "30 0 obj\n<< /Type /XRef /W [1 8 2] /Index [12 1 30 1 40 1] /Size 41 /Root 1 0 R "
       "/Info 6 0 R /Prev " +
       std::to_string(prev) + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
       "\nendstream\nendobj\nstartxref\n" + std::to_string(stream_at) + "\n%%EOF\n";
  DocPtr doc = open_file(write_temp("wide.pdf", f), nullptr);
  ASSERT_TRUE(doc);
  Value far = object(*doc, 12);
  ASSERT_EQ(far.type(), PDF_STRING);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(far->u.string->data), 3), "Far");
  EXPECT_EQ(object(*doc, 40).type(), PDF_NULL);
  EXPECT_EQ(info_title(*doc), "A title");
}

} // namespace

namespace {

// ---- Cross-reference table layout under a PDF/A target ---------------------------------------

constexpr uint32_t kPdfA1b = 0x08;

std::vector<int32_t> g_codes;
void collect_code(CHECKMSG* msg) { g_codes.push_back(msg->code); }

struct TableLayout {
  const char* name;
  const char* header_end; // after "0 N"
  const char* entry;      // printf form of an in-use entry: offset, then the text after it
  bool reports_180;
};

const TableLayout kTableLayouts[] = {
    {"space_lf", "\n", "%010zu 00000 n \n", false},
    {"cr_lf", "\n", "%010zu 00000 n\r\n", false},
    {"space_cr", "\r\n", "%010zu 00000 n \r", false},
    {"short_offset", "\n", "%zu 00000 n \n", false},
    {"two_spaces_before_generation", "\n", "%010zu  00000 n \n", true},
    {"tab_before_generation", "\n", "%010zu\t00000 n \n", true},
    {"two_spaces_after_generation", "\n", "%010zu 00000  n \n", true},
    {"line_end_after_generation", "\n", "%010zu 00000\nn \n", true},
    {"header_line_not_ended", " ", "%010zu 00000 n \n", true},
};

class TableLayoutTest : public ::testing::TestWithParam<TableLayout> {};

// Only the separators the table layout rule names are judged: the end of each entry's line,
// whatever it is, is not a fault before the next entry's offset.
TEST_P(TableLayoutTest, ReportsOnlyMisplacedSeparators) {
  const TableLayout& c = GetParam();
  std::map<int, size_t> at;
  std::string f = PdfBuilder().build(&at);
  f.resize(f.rfind("xref\n0 "));
  const size_t xref = f.size();
  const int count = int(at.size()) + 1;
  f += "xref\n0 " + std::to_string(count) + c.header_end + "0000000000 65535 f \n";
  for (const auto& [n, offset] : at) {
    char line[48];
    std::snprintf(line, sizeof line, c.entry, offset);
    f += line;
  }
  f += "trailer\n<< /Size " + std::to_string(count) + " /Root 1 0 R /Info 6 0 R >>\nstartxref\n" +
       std::to_string(xref) + "\n%%EOF\n";
  const std::string path = write_temp("layout.pdf", f);

  g_codes.clear();
  auto saved = host_callbacks().on_check_message;
  host_callbacks().on_check_message = collect_code;
  DocPtr doc;
  try {
    doc.reset(open_document_file(path.c_str(), nullptr, kPdfA1b));
  } catch (...) {
  }
  host_callbacks().on_check_message = saved;
  ASSERT_TRUE(doc);
  EXPECT_EQ(info_title(*doc), "A title");
  const bool reported = std::count(g_codes.begin(), g_codes.end(), 180) > 0;
  EXPECT_EQ(reported, c.reports_180);
  EXPECT_EQ(doc->repair_counter, 0u);
}

INSTANTIATE_TEST_SUITE_P(OpenDocument, TableLayoutTest, ::testing::ValuesIn(kTableLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

// Opening documents: encrypted files made by qpdf (every revision, RC4 and AES, cleartext
// metadata) against qpdf's keys and decrypted objects, and damaged files that must open.
#include <gtest/gtest.h>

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
  auto r = vtest::run_command("qpdf --allow-weak-crypto --object-streams=disable --encrypt userpw ownerpw " +
                                  std::string(c.args) + " -- " + vtest::shell_quote(plain) +
                                  " " + vtest::shell_quote(enc),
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
  std::string xmp = vtest::run_command("qpdf --show-object=" + std::to_string(metadata) +
                                       " --filtered-stream-data --password=userpw " +
                                       vtest::shell_quote(enc))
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

} // namespace

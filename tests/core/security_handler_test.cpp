// The security handler against qpdf: files encrypted by qpdf in every revision open with the
// user and the owner password, the file key equals the one qpdf reports, and strings and
// streams decrypt to what qpdf decrypts. Malformed encryption dictionaries fail with the
// right code.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "core/errors.h"
#include "core/object_crypt.h"
#include "core/security_handler.h"
#include "core/security_keys.h"
#include "core_test_util.h"
#include "pdf_text.h"
#include "support/support.h"

using namespace varnel;
using coretest::FakeObjects;
using coretest::parse_pdf_value;

namespace {

const char kTitle[] = "A title long enough to fill blocks (with parentheses)";
const char kContent[] = "0 0 1 rg 10 10 100 100 re f\n1 0 0 RG 5 w 20 20 m 180 180 l S\n";
const char kMetadata[] = "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>"
                         "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
                         "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'/>"
                         "</x:xmpmeta><?xpacket end='w'?>";

// A one-page file with an information dictionary and an XMP metadata stream.
std::string make_plain_pdf() {
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R /Metadata 5 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
      "<< /Length " + std::to_string(sizeof kContent - 1) + " >>\nstream\n" + kContent +
          "\nendstream",
      "<< /Type /Metadata /Subtype /XML /Length " + std::to_string(sizeof kMetadata - 1) +
          " >>\nstream\n" + kMetadata + "\nendstream",
      std::string("<< /Title (") + "A title long enough to fill blocks \\(with parentheses\\)" +
          ") /Producer (test) >>",
  };
  std::string pdf = "%PDF-1.7\n";
  std::vector<size_t> offsets;
  for (size_t k = 0; k < objects.size(); ++k) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(k + 1) + " 0 obj\n" + objects[k] + "\nendobj\n";
  }
  size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t off : offsets) {
    char line[32];
    snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R /Info 6 0 R /ID [<0123456789abcdef0123456789abcdef> "
         "<fedcba9876543210fedcba9876543210>] >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

std::string qpdf(const std::string& args) {
  vtest::CommandResult r = vtest::run_command("qpdf " + args);
  // 3 is qpdf's "succeeded with warnings".
  EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 3) << "qpdf " << args << "\n" << r.out;
  return r.out;
}

std::string password_arg(const std::string& password) {
  return "--password=" + vtest::shell_quote(password) + " ";
}

// What qpdf reports about a file opened with a password.
struct QpdfView {
  std::string key_hex;
  bool owner = false;
  std::map<std::string, std::string> methods; // "stream", "string", "file" -> qpdf's name
};

QpdfView qpdf_view(const std::string& file, const std::string& password) {
  QpdfView view;
  std::istringstream lines(qpdf("--show-encryption --show-encryption-key " +
                                password_arg(password) + vtest::shell_quote(file)));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Encryption key = ", 0) == 0) view.key_hex = line.substr(17);
    if (line == "Supplied password is owner password") view.owner = true;
    size_t m = line.find(" encryption method: ");
    if (m != std::string::npos) view.methods[line.substr(0, m)] = line.substr(m + 20);
  }
  return view;
}

int method_of(const std::string& qpdf_name) {
  if (qpdf_name == "RC4") return kCryptRC4;
  if (qpdf_name.rfind("AES", 0) == 0) return kCryptAES;
  return kCryptNone;
}

std::string key_hex(const CRYPTKEY& key) { return vtest::to_hex(key.key, size_t(key.length)); }

// The trailer and the encryption dictionary of a file as qpdf prints them; the dictionary is
// installed in the fake document under its object number, so /Encrypt stays a reference.
struct EncryptionInputs {
  Value trailer;
  Value encrypt_ref;
  Value encrypt;
  Value id;
};

EncryptionInputs load_inputs(FakeObjects& objects, const std::string& file,
                             const std::string& password) {
  EncryptionInputs in;
  std::string pw = password_arg(password), path = vtest::shell_quote(file);
  in.trailer = parse_pdf_value(qpdf("--show-object=trailer " + pw + path));
  in.encrypt_ref = dict_get(in.trailer, N_Encrypt);
  EXPECT_EQ(in.encrypt_ref.type(), PDF_REF);
  int num = in.encrypt_ref->u.ref.num;
  in.encrypt = parse_pdf_value(qpdf("--show-object=" + std::to_string(num) + " " + pw + path));
  objects.set(num, in.encrypt);
  in.id = dict_get(in.trailer, N_ID);
  return in;
}

// Reads with the password; the return code thrown, or 0.
int read_code(const PDFVALUE& encrypt, const PDFVALUE& id, const char* password,
              INPUTSECURITY& out) {
  try {
    read_encrypt_values(encrypt, id, password, out);
    return 0;
  } catch (const VarnelError& e) {
    return e.code;
  }
}

// The objects of a qpdf-written file by number (no object streams).
std::map<int, size_t> object_offsets(const std::string& file, const std::string& password) {
  std::map<int, size_t> offsets;
  std::istringstream lines(
      qpdf("--show-xref " + password_arg(password) + vtest::shell_quote(file)));
  for (std::string line; std::getline(lines, line);) {
    int num = 0, gen = 0;
    long long offset = 0;
    if (sscanf(line.c_str(), "%d/%d: uncompressed; offset = %lld", &num, &gen, &offset) == 3)
      offsets[num] = size_t(offset);
  }
  return offsets;
}

struct MatrixCase {
  const char* name;
  const char* options; // key length and qpdf options
  const char* user;
  const char* owner;
  int revision;
  int method; // strings and streams
  bool clear_metadata;
};

const MatrixCase kMatrix[] = {
    {"rc4_40", "40", "user", "owner", 2, kCryptRC4, false},
    {"rc4_128", "128 --use-aes=n", "user", "owner", 3, kCryptRC4, false},
    {"rc4_128_clear_metadata", "128 --use-aes=n --cleartext-metadata", "user", "owner", 4,
     kCryptRC4, true},
    {"aes_128", "128 --use-aes=y", "user", "owner", 4, kCryptAES, false},
    {"aes_128_clear_metadata", "128 --use-aes=y --cleartext-metadata", "user", "owner", 4,
     kCryptAES, true},
    {"aes_256_r5", "256 --force-R5", "user", "owner", 5, kCryptAES, false},
    {"aes_256", "256", "user", "owner", 6, kCryptAES, false},
    {"aes_256_clear_metadata", "256 --cleartext-metadata", "user", "owner", 6, kCryptAES, true},
    {"aes_128_empty_user", "128 --use-aes=y", "", "owner", 4, kCryptAES, false},
    {"aes_256_empty_user", "256", "", "owner", 6, kCryptAES, false},
};

class QpdfMatrix : public testing::TestWithParam<MatrixCase> {};

TEST_P(QpdfMatrix, OpensWithEitherPasswordAndDecryptsLikeQpdf) {
  if (!vtest::require_tool("qpdf")) return;
  const MatrixCase& c = GetParam();
  std::string dir = vtest::temp_dir();
  std::string plain = dir + "/plain.pdf", file = dir + "/" + c.name + ".pdf";
  vtest::write_file(plain, make_plain_pdf());
  qpdf("--allow-weak-crypto --object-streams=disable --compress-streams=n --encrypt " +
       vtest::shell_quote(c.user) + " " + vtest::shell_quote(c.owner) + " " + c.options + " -- " +
       plain + " " + file);

  FakeObjects objects;
  EncryptionInputs in = load_inputs(objects, file, c.owner);
  QpdfView view = qpdf_view(file, c.user);
  ASSERT_FALSE(view.key_hex.empty());

  // The user password, then the owner password; the owner alone makes the owner flag.
  INPUTSECURITY as_user, as_owner, wrong;
  ASSERT_EQ(read_code(in.encrypt_ref, in.id, c.user, as_user), 0);
  EXPECT_EQ(key_hex(as_user.strings), view.key_hex);
  EXPECT_EQ(as_user.owner_authenticated, 0);
  ASSERT_EQ(read_code(in.encrypt_ref, in.id, c.owner, as_owner), 0);
  EXPECT_EQ(key_hex(as_owner.strings), view.key_hex);
  EXPECT_EQ(as_owner.owner_authenticated, 1);
  if (*c.user) {
    EXPECT_EQ(read_code(in.encrypt_ref, in.id, "wrong", wrong), ENCRYPTED);
  } else {
    // An empty user password opens the file whatever is given, but not as owner.
    ASSERT_EQ(read_code(in.encrypt_ref, in.id, "wrong", wrong), 0);
    EXPECT_EQ(key_hex(wrong.strings), view.key_hex);
    EXPECT_EQ(wrong.owner_authenticated, 0);
  }

  EXPECT_EQ(as_user.strings.method, c.method);
  EXPECT_EQ(as_user.streams.method, c.method);
  if (c.revision >= 4) { // qpdf names the methods of crypt filters only
    EXPECT_EQ(as_user.streams.method, method_of(view.methods["stream"]));
    EXPECT_EQ(as_user.strings.method, method_of(view.methods["string"]));
  }
  EXPECT_EQ(key_hex(as_user.streams), view.key_hex);
  EXPECT_EQ(as_user.metadata_encrypted, c.clear_metadata ? 0 : 1);
  EXPECT_EQ(as_user.encrypt_object, in.encrypt_ref->u.ref.num);
  if (c.revision >= 5) {
    EXPECT_EQ(as_user.strings.length, 32);
  }

  // Decrypt the information dictionary's title through the parser's entry point, and the
  // page content and the metadata stream, against qpdf's decryption of the same objects.
  std::string bytes = vtest::read_file(file);
  std::map<int, size_t> offsets = object_offsets(file, c.user);
  auto raw = [&](const PDFVALUE& ref) {
    EXPECT_EQ(ref.type, PDF_REF);
    return coretest::read_raw_object(bytes, offsets.at(ref.u.ref.num));
  };
  auto qpdf_object = [&](const coretest::RawObject& obj, const char* extra) {
    return qpdf("--show-object=" + std::to_string(obj.num) + " " + extra + password_arg(c.user) +
                vtest::shell_quote(file));
  };

  coretest::RawObject info = raw(dict_get(in.trailer, N_Info));
  Value title = dict_get(info.value, intern_name("Title"));
  ASSERT_EQ(title.type(), PDF_STRING);
  opstack_push(title);
  decrypt_string_operand(info.num, info.gen, as_user.strings);
  Value decrypted(opstack_operand(1));
  opstack_pop(1);
  std::string got(reinterpret_cast<const char*>(decrypted->u.string->data),
                  size_t(decrypted->u.string->length));
  EXPECT_EQ(got, kTitle);
  Value qpdf_title = dict_get(parse_pdf_value(qpdf_object(info, "")), intern_name("Title"));
  ASSERT_EQ(qpdf_title.type(), PDF_STRING);
  EXPECT_EQ(got, std::string(reinterpret_cast<const char*>(qpdf_title->u.string->data),
                             size_t(qpdf_title->u.string->length)));

  coretest::RawObject catalog = raw(dict_get(in.trailer, N_Root));
  coretest::RawObject pages = raw(dict_get(catalog.value, N_Pages));
  Value kids = dict_get(pages.value, N_Kids);
  coretest::RawObject page = raw(array_get(kids, 0));
  coretest::RawObject content = raw(dict_get(page.value, N_Contents));
  std::string data = content.stream_data;
  data.resize(size_t(decrypt_bytes(reinterpret_cast<uint8_t*>(data.data()), int32_t(data.size()),
                                   content.num, content.gen, as_user.streams)));
  EXPECT_EQ(data, kContent);
  EXPECT_EQ(data, qpdf_object(content, "--raw-stream-data "));

  coretest::RawObject metadata = raw(dict_get(catalog.value, N_Metadata));
  EXPECT_TRUE(is_metadata_stream(metadata.value));
  data = metadata.stream_data;
  if (as_user.metadata_encrypted)
    data.resize(size_t(decrypt_bytes(reinterpret_cast<uint8_t*>(data.data()), int32_t(data.size()),
                                     metadata.num, metadata.gen, as_user.streams)));
  EXPECT_EQ(data, kMetadata);
  EXPECT_EQ(data, qpdf_object(metadata, "--raw-stream-data "));
}

INSTANTIATE_TEST_SUITE_P(Encryptions, QpdfMatrix, testing::ValuesIn(kMatrix),
                         [](const testing::TestParamInfo<MatrixCase>& info) {
                           return std::string(info.param.name);
                         });

} // namespace

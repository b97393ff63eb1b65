// The security handler against qpdf: files encrypted by qpdf in every revision open with the
// user and the owner password, the file key equals the one qpdf reports, and strings and
// streams decrypt to what qpdf decrypts. Malformed encryption dictionaries fail with the
// right code.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "core/document.h"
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

// Holds 53 bytes, which is three full 16-byte AES blocks and 5 bytes more, so padding is
// exercised. The parentheses are escaped in the copy inside make_plain_pdf but not here, because
// this is the decoded value the tests compare with; change both together.
const char kTitle[] = "A title long enough to fill blocks (with parentheses)";
const char kContent[] = "0 0 1 rg 10 10 100 100 re f\n1 0 0 RG 5 w 20 20 m 180 180 l S\n";
const char kMetadata[] = "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>"
                         "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
                         "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'/>"
                         "</x:xmpmeta><?xpacket end='w'?>";

// A one-page file with an information dictionary and an XMP metadata stream.
std::string make_plain_pdf() {
  // The position in this list fixes the object number: entry k becomes object k + 1, and the
  // references in the dictionaries and in the trailer rely on that. Inserting an object in the
  // middle means renumbering them. The lengths use sizeof minus 1 to leave out the terminating
  // zero byte.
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
    // The offset is taken before the object is appended, so it points at the object number. The
    // header is 9 bytes long, so object 1 gets offset 9.
    offsets.push_back(pdf.size());
    pdf += std::to_string(k + 1) + " 0 obj\n" + objects[k] + "\nendobj\n";
  }
  size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  // A classic cross-reference entry is exactly 20 bytes, which is why there is a space before the
  // newline. Offset 9 prints as "0000000009 00000 n " and the newline. Object 0, the head of the
  // free list, was written above, hence the extra 1 in the counts.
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

// The arguments go to a shell as they are, so callers quote paths and passwords themselves. A
// failing command is recorded as a non-fatal failure and its output is still returned, so the
// caller carries on and may then fail on parsing that output.
std::string qpdf(const std::string& args) {
  vtest::CommandResult r = vtest::run_command("qpdf " + args);
  // 3 is qpdf's "succeeded with warnings".
  EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 3) << "qpdf " << args << "\n" << r.out;
  return r.out;
}

// The trailing space lets callers put a path or another option straight after the result.
std::string password_arg(const std::string& password) {
  return "--password=" + vtest::shell_quote(password) + " ";
}

// What qpdf reports about a file opened with a password.
struct QpdfView {
  std::string key_hex;
  bool owner = false;
  std::map<std::string, std::string> methods; // "stream", "string", "file" -> qpdf's name
};

// Picks facts out of qpdf's printed report by the wording of its lines. The numbers 17 and 20 are
// the lengths of the two markers searched for. A line "stream encryption method: AESv3" gives
// methods["stream"] = "AESv3". A line that matches no marker is ignored, so fields stay empty when
// qpdf does not report them.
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

// AES is matched by prefix because qpdf adds a version to the name, as in AESv2 and AESv3, while
// the library has one method value for both. Any other name counts as no encryption.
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

// The password serves to let qpdf open the file; it is not stored in the result. The dictionary
// has to be installed under its number before anyone follows encrypt_ref, so call this before
// read_code with the reference, and keep the fake document alive as long as the reference is used.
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
  // Library errors become plain codes so that a test can compare success and failure with one
  // assertion. Another kind of exception passes through and fails the test.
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
    // All three numbers must be read for a line to count, so lines of another shape are skipped.
    // "5/0: uncompressed; offset = 731" gives offsets[5] = 731. The generation is read but not
    // kept.
    if (sscanf(line.c_str(), "%d/%d: uncompressed; offset = %lld", &num, &gen, &offset) == 3)
      offsets[num] = size_t(offset);
  }
  return offsets;
}

// A file encrypted by qpdf from the plain sample.
std::string make_encrypted(const std::string& options, const std::string& user,
                           const std::string& owner) {
  std::string dir = vtest::temp_dir();
  std::string plain = dir + "/plain.pdf", file = dir + "/encrypted.pdf";
  vtest::write_file(plain, make_plain_pdf());
  // Disabling object streams gives each object its own file offset, which object_offsets needs.
  // Leaving streams uncompressed means the decrypted bytes can be compared directly with kContent
  // and kMetadata. RC4 and the forced revision 5 need the weak-crypto switch. The options begin
  // with the key length, as in --encrypt 'user' 'owner' 40 --.
  qpdf("--allow-weak-crypto --object-streams=disable --compress-streams=n --encrypt " +
       vtest::shell_quote(user) + " " + vtest::shell_quote(owner) + " " + options + " -- " + plain +
       " " + file);
  return file;
}

struct MatrixCase {
  const char* name;
  const char* options; // key length and qpdf options
  const char* user;
  const char* owner;
  // The /R value expected from qpdf for these options. It is not compared with the dictionary but
  // decides which checks run: from 4 on the crypt filter methods, from 5 on the 32-byte key. Clear
  // metadata raises 128-bit RC4 from 3 to 4, since it needs the newer dictionary.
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
    // Only the first 32 bytes of a password count in revisions 2 to 4.
    {"rc4_128_long_user", "128 --use-aes=n", "abcdefghijklmnopqrstuvwxyz0123456789ABCD", "owner", 3,
     kCryptRC4, false},
    {"aes_128_empty_user", "128 --use-aes=y", "", "owner", 4, kCryptAES, false},
    {"aes_256_empty_user", "256", "", "owner", 6, kCryptAES, false},
};

// Makes a failing case print its name in place of the raw bytes of the struct.
void PrintTo(const MatrixCase& c, std::ostream* os) { *os << c.name; }

class QpdfMatrix : public testing::TestWithParam<MatrixCase> {};

// Works in two halves. First the key records made from each password are held against qpdf's key,
// methods and flags. Then the records of the user password decrypt a string, a content stream and
// the metadata stream, each compared both with the text that went in and with what qpdf gives.
TEST_P(QpdfMatrix, OpensWithEitherPasswordAndDecryptsLikeQpdf) {
  if (!vtest::require_tool("qpdf")) return;
  const MatrixCase& c = GetParam();
  std::string file = make_encrypted(c.options, c.user, c.owner);

  FakeObjects objects;
  // The inputs are loaded with the owner password and the key is reported for the user password.
  // That is sound because both passwords lead to the same file key, which the checks below confirm
  // for the library.
  EncryptionInputs in = load_inputs(objects, file, c.owner);
  QpdfView view = qpdf_view(file, c.user);
  ASSERT_FALSE(view.key_hex.empty());

  // The user password, then the owner password; the owner alone makes the owner flag.
  INPUTSECURITY as_user, as_owner, wrong;
  // The reference is passed, not the dictionary it leads to, so that the reader can record the
  // object number checked further down as encrypt_object. A direct dictionary gives 0 there.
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
  // From revision 5 the file key is 256 bits, so 32 bytes, or 64 digits in key_hex.
  if (c.revision >= 5) {
    EXPECT_EQ(as_user.strings.length, 32);
  }

  // Decrypt the information dictionary's title through the parser's entry point, and the
  // page content and the metadata stream, against qpdf's decryption of the same objects.
  std::string bytes = vtest::read_file(file);
  std::map<int, size_t> offsets = object_offsets(file, c.user);
  // Reads the object from the encrypted file's own bytes, so its strings and stream data are still
  // ciphertext. An object without a listed offset makes at() throw, which fails the test.
  auto raw = [&](const PDFVALUE& ref) {
    EXPECT_EQ(ref.type, PDF_REF);
    return coretest::read_raw_object(bytes, offsets.at(ref.u.ref.num));
  };
  // The extra option is pasted in front of the password argument, so it has to end with a space
  // unless it is empty.
  auto qpdf_object = [&](const coretest::RawObject& obj, const char* extra) {
    return qpdf("--show-object=" + std::to_string(obj.num) + " " + extra + password_arg(c.user) +
                vtest::shell_quote(file));
  };

  coretest::RawObject info = raw(dict_get(in.trailer, N_Info));
  Value title = dict_get(info.value, intern_name("Title"));
  ASSERT_EQ(title.type(), PDF_STRING);
  // The decryption works on the top of the operand stack, as it does during parsing: push the
  // ciphertext, decrypt, take the result from position 1, then pop. The result is put into a Value
  // before the pop, and the pop leaves the stack as it was found.
  opstack_push(title);
  decrypt_string_operand(info.num, info.gen, as_user.strings);
  Value decrypted(opstack_operand(1));
  opstack_pop(1);
  // Built from pointer and length, since a string object may contain zero bytes and does not have
  // to end with one.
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
  // Decryption happens in place and returns the plain length, so the buffer has to be cut
  // afterwards. With AES the stored data is longer: the 61 bytes of kContent are padded to 64 and
  // preceded by a 16-byte initialization vector, 80 in total, and come back as 61. With RC4 the
  // length does not change. The object and generation numbers are passed because the key of
  // revisions 2 to 4 depends on them.
  data.resize(size_t(decrypt_bytes(reinterpret_cast<uint8_t*>(data.data()), int32_t(data.size()),
                                   content.num, content.gen, as_user.streams)));
  EXPECT_EQ(data, kContent);
  EXPECT_EQ(data, qpdf_object(content, "--raw-stream-data "));

  coretest::RawObject metadata = raw(dict_get(catalog.value, N_Metadata));
  EXPECT_TRUE(is_metadata_stream(metadata.value));
  data = metadata.stream_data;
  // Clear metadata must skip decryption: running the cipher over bytes that were never encrypted
  // would garble them, and the comparison below would fail.
  if (as_user.metadata_encrypted)
    data.resize(size_t(decrypt_bytes(reinterpret_cast<uint8_t*>(data.data()), int32_t(data.size()),
                                     metadata.num, metadata.gen, as_user.streams)));
  EXPECT_EQ(data, kMetadata);
  EXPECT_EQ(data, qpdf_object(metadata, "--raw-stream-data "));
}

// The case names become part of the test names, so they must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Encryptions, QpdfMatrix, testing::ValuesIn(kMatrix),
                         [](const testing::TestParamInfo<MatrixCase>& info) {
                           return std::string(info.param.name);
                         });

// ---- Files of the corpus ----------------------------------------------------------------------

struct CorpusCase {
  const char* file;
  const char* password;
  int owner;        // expected owner flag
  // With 0 the loop goes on to the next row after checking the code, so the owner and metadata
  // values of such a row are not looked at.
  int opens;        // 0: ENCRYPTED expected
  int metadata;     // expected metadata_encrypted
  const char* note; // why the case is here
};

// One file may appear several times with different passwords, because the owner flag depends on
// which password matched. When user and owner password are the same, the expected flag is 1: the
// owner match wins. The same password is given to qpdf and to the library.
const CorpusCase kCorpus[] = {
    {"enc-R2,V1.pdf", "", 1, 1, 1, "empty owner password"},
    {"enc-R2,V1,O=master.pdf", "master", 1, 1, 1, "owner password, empty user password"},
    {"enc-R2,V1,U=view,O=master.pdf", "view", 0, 1, 1, "user password"},
    {"enc-R2,V1,U=view,O=master.pdf", "master", 1, 1, 1, "owner password"},
    {"enc-R3,V2,U=view,O=master.pdf", "master", 1, 1, 1, "owner password"},
    {"enc-R3,V2,U=view,O=view.pdf", "view", 1, 1, 1, "same user and owner password"},
    {"enc-XI-R6,V5,O=master.pdf", "", 0, 1, 1, "empty user password"},
    {"enc-XI-R6,V5,O=master.pdf", "master", 1, 1, 1, "owner password"},
    {"enc-XI-R6,V5,U=view,O=master.pdf", "view", 0, 1, 1, "user password"},
    {"enc-XI-R6,V5,U=wwwww,O=wwwww.pdf", "wwwww", 1, 1, 1, "same user and owner password"},
    {"enc-XI-R6,V5,U=view,attachments,cleartext-metadata.pdf", "view", 1, 1, 0,
     "metadata in the clear"},
    {"enc-XI-R6,V5,U=attachment,encrypted-attachments.pdf", "attachment", 1, 1, 0,
     "only embedded files encrypted"},
    {"V4.pdf", "", 1, 1, 1, "crypt filter /V2"},
    {"V4-clearmeta.pdf", "", 1, 1, 0, "RC4 key without metadata encryption"},
    {"V4-aes.pdf", "", 1, 1, 1, "AES-128"},
    {"V4-aes-clearmeta.pdf", "", 1, 1, 0, "AES-128 key without metadata encryption"},
    {"metadata-crypt-filter.pdf", "", 0, 1, 0, "crypt filter without /Length"},
    {"encrypted-with-images.pdf", "", 1, 1, 1, "revision 3"},
    {"encrypted-positive-P.pdf", "", 0, 1, 1, "/P written unsigned"},
    // /Length is misspelt, so the default 40-bit key applies and no password matches.
    {"bad-encryption-length.pdf", "", 0, 0, 1, "misspelt /Length"},
};

// Uses qpdf's reported key as the reference for files the tests did not make themselves. The trace
// names file, password and reason, since all rows share one test.
TEST(SecurityCorpus, FileKeysMatchQpdf) {
  if (!vtest::require_tool("qpdf")) return;
  std::string dir = vtest::corpus_dir();
  ASSERT_FALSE(dir.empty()) << "set VARNEL_CORPUS";
  for (const CorpusCase& c : kCorpus) {
    SCOPED_TRACE(std::string(c.file) + " [" + c.password + "]: " + c.note);
    std::string file = dir + "/qpdf/" + c.file;
    FakeObjects objects;
    EncryptionInputs in = load_inputs(objects, file, c.password);
    INPUTSECURITY res;
    int code = read_code(in.encrypt_ref, in.id, c.password, res);
    if (!c.opens) {
      EXPECT_EQ(code, ENCRYPTED);
      continue;
    }
    // A fatal check: one file that should open and does not ends the loop, and the rows after it
    // are not run.
    ASSERT_EQ(code, 0);
    QpdfView view = qpdf_view(file, c.password);
    // The embedded-file record has the file key even where strings and streams have none.
    EXPECT_EQ(key_hex(res.files), view.key_hex);
    // The names are the words qpdf puts before "encryption method", so they double as keys into
    // view.methods.
    for (auto [record, name] :
         {std::pair{&res.strings, "string"}, {&res.streams, "stream"}, {&res.files, "file"}}) {
      // qpdf reports methods for crypt filters, so for revisions below 4 there is nothing to
      // compare here and the row relies on the key check above.
      if (!view.methods.count(name)) continue;
      EXPECT_EQ(record->method, method_of(view.methods[name])) << name;
      // A record whose filter is identity holds no key, so comparing it with the file key would
      // fail for a correct result.
      if (record->method != kCryptNone) {
        EXPECT_EQ(key_hex(*record), view.key_hex) << name;
      }
    }
    EXPECT_EQ(res.owner_authenticated, c.owner);
    EXPECT_EQ(res.metadata_encrypted, c.metadata);
  }
}

// Without a password, a file whose strings and streams are in the clear still opens: without
// owner rights and without a key for the embedded files.
TEST(SecurityCorpus, NoPasswordOpensWhenStringsAndStreamsAreClear) {
  if (!vtest::require_tool("qpdf")) return;
  std::string dir = vtest::corpus_dir();
  ASSERT_FALSE(dir.empty()) << "set VARNEL_CORPUS";
  FakeObjects objects;
  // The right password is for qpdf, which has to open the file to print the dictionary. The
  // library is given a wrong one below.
  EncryptionInputs in = load_inputs(
      objects, dir + "/qpdf/enc-XI-R6,V5,U=attachment,encrypted-attachments.pdf", "attachment");
  INPUTSECURITY res;
  ASSERT_EQ(read_code(in.encrypt_ref, in.id, "not the password", res), 0);
  EXPECT_EQ(res.strings.method, kCryptNone);
  EXPECT_EQ(res.streams.method, kCryptNone);
  EXPECT_EQ(res.files.method, kCryptAES);
  // The method still says AES while the length 0 says that no key was found; code using this
  // record has to look at both.
  EXPECT_EQ(res.files.length, 0);
  EXPECT_EQ(res.owner_authenticated, 0);
}

// ---- Malformed and unusual encryption dictionaries ---------------------------------------------

// qpdf's encryption dictionary and /ID of a file, as text, made once per process.
struct BaseDict {
  std::string encrypt;
  std::string id;
};

// Cached by options and user password, because each new entry costs several qpdf runs. The
// dictionary and the /ID are taken from the same file and belong together: in revisions 2 to 4 the
// first /ID string goes into the key, so a mixed pair would not accept the password. The owner
// password is fixed as "owner".
BaseDict base_dict(const std::string& options, const std::string& user) {
  static std::map<std::string, BaseDict> made;
  std::string key = options + "|" + user;
  auto it = made.find(key);
  if (it != made.end()) return it->second;
  std::string file = make_encrypted(options, user, "owner");
  std::string pw = password_arg("owner"), path = vtest::shell_quote(file);
  Value trailer = parse_pdf_value(qpdf("--show-object=trailer " + pw + path));
  int num = dict_get(trailer, N_Encrypt)->u.ref.num;
  BaseDict base;
  base.encrypt = qpdf("--show-object=" + std::to_string(num) + " " + pw + path);
  std::string t = qpdf("--show-object=trailer " + pw + path);
  size_t id = t.find("/ID");
  // Cuts out the array with its closing bracket. In "/ID [ <01> <02> ]" the name is at 0 and the
  // bracket at 16, so 16 - 0 - 2 = 14 characters are taken from position 3, the last of them being
  // the bracket.
  base.id = t.substr(id + 3, t.find(']', id) - id - 2);
  return made[key] = base;
}

// Changes the dictionary in place. An empty text removes the entry, so absence can be written in
// the case table like any other value.
void set_entry(PDFVALUE& dict, const char* key, const char* text) {
  if (!*text) {
    dict_remove(dict, intern_name(key));
    return;
  }
  dict_put(dict, intern_name(key), parse_pdf_value(text));
}

// The entry must exist, be a string and hold at least this many bytes; none of that is checked
// here. The shortened copy replaces the old entry.
void truncate_string(PDFVALUE& dict, const char* key, int length) {
  Value v = dict_get(dict, intern_name(key));
  std::string bytes(reinterpret_cast<const char*>(v->u.string->data), size_t(length));
  dict_put(dict, intern_name(key), coretest::string_of(bytes));
}

struct DictCase {
  const char* name;
  const char* options; // the qpdf base: key length and options (user password empty)
  const char* key;     // entry to change ("" none)
  const char* value;   // its new value as text, "" to remove it
  int truncate;        // > 0: cut the string entry to this many bytes instead
  int code;            // expected return code, 0 for success
  int strings;         // on success: expected methods
  int streams;
};

constexpr const char* kAes128 = "128 --use-aes=y";
constexpr const char* kAes256 = "256";
constexpr int kNone = kCryptNone, kRC4 = kCryptRC4, kAES = kCryptAES;

// Each row changes one entry of a dictionary that otherwise opens with the empty password, so the
// outcome comes from that entry alone. /V 3.7 opens like 4 while /V 3 is refused, so a real is
// rounded, not cut off. /Length is in bits: 32 is 4 bytes, under the minimum of 5, and 256 is 32
// bytes, over the 16 allowed there. The cut strings are one byte short of 16, 32 or 48. In
// revision 6, /P must agree with the copy held encrypted in /Perms, so changing it alone is
// refused.
const DictCase kDictCases[] = {
    {"unchanged", kAes128, "", "", 0, 0, kAES, kAES},
    {"no_filter", kAes128, "Filter", "", 0, UNDEFINED, 0, 0},
    {"filter_not_a_name", kAes128, "Filter", "(Standard)", 0, TYPECHECK, 0, 0},
    {"other_handler", kAes128, "Filter", "/Other", 0, ENCRYPTED, 0, 0},
    {"no_version", kAes128, "V", "", 0, ENCRYPTED, 0, 0},
    {"version_3", kAes128, "V", "3", 0, ENCRYPTED, 0, 0},
    {"version_not_a_number", kAes128, "V", "/Four", 0, ENCRYPTED, 0, 0},
    {"version_real", kAes128, "V", "3.7", 0, 0, kAES, kAES},
    {"no_revision", kAes128, "R", "", 0, ENCRYPTED, 0, 0},
    {"revision_7", kAes128, "R", "7", 0, ENCRYPTED, 0, 0},
    {"revision_5_with_version_4", kAes128, "R", "5", 0, ENCRYPTED, 0, 0},
    {"key_below_5_bytes", kAes128, "Length", "32", 0, ENCRYPTED, 0, 0},
    {"key_of_0_bytes", kAes128, "Length", "0", 0, ENCRYPTED, 0, 0},
    {"negative_key_length", kAes128, "Length", "-8", 0, ENCRYPTED, 0, 0},
    {"key_above_16_bytes", kAes128, "Length", "256", 0, ENCRYPTED, 0, 0},
    {"no_owner_string", kAes128, "O", "", 0, UNDEFINED, 0, 0},
    {"owner_not_a_string", kAes128, "O", "5", 0, TYPECHECK, 0, 0},
    {"short_owner_string", kAes128, "O", "", 31, ENCRYPTED, 0, 0},
    {"no_user_string", kAes128, "U", "", 0, UNDEFINED, 0, 0},
    {"no_permissions", kAes128, "P", "", 0, UNDEFINED, 0, 0},
    {"permissions_not_a_number", kAes128, "P", "/All", 0, TYPECHECK, 0, 0},
    {"no_stream_filter_is_identity", kAes128, "StmF", "", 0, 0, kAES, kNone},
    {"no_string_filter_is_identity", kAes128, "StrF", "", 0, 0, kNone, kAES},
    {"identity_string_filter", kAes128, "StrF", "/Identity", 0, 0, kNone, kAES},
    {"filter_missing_from_cf_is_rc4", kAes128, "StmF", "/Unknown", 0, 0, kAES, kRC4},
    {"cfm_v2_is_rc4", kAes128, "CF", "<< /StdCF << /CFM /V2 >> >>", 0, 0, kRC4, kRC4},
    {"r6_unchanged", kAes256, "", "", 0, 0, kAES, kAES},
    {"r6_no_length_keeps_32_bytes", kAes256, "Length", "", 0, 0, kAES, kAES},
    {"r6_no_perms", kAes256, "Perms", "", 0, UNDEFINED, 0, 0},
    {"r6_perms_not_a_string", kAes256, "Perms", "1", 0, TYPECHECK, 0, 0},
    {"r6_short_perms", kAes256, "Perms", "", 15, ENCRYPTED, 0, 0},
    {"r6_short_user_key", kAes256, "UE", "", 31, ENCRYPTED, 0, 0},
    {"r6_short_owner_string", kAes256, "O", "", 47, ENCRYPTED, 0, 0},
    {"r6_no_owner_key", kAes256, "OE", "", 0, UNDEFINED, 0, 0},
    {"r6_perms_other_permissions", kAes256, "P", "-8", 0, ENCRYPTED, 0, 0},
    {"r6_with_version_4", kAes256, "V", "4", 0, ENCRYPTED, 0, 0},
};

void PrintTo(const DictCase& c, std::ostream* os) { *os << c.name; }

class EncryptDict : public testing::TestWithParam<DictCase> {};

TEST_P(EncryptDict, ReadsOrFailsWithTheRightCode) {
  if (!vtest::require_tool("qpdf")) return;
  const DictCase& c = GetParam();
  BaseDict base = base_dict(c.options, "");
  // Parsed afresh from the cached text, so the change made for one case does not reach the next.
  Value encrypt = parse_pdf_value(base.encrypt);
  // A truncation takes precedence over the value column, which such rows leave empty; otherwise
  // that empty value would remove the entry.
  if (c.truncate > 0)
    truncate_string(encrypt, c.key, c.truncate);
  else if (*c.key)
    set_entry(encrypt, c.key, c.value);
  Value id = parse_pdf_value(base.id);
  INPUTSECURITY res;
  ASSERT_EQ(read_code(encrypt, id, "", res), c.code);
  if (c.code) return;
  EXPECT_EQ(res.strings.method, c.strings);
  EXPECT_EQ(res.streams.method, c.streams);
  if (c.strings == kNone) {
    EXPECT_EQ(res.strings.length, 0);
  }
  EXPECT_EQ(res.encrypt_object, 0); // a direct dictionary
}

INSTANTIATE_TEST_SUITE_P(Cases, EncryptDict, testing::ValuesIn(kDictCases),
                         [](const testing::TestParamInfo<DictCase>& info) {
                           return std::string(info.param.name);
                         });

// With strings and streams in the clear a file opens whatever the password, without owner
// rights; with either encrypted, a wrong password fails.
TEST(EncryptDict, NoPasswordRule) {
  if (!vtest::require_tool("qpdf")) return;
  BaseDict base = base_dict(kAes128, "user");
  Value id = parse_pdf_value(base.id);
  Value encrypt = parse_pdf_value(base.encrypt);
  INPUTSECURITY res;
  EXPECT_EQ(read_code(encrypt, id, "wrong", res), ENCRYPTED);
  // The entries are switched one at a time to show that both must be identity: with strings clear
  // and streams still AES, the wrong password is refused.
  set_entry(encrypt, "StrF", "/Identity");
  EXPECT_EQ(read_code(encrypt, id, "wrong", res), ENCRYPTED);
  set_entry(encrypt, "StmF", "/Identity");
  // /EFF names the filter for embedded files, so their record reports AES although strings and
  // streams are now clear.
  set_entry(encrypt, "EFF", "/StdCF");
  ASSERT_EQ(read_code(encrypt, id, "wrong", res), 0);
  EXPECT_EQ(res.strings.method, kCryptNone);
  EXPECT_EQ(res.streams.method, kCryptNone);
  EXPECT_EQ(res.files.method, kCryptAES);
  EXPECT_EQ(res.files.length, 0); // no key was found for it
  EXPECT_EQ(res.owner_authenticated, 0);
  // Revisions below 4 have no crypt filters, so nothing opens without a password.
  Value rc4 = parse_pdf_value(base_dict("128 --use-aes=n", "user").encrypt);
  EXPECT_EQ(read_code(rc4, id, "wrong", res), ENCRYPTED);
}

// A result is installed only on success: a failed read leaves the caller's records alone.
TEST(EncryptDict, FailureLeavesResultUntouched) {
  if (!vtest::require_tool("qpdf")) return;
  BaseDict base = base_dict(kAes128, "user");
  Value id = parse_pdf_value(base.id);
  Value encrypt = parse_pdf_value(base.encrypt);
  INPUTSECURITY res;
  ASSERT_EQ(read_code(encrypt, id, "user", res), 0);
  // The key is copied out as text before the second call, which gets the same res; comparing
  // afterwards shows that the failed read wrote nothing into it.
  std::string key = key_hex(res.strings);
  EXPECT_EQ(read_code(encrypt, id, "wrong", res), ENCRYPTED);
  EXPECT_EQ(key_hex(res.strings), key);
  EXPECT_EQ(res.strings.method, kCryptAES);
}

// Revisions 3 and 4 with 40-bit keys, made with the key functions (the same ones qpdf
// agrees with above): RC4 works, AES-128 with a 5-byte key is refused.
TEST(EncryptDict, ShortKeysOfRevisions3And4) {
  const uint8_t id0[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  uint8_t o[32];
  // Any 32 bytes will do for /O, here 3, 10, 17 up to 220. The test opens the file with the user
  // password, and for that /O is merely hashed into the key, so it need not come from a real owner
  // password.
  for (int k = 0; k < 32; ++k)
    o[k] = uint8_t(k * 7 + 3);
  for (int revision : {3, 4}) {
    SCOPED_TRACE(revision);
    SECURITYPARAMS params{};
    // The structure holds pointers to o and id0, so both arrays have to outlive its use. Each
    // value set here must match the dictionary text below, since the reader derives the key again
    // from that text: /P -4, /Length 40 for 5 bytes, and encrypted metadata, which is the default
    // when the entry is absent.
    params.O = o;
    params.ID0 = id0;
    params.ID0_length = 16;
    params.P = -4;
    params.R = revision;
    params.key_length = 5;
    params.encrypt_metadata = 1;
    // Must run before compute_user_value, which works from the key left in params. The null
    // password of length 0 stands for the empty password given to read_code.
    compute_file_key(params, nullptr, 0, kFileKeyMode);
    uint8_t u[32];
    compute_user_value(params, u);
    std::string text = "<< /Filter /Standard /V " + std::to_string(revision == 3 ? 2 : 4) + " /R " +
                       std::to_string(revision) + " /Length 40 /P -4 /O <" + vtest::to_hex(o, 32) +
                       "> /U <" + vtest::to_hex(u, 32) + ">" +
                       " /CF << /StdCF << /CFM /V2 >> >> /StmF /StdCF /StrF /StdCF >>";
    Value encrypt = parse_pdf_value(text);
    // The second /ID string can be anything; the key uses the first.
    Value id = parse_pdf_value("[<" + vtest::to_hex(id0, 16) + "> <00>]");
    INPUTSECURITY res;
    ASSERT_EQ(read_code(encrypt, id, "", res), 0);
    EXPECT_EQ(res.strings.length, 5);
    EXPECT_EQ(key_hex(res.strings), vtest::to_hex(params.key.key, 5));
    EXPECT_EQ(res.streams.method, kCryptRC4);
    if (revision == 4) {
      // The crypt filter's method is not part of the key derivation, so the empty password still
      // matches after this change. The refusal therefore comes from the 5-byte key, as AES-128
      // needs 16 bytes.
      set_entry(encrypt, "CF", "<< /StdCF << /CFM /AESV2 >> >>");
      EXPECT_EQ(read_code(encrypt, id, "", res), ENCRYPTED);
    }
  }
}

// ---- The document's records --------------------------------------------------------------------

using DocPtr = std::unique_ptr<PDFDOC, DocumentDeleter>;

// A document whose first section carries the trailer (the rest of opening is not needed here).
DocPtr document_with_trailer(const PDFVALUE& trailer) {
  // read_encrypt_dict gets nothing but the document and a password, so the trailer with /Encrypt
  // and the file identifier have to be in place before it is called.
  DocPtr doc(document_create());
  doc->xref = xref_section_new(0, 1);
  assign_value(doc->xref->trailer, trailer);
  Value id = dict_get(trailer, N_ID);
  assign_value(doc->file_id, id);
  return doc;
}

TEST(SecurityDocument, FillsTheKeyRecordsAndTheOwnerFlag) {
  if (!vtest::require_tool("qpdf")) return;
  std::string file = make_encrypted("256 --cleartext-metadata", "user", "owner");
  // Must stay alive through the test, because the trailer's /Encrypt is a reference that is
  // resolved through it.
  FakeObjects objects;
  EncryptionInputs in = load_inputs(objects, file, "owner");
  QpdfView view = qpdf_view(file, "user");
  DocPtr doc = document_with_trailer(in.trailer);

  EXPECT_EQ(read_encrypt_dict(*doc, "user"), 1);
  EXPECT_EQ(key_hex(doc->string_key), view.key_hex);
  EXPECT_EQ(key_hex(doc->stream_key), view.key_hex);
  EXPECT_EQ(key_hex(doc->file_key), view.key_hex);
  EXPECT_EQ(doc->string_key.method, kCryptAES);
  EXPECT_EQ(doc->owner_authenticated, 0);

  // A failed re-run with another password keeps the records and takes the owner flag away;
  // the owner password then grants it.
  doc->owner_authenticated = 1;
  // The flag was raised by hand just before, since the user password had left it at 0 and the loss
  // of owner rights would not show otherwise.
  EXPECT_THROW(read_encrypt_dict(*doc, "wrong"), VarnelError);
  EXPECT_EQ(key_hex(doc->string_key), view.key_hex);
  EXPECT_EQ(doc->string_key.method, kCryptAES);
  EXPECT_EQ(doc->owner_authenticated, 0);
  EXPECT_EQ(read_encrypt_dict(*doc, "owner"), 1);
  EXPECT_EQ(doc->owner_authenticated, 1);

  // The encryption dictionary's own strings stay as stored; other objects are decrypted.
  int num = in.encrypt_ref->u.ref.num;
  EXPECT_EQ(encrypt_object_number(*doc), num);
  // This dictionary holds the strings the key is checked against, so decrypting them would destroy
  // them. The test goes by object number alone, so num + 1 need not be a real object.
  EXPECT_FALSE(object_strings_encrypted(*doc, num));
  EXPECT_TRUE(object_strings_encrypted(*doc, num + 1));

  // Metadata streams are stored in the clear here; other streams are not.
  EXPECT_TRUE(metadata_in_clear(*doc));
  Value metadata = parse_pdf_value("<< /Type /Metadata /Subtype /XML >>");
  Value other = parse_pdf_value("<< /Length 3 >>");
  EXPECT_TRUE(stream_is_clear_metadata(*doc, metadata));
  EXPECT_FALSE(stream_is_clear_metadata(*doc, other));
}

TEST(SecurityDocument, UnencryptedDocumentIsOwnerWithoutKeys) {
  DocPtr doc = document_with_trailer(parse_pdf_value("<< /Size 3 /Root 1 0 R >>"));
  doc->string_key.method = kCryptRC4; // left over from an earlier reading
  doc->string_key.length = 5;
  // Without /Encrypt no password is needed, so null is accepted. The stale RC4 record set above
  // must be cleared by this call, or later strings would be run through a cipher they were not
  // written with.
  EXPECT_EQ(read_encrypt_dict(*doc, nullptr), 1);
  for (const CRYPTKEY* key : {&doc->string_key, &doc->stream_key, &doc->file_key}) {
    EXPECT_EQ(key->method, kCryptNone);
    EXPECT_EQ(key->length, 0);
  }
  EXPECT_EQ(doc->owner_authenticated, 1);
  // 0 can stand for "no encryption dictionary" because object 0 is the head of the free list and
  // holds no object.
  EXPECT_EQ(encrypt_object_number(*doc), 0);
  EXPECT_FALSE(object_strings_encrypted(*doc, 1));
  // False although nothing is encrypted: the function reports the exemption for metadata in an
  // encrypted file, and here there is nothing to exempt it from.
  EXPECT_FALSE(metadata_in_clear(*doc));
}

} // namespace

/*
 * Tests how the writer encrypts its output. Most cases build the same small one-page document in
 * memory, fill in its options and passwords and call setup_output_security, which settles the
 * level, version, /ID, /Encrypt entry and keys together. Some tests then inspect those fields
 * directly; others write the file and let qpdf and pdftoppm open it, so that an independent reader
 * judges the result. Options and passwords must be set before the setup, and the file is written
 * after it. The IV seed and the captured log lines are global, so the tests that use them reset
 * them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/aes.h"
#include "core/security_keys.h"
#include "core/targets.h"
#include "support/support.h"
#include "writer/output_security.h"
#include "writer/serialise.h"
#include "writer/trailer_id.h"
#include "writer_test_doc.h"

using namespace varnel;
using wtest::array_of;
using wtest::dict_of;
using wtest::name_of;
using wtest::stream_of;
using wtest::string_of;

namespace {

// Global because the log callback receives only the text and no context pointer. Each case clears
// it before its setup, otherwise lines from an earlier case would count as its own.
std::vector<std::string> log_lines;
void capture_log(const char* text) { log_lines.push_back(text); }

// Blue fill for both the rectangle and the text: in grey it comes out at about 0.11 of full
// brightness, well below the 0x80 that the pixel check takes as dark.
const char kContent[] = "0 0 1 rg 10 10 60 30 re f BT /F1 18 Tf 12 60 Td (Hello) Tj ET";

// Catalog, page tree, one page with a content stream and a font, and an /Info string.
void build_sample(wtest::TestDoc& t, const std::string& id0 = std::string(16, '\x11')) {
  // Objects 1 to 5 are numbered by hand because they refer to each other; the trailer then points
  // at 1 as /Root and 5 as /Info. An empty id0 leaves the document without a file identifier,
  // which the /ID test relies on.
  PDFDOC& d = t.doc();
  t.set(1, dict_of({{"Type", name_of("Catalog")}, {"Pages", t.ref(2)}}));
  t.set(2,
        dict_of(
            {{"Type", name_of("Pages")}, {"Kids", array_of({t.ref(3)})}, {"Count", int_value(1)}}));
  Value font = dict_of({{"Type", name_of("Font")},
                        {"Subtype", name_of("Type1")},
                        {"BaseFont", name_of("Helvetica")}});
  t.set(3, dict_of({{"Type", name_of("Page")},
                    {"Parent", t.ref(2)},
                    {"MediaBox",
                     array_of({int_value(0), int_value(0), int_value(100), int_value(100)})},
                    {"Resources", dict_of({{"Font", dict_of({{"F1", font}})}})},
                    {"Contents", t.ref(4)}}));
  // The content stream and the title string below give the encryption one stream and one string to
  // work on, since the two have separate keys in the writer.
  t.set(4, wtest::flate_stream_of(kContent));
  t.set(5, dict_of({{"Title", string_of("Secret (title)")}}));
  dict_put(t.trailer(), intern_name("Root"), t.ref(1));
  dict_put(t.trailer(), intern_name("Info"), t.ref(5));
  if (!id0.empty())
    assign_value(d.file_id, array_of({string_of(id0), string_of(std::string(16, '\x22'))}));
}

void set_passwords(PDFDOC& d, const char* user, const char* owner) {
  // Both passwords live in fixed buffers; snprintf cuts a longer one to fit and still ends it with
  // a zero. An empty string means that no such password is set.
  std::snprintf(d.user_password, sizeof d.user_password, "%s", user);
  std::snprintf(d.owner_password, sizeof d.owner_password, "%s", owner);
}

// Writes the sample with the given level, passwords and permissions into a file; returns its
// path.
std::string write_sample(const std::string& name, int32_t level, const char* user,
                         const char* owner, int32_t permissions = 0,
                         const std::string& id0 = std::string(16, '\x11')) {
  wtest::TestDoc t(6);
  PDFDOC& d = t.doc();
  build_sample(t, id0);
  set_passwords(d, user, owner);
  d.options.security = level;
  d.options.permissions = permissions;
  // Reads the level, permissions and passwords set above, so it must come after them, and it must
  // come before write_file, which needs the keys it settles.
  setup_output_security(d);
  t.place_new_objects();
  std::string path = vtest::temp_dir() + "/" + name;
  vtest::write_file(path, t.write_file());
  return path;
}

std::string q(const std::string& s) { return vtest::shell_quote(s); }

std::string render(const std::string& path, const std::string& password_args) {
  // pdftoppm adds its own page suffix to this prefix, so the resulting name is looked up with ls
  // instead of being assumed.
  std::string prefix = path + ".render";
  auto r = vtest::run_command(
      "pdftoppm -r 36 -gray " + password_args + " " + q(path) + " " + q(prefix) + " 2>&1", true);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  auto files = vtest::run_command("ls " + q(prefix) + "*.pgm");
  std::string file = files.out.substr(0, files.out.find('\n'));
  std::string bytes = vtest::read_file(file);
  // The same path is rendered once for each password. Deleting the image here keeps a later call
  // from picking up an old picture if its own rendering failed.
  vtest::run_command("rm -f " + q(prefix) + "*.pgm");
  return bytes;
}

std::string string_value(const PDFVALUE& dict, const char* key) {
  Value v = dict_get(dict, intern_name(key));
  // A missing entry or one of another type gives an empty string, so a caller's size assertion
  // fails before its bytes are used. The length is passed explicitly because these binary strings
  // can contain zero bytes.
  if (v.type() != PDF_STRING) return "";
  return std::string(reinterpret_cast<const char*>(v->u.string->data), v->u.string->length);
}

} // namespace

TEST(OutputSecurity, EveryLevelDecryptsWithBothPasswords) {
  if (!vtest::require_tool("qpdf") || !vtest::require_tool("pdftoppm")) return;
  uint8_t seed[32] = {7};
  set_iv_test_seed(seed);
  // Level -1 writes the file without encryption. Its rendering is the reference that each
  // encrypted file must reproduce.
  std::string plain = write_sample("plain.pdf", -1, "user", "owner");
  set_iv_test_seed(nullptr);
  auto check = vtest::run_command("qpdf --check " + q(plain), true);
  ASSERT_EQ(check.exit_code, 0) << check.out;
  std::string reference = render(plain, "");
  // The picture is 100 points wide and high at 36 dpi, so 50 by 50 pixels of one byte each; they
  // are the last 2500 bytes, after the PGM header.
  ASSERT_GT(reference.size(), 20u);
  // The page shows the rectangle and the text: dark pixels beside white ones.
  std::string pixels = reference.substr(reference.size() - 50 * 50);
  EXPECT_TRUE(std::any_of(pixels.begin(), pixels.end(), [](char c) { return uint8_t(c) < 0x80; }));
  EXPECT_NE(pixels.find('\xff'), std::string::npos);

  struct {
    int32_t level, revision;
    const char* method; // qpdf's name of the stream method (shown from revision 4 on)
  } levels[] = {
      {2, 2, nullptr}, {3, 3, nullptr}, {4, 4, "AESv2"}, {5, 5, "AESv3"}, {6, 6, "AESv3"}};
  for (const auto& l : levels) {
    std::string path =
        write_sample("sec" + std::to_string(l.level) + ".pdf", l.level, "user", "owner", 4);
    SCOPED_TRACE(path);
    for (const char* pw : {"user", "owner"}) {
      auto r =
          vtest::run_command("qpdf --check --password=" + std::string(pw) + " " + q(path), true);
      EXPECT_EQ(r.exit_code, 0) << pw << ": " << r.out;
      EXPECT_NE(r.out.find("No syntax or stream encoding errors"), std::string::npos) << r.out;
      // Object 5 is the /Info dictionary. Its title becomes readable only if strings decrypt too,
      // which the check of the streams does not show. qpdf prints the parentheses escaped.
      auto title = vtest::run_command(
          "qpdf --password=" + std::string(pw) + " --show-object=5 " + q(path), true);
      EXPECT_NE(title.out.find("Secret \\(title\\)"), std::string::npos) << title.out;
    }
    auto show = vtest::run_command("qpdf --show-encryption --password=owner " + q(path), true);
    EXPECT_NE(show.out.find("R = " + std::to_string(l.revision)), std::string::npos) << show.out;
    // The permissions passed are 4, the print bit, added to a base of -3904 whose permission bits
    // are clear: -3904 + 4 = -3900.
    EXPECT_NE(show.out.find("P = -3900"), std::string::npos) << show.out;
    EXPECT_NE(show.out.find("print low resolution: allowed"), std::string::npos) << show.out;
    EXPECT_NE(show.out.find("modify anything: not allowed"), std::string::npos) << show.out;
    EXPECT_NE(show.out.find("Supplied password is owner password"), std::string::npos) << show.out;
    if (l.method)
      EXPECT_NE(show.out.find(std::string("stream encryption method: ") + l.method),
                std::string::npos)
          << show.out;
    // A wrong password is refused.
    auto wrong = vtest::run_command("qpdf --check --password=nope " + q(path), true);
    EXPECT_NE(wrong.exit_code, 0);
    // Equal images show that the content stream decrypts to the same drawing with either password,
    // not merely that the file opens.
    EXPECT_EQ(render(path, "-upw user"), reference);
    EXPECT_EQ(render(path, "-opw owner"), reference);
  }
}

TEST(OutputSecurity, LevelChoice) {
  struct Case {
    const char* what;
    int32_t asked, max_version, version;
    bool conformance, encrypted_input;
    int32_t level, revision, out_version;
    bool logged;
    uint32_t target_mode = 0; // a target set through its mode byte (conformance then ignored)
  } cases[] = {
      {"Sec128AES limited to 1.5", 4, 5, 5, false, false, 3, 3, 5, true},
      {"Sec256 on a 1.3 output", 6, 3, 3, false, false, 2, 2, 3, true},
      {"Sec128 raises the version", 3, 10, 3, false, false, 3, 3, 4, false},
      {"Sec256X", 5, 10, 3, false, false, 5, 5, 7, false},
      {"conformance target: none", 6, 10, 7, true, false, -1, 0, 7, true},
      {"conformance target drops the kept encryption", 0, 10, 7, true, true, -1, 0, 7, true},
      {"PDF 2.0 with an encrypted input and NoSec", -1, 10, 10, false, true, 6, 6, 10, false},
      {"PDF 2.0 with Sec40 gets revision 6", 2, 10, 10, false, false, 6, 6, 10, true},
      {"PDF 2.0 unencrypted with no option", 0, 10, 10, false, false, 0, 0, 10, false},
      {"PDF/A-4 drops the kept encryption", 0, 10, 10, false, true, -1, 0, 10, true, 0x88},
      {"PDF/A-4 drops the asked encryption", 6, 10, 10, false, false, -1, 0, 10, true, 0x88},
      {"PDF 2.0 target keeps the input's encryption", 0, 10, 10, false, true, 6, 6, 10, false,
       0x0F},
      {"NoSec", -1, 10, 5, false, false, -1, 0, 5, false},
      {"level 1 means none", 1, 10, 5, false, false, 1, 0, 5, false},
  };
  uint8_t seed[32] = {3};
  set_iv_test_seed(seed);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    wtest::TestDoc t(6);
    PDFDOC& d = t.doc();
    build_sample(t);
    d.log.callback = capture_log;
    // Must follow the setup of the callback for this case and precede setup_output_security, whose
    // lines alone decide the `logged` expectation.
    log_lines.clear();
    // An owner password of its own: the warning about liftable permissions stays out.
    std::snprintf(d.owner_password, sizeof d.owner_password, "owner");
    d.options.security = c.asked;
    d.options.max_version = c.max_version;
    d.version_index = c.version;
    if (c.conformance) d.options.conformance = 0x02000000;
    if (c.target_mode) {
      set_target(d, c.target_mode);
      // The mode byte goes into the top eight bits. The shift is done on the unsigned value, since
      // 0x88 << 24 does not fit a signed 32-bit integer.
      d.options.conformance = int32_t(c.target_mode << 24);
    }
    if (c.encrypted_input) {
      // Imitates a document read with 40-bit RC4: a method other than none in the input keys marks
      // the input as encrypted. Only the 5-byte length is set, as these cases do not look at the
      // key bytes.
      d.string_key.method = d.stream_key.method = kCryptRC4;
      d.string_key.length = d.stream_key.length = 5;
    }
    dict_put(t.trailer(), intern_name("Encrypt"), int_value(1)); // stands for an input /Encrypt
    setup_output_security(d);
    // The setup overwrites the requested level with the one used. In the first case 4 is asked,
    // but the version may not exceed 1.5, so 3 is left in the options and a line is logged.
    EXPECT_EQ(d.options.security, c.level);
    EXPECT_EQ(d.writer.out_revision, c.revision);
    EXPECT_EQ(d.version_index, c.out_version);
    EXPECT_EQ(!log_lines.empty(), c.logged);
    Value enc = dict_get(t.trailer(), intern_name("Encrypt"));
    // Three outcomes. A revision means new encryption, with the trailer's placeholder replaced by
    // a reference. Level 0 keeps whatever the input had. Otherwise, at -1 or 1, the entry is
    // removed and both output keys are set to none.
    if (c.revision) {
      ASSERT_EQ(enc.type(), PDF_REF);
      Value r = dict_get(d.writer.out_encrypt, intern_name("R"));
      EXPECT_EQ(r->u.i, c.revision);
      EXPECT_NE(d.writer.out_stream_key.method, kCryptNone);
    } else if (c.level == 0) {
      EXPECT_EQ(enc.type(), PDF_INTEGER); // kept as it was
    } else {
      EXPECT_EQ(enc.type(), PDF_NULL);
      EXPECT_EQ(d.writer.out_stream_key.method, kCryptNone);
      EXPECT_EQ(d.writer.out_string_key.method, kCryptNone);
    }
  }
  // Back to random values: the seed is global and would otherwise carry over into later tests.
  set_iv_test_seed(nullptr);

  // Keep: the output keys are the input's.
  wtest::TestDoc t(6);
  PDFDOC& d = t.doc();
  build_sample(t);
  d.string_key.method = d.stream_key.method = kCryptAES;
  d.string_key.length = d.stream_key.length = 16;
  // A recognisable fill, so that the comparison at the end proves the key bytes were carried over
  // and not just the method. The assignment below gives strings the same key.
  std::memset(d.stream_key.key, 0x5A, 16);
  d.string_key = d.stream_key;
  d.options.security = 0;
  setup_output_security(d);
  EXPECT_EQ(d.writer.out_stream_key.method, kCryptAES);
  EXPECT_EQ(std::memcmp(d.writer.out_stream_key.key, d.stream_key.key, 16), 0);
}

TEST(OutputSecurity, PermissionsAndRevision6Entries) {
  wtest::TestDoc t(6);
  PDFDOC& d = t.doc();
  build_sample(t);
  set_passwords(d, "user", "");
  d.options.security = 6;
  d.options.permissions = 0;
  setup_output_security(d);
  const PDFVALUE& enc = d.writer.out_encrypt;
  Value p = dict_get(enc, intern_name("P"));
  // With no permission granted only the fixed bits remain: -3904 is 0xFFFFF0C0 as a 32-bit
  // pattern.
  EXPECT_EQ(p->u.i, -3904);
  std::string o = string_value(enc, "O"), u = string_value(enc, "U");
  std::string oe = string_value(enc, "OE"), ue = string_value(enc, "UE");
  std::string perms = string_value(enc, "Perms");
  // The sizes are asserted, not just expected, because the pointers handed to the reading side
  // below carry no lengths. O and U are a 32-byte hash and two 8-byte salts; OE and UE each hold
  // the encrypted 32-byte file key.
  ASSERT_EQ(o.size(), 48u);
  ASSERT_EQ(u.size(), 48u);
  ASSERT_EQ(oe.size(), 32u);
  ASSERT_EQ(ue.size(), 32u);
  ASSERT_EQ(perms.size(), 16u);
  AESKEY k;
  // Perms is a single AES block encrypted with the file key, so decrypting it with the output key
  // shows that the two belong together.
  aes_set_decrypt_key(d.writer.out_stream_key.key, 32, k);
  uint8_t block[16];
  std::memcpy(block, perms.data(), 16);
  aes_decrypt_block(block, block, k);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(block) + 9, 3), "adb");
  // The first four bytes are P with the low byte first, 0xFFFFF0C0 giving C0 F0 FF FF, followed by
  // four bytes of FF.
  const uint8_t want[8] = {0xC0, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(std::memcmp(block, want, 8), 0);

  // The reading side accepts the entries; without an owner password the user password opens
  // as owner.
  SECURITYPARAMS params{};
  // These point into the local strings above, which must stay alive until the password checks are
  // done.
  params.O = reinterpret_cast<const uint8_t*>(o.data());
  params.U = reinterpret_cast<const uint8_t*>(u.data());
  params.OE = reinterpret_cast<const uint8_t*>(oe.data());
  params.UE = reinterpret_cast<const uint8_t*>(ue.data());
  params.Perms = reinterpret_cast<const uint8_t*>(perms.data());
  params.P = -3904;
  params.R = 6;
  params.V = 5;
  params.key_length = 32;
  EXPECT_EQ(check_owner_password_r6(params, "user"), 1);
  // A successful check leaves the recovered file key in params, so it is compared before the
  // failing check below uses the same structure.
  EXPECT_EQ(std::memcmp(params.key.key, d.writer.out_stream_key.key, 32), 0);
  EXPECT_EQ(check_user_password_r6(params, "other"), 0);
  wipe_crypt_key(params.key);
}

TEST(OutputSecurity, SaltsKeysAndIvsAreRandomUnlessSeeded) {
  auto entries = [](const uint8_t* seed, int32_t level) {
    // Set anew for each document, so the same seed starts the same sequence again. It stays in
    // force until the file is written, since IVs are still drawn then, and is cleared before
    // returning.
    set_iv_test_seed(seed);
    wtest::TestDoc t(6);
    build_sample(t);
    set_passwords(t.doc(), "user", "owner");
    t.doc().options.security = level;
    setup_output_security(t.doc());
    t.place_new_objects();
    std::string file = t.write_file();
    set_iv_test_seed(nullptr);
    return file;
  };
  uint8_t seed[32] = {42};
  for (int32_t level : {4, 6}) {
    // Same passwords and /ID: random salts, file key and IVs differ from write to write.
    EXPECT_NE(entries(nullptr, level), entries(nullptr, level));
    EXPECT_EQ(entries(seed, level), entries(seed, level));
  }
}

TEST(OutputSecurity, OutputIdSettledBeforeTheKeys) {
  if (!vtest::require_tool("qpdf")) return;
  // No /ID, and an /ID of one 3-byte string: the identifier written is the one the keys use.
  for (const std::string& id0 : {std::string(), std::string("abc")}) {
    wtest::TestDoc t(6);
    PDFDOC& d = t.doc();
    build_sample(t, "");
    if (!id0.empty()) assign_value(d.file_id, array_of({string_of(id0)}));
    set_passwords(d, "user", "owner");
    // At this level the file key is derived from the first /ID string among other things, so an
    // identifier changed after the setup would leave a file that no password opens.
    d.options.security = 3;
    setup_output_security(d);
    ASSERT_EQ(d.file_id.type, PDF_ARRAY);
    ASSERT_EQ(d.writer.output_id.type, PDF_ARRAY);
    Value first;
    copy_value(first, d.file_id.u.array->elems[0]);
    // A given identifier must survive unchanged, even at 3 bytes. With none given, the setup makes
    // one whose value cannot be predicted, so only its presence is tested.
    if (!id0.empty())
      EXPECT_EQ(
          std::string(reinterpret_cast<char*>(first->u.string->data), first->u.string->length),
          id0);
    t.place_new_objects();
    std::string path = vtest::temp_dir() + "/id" + std::to_string(id0.size()) + ".pdf";
    vtest::write_file(path, t.write_file());
    auto r = vtest::run_command("qpdf --check --password=user " + q(path), true);
    EXPECT_EQ(r.exit_code, 0) << r.out;
  }
}

TEST(OutputSecurity, WithoutOwnerPasswordTheUserPasswordIsTheOwners) {
  if (!vtest::require_tool("qpdf")) return;
  // One level from each family: up to 4 the keys derive from the padded password, while 6 uses
  // salted hashes and a separate file key.
  for (int32_t level : {4, 6}) {
    std::string path = write_sample("noowner" + std::to_string(level) + ".pdf", level, "user", "");
    auto show = vtest::run_command("qpdf --show-encryption --password=user " + q(path), true);
    EXPECT_NE(show.out.find("Supplied password is owner password"), std::string::npos) << show.out;
  }
}

TEST(OutputSecurity, VersionClamp) {
  struct {
    int32_t version, min, max, security, out;
  } cases[] = {{1, 3, 10, 0, 3},  {3, 5, 10, 0, 5}, {10, 3, 7, 0, 7}, {8, 3, 10, 0, 7},
               {9, 3, 10, -1, 7}, {3, 3, 10, 3, 4}, {3, 3, 3, 3, 3},  {4, 3, 10, 4, 6},
               {4, 3, 5, 4, 4},   {3, 3, 10, 6, 7}, {3, 3, 6, 5, 3},  {10, 3, 10, 6, 10}};
  // The rows show the order of the rules. The minimum lifts 1 to 3 and the maximum cuts 10 to 7; 8
  // and 9 fall back to 7. A level then raises the version it needs, so level 4 turns 4 into 6, but
  // only within the maximum: with a maximum of 5 it stays at 4.
  for (const auto& c : cases) {
    wtest::TestDoc t(1);
    PDFDOC& d = t.doc();
    d.version_index = c.version;
    d.options.min_version = c.min;
    d.options.max_version = c.max;
    d.options.security = c.security;
    clamp_output_version(d);
    EXPECT_EQ(d.version_index, c.out) << c.version << " " << c.min << " " << c.max;
  }
}

/*
 * Decides whether and how the output is encrypted and leaves the result in the document's writer
 * state. The level is settled first from options, conformance target and output version; it then
 * either keeps the input's keys, drops encryption, or leads to new entries. For new entries, a
 * SECURITYPARAMS gathers the inputs, one of two derivation functions fills the password entries
 * and the file key, and the /Encrypt dictionary and output keys are built from them. The output
 * /ID must be settled and the IV generator seeded before any derivation, since keys, salts and IVs
 * draw on them.
 */
#include "writer/output_security.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/aes.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/md5.h"
#include "core/names.h"
#include "core/object_load.h"
#include "core/rc4.h"
#include "core/secure_wipe.h"
#include "core/security_keys.h"
#include "core/sha2.h"
#include "core/xref.h"
#include "pdfa/fix_gate.h"
#include "writer/serialise.h"
#include "writer/trailer_id.h"

namespace varnel {

namespace {

constexpr int32_t kVersionPdf20 = 10;

struct LEVEL {
  int32_t v, r, key_length, method;
};

// Key lengths are in bytes; /Length is written in bits, so level 2 with 5 bytes gives 40. The
// default row serves level 6, as setup_output_security lets no level outside 2 to 6 get this far.
LEVEL level_row(int32_t level) {
  switch (level) {
  case 2:
    return {1, 2, 5, kCryptRC4};
  case 3:
    return {2, 3, 16, kCryptRC4};
  case 4:
    return {4, 4, 16, kCryptAES};
  case 5:
    return {5, 5, 32, kCryptAES};
  default:
    return {5, 6, 32, kCryptAES};
  }
}

// Wipes its bytes when the scope ends, also when an exception unwinds it.
template <size_t N> struct Secret {
  uint8_t b[N] = {};
  ~Secret() { secure_wipe(b, N); }
};

bool have_test_seed = false;
uint8_t test_seed[32];

void os_random(uint8_t* out, size_t n) {
  while (n > 0) {
    // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on until the whole buffer is filled.
    ssize_t got = getrandom(out, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw_ioerror();
    }
    out += got;
    n -= size_t(got);
  }
}

// An empty password counts as not given, and the result is never null, so callers can take its
// length directly.
const char* password_or(const char* pw, const char* fallback) {
  return (pw && *pw) ? pw : (fallback ? fallback : "");
}

size_t r6_length(const char* pw) { return std::min(std::strlen(pw), kMaxPasswordBytesR6); }

PDFVALUE& first_trailer(PDFDOC& doc) {
  if (!doc.xref) throw_undefined();
  return doc.xref->trailer;
}

// The next object number and its entry (generation 0, no data yet), from an allocation
// section of 4,096 free entries made at the end of the chain when needed.
XREFENTRY& allocate_object(PDFDOC& doc, int32_t& number) {
  XREFENTRY* e = new_object_number(doc, number);
  return *e;
}

void put_string(PDFVALUE& dict, BUILTIN_NAME key, const uint8_t* bytes, int32_t n) {
  Value s;
  new_string_value(s, bytes, n);
  dict_put(dict, builtin_name(key), s);
}

void put_name(PDFVALUE& dict, BUILTIN_NAME key, BUILTIN_NAME name) {
  Value v;
  set_name_value(v, builtin_name(name));
  dict_put(dict, builtin_name(key), v);
}

// Run before new keys are stored and on the paths that end without them, so no key, dictionary or
// revision of an earlier write stays behind.
void clear_output_keys(WRITERSTATE& w) {
  wipe_crypt_key(w.out_string_key);
  wipe_crypt_key(w.out_stream_key);
  release_value(w.out_encrypt);
  w.out_revision = 0;
}

void log_level_change(PDFDOC& doc, int32_t asked, int32_t level, const char* why) {
  if (asked == level) return;
  if (level < 0)
    log_warning(doc.log, "Security level %d not applied (%s): output unencrypted", asked, why);
  else
    log_warning(doc.log, "Security level %d changed to %d (%s)", asked, level, why);
}

// Permission bits a reader enforces (print, modify, copy, annotate, fill forms, extract,
// assemble, print in high quality).
constexpr uint32_t kEnforcedPermissions = 0xF3C;

// Restricted permissions bind only readers that open the file with the user password: when the
// owner password is that same password (none given counts as the same), anyone who can open
// the file opens it as owner.
void warn_if_permissions_liftable(PDFDOC& doc, int32_t p) {
  // With all eight enforced bits set nothing is restricted, so there is nothing to warn about.
  if ((uint32_t(p) & kEnforcedPermissions) == kEnforcedPermissions) return;
  const char* owner = password_or(doc.owner_password, doc.user_password);
  if (std::strcmp(owner, doc.user_password) != 0) return;
  log_warning(doc.log, "Permissions restricted without an owner password distinct from the user "
                       "password: any user can lift them");
}

} // namespace

// The seed is copied, so the caller's buffer need not outlive the call.
void set_iv_test_seed(const uint8_t* seed32) {
  have_test_seed = seed32 != nullptr;
  if (seed32)
    std::memcpy(test_seed, seed32, 32);
  else
    secure_wipe(test_seed, sizeof test_seed);
}

void seed_iv_generator(PDFDOC& doc) {
  WRITERSTATE& w = doc.writer;
  // The first 32 bytes become the AES-256 key, the last 16 the starting state. A test seed is
  // hashed for the key and the state is zeroed, which makes each run draw the same sequence.
  Secret<48> seed;
  if (have_test_seed) {
    sha256_digest(test_seed, 32, seed.b);
    std::memset(seed.b + 32, 0, 16);
  } else {
    os_random(seed.b, sizeof seed.b);
  }
  secure_wipe(&w.iv_generator, sizeof w.iv_generator);
  aes_set_encrypt_key(seed.b, 32, w.iv_generator.key);
  w.iv_generator.iv_taken = 0;
  std::memcpy(w.iv_state, seed.b + 32, 16);
}

void make_owner_user_entries(SECURITYPARAMS& params, const char* user_password,
                             const char* owner_password, int32_t p, uint8_t o[32], uint8_t u[32]) {
  const char* user = user_password ? user_password : "";
  const char* owner = password_or(owner_password, user);
  params.P = p;
  params.encrypt_metadata = 1;
  size_t n = size_t(params.key_length);
  // O: the padded user password under the owner key.
  compute_file_key(params, reinterpret_cast<const uint8_t*>(owner), std::strlen(owner),
                   kOwnerKeyMode);
  // compute_file_key leaves its result in params.key, which the second call below overwrites with
  // the file key; the owner key therefore needs its own copy. The copy holds 16 bytes, the longest
  // key of these revisions.
  Secret<16> owner_key;
  std::memcpy(owner_key.b, params.key.key, n);
  // The password is cut or padded to exactly 32 bytes: one of 8 bytes takes 24 bytes of padding,
  // one of 32 or more takes none.
  size_t ulen = std::min<size_t>(std::strlen(user), 32);
  std::memcpy(o, user, ulen);
  std::memcpy(o + ulen, kPasswordPadding, 32 - ulen);
  // Revision 2 encrypts once with the plain owner key, since XOR with 0 changes nothing. Later
  // revisions make 20 passes, each with every key byte XORed with the pass number: in pass 5 the
  // byte 0x41 becomes 0x44.
  int passes = params.R == 2 ? 1 : 20;
  for (int i = 0; i < passes; ++i) {
    Secret<16> k;
    for (size_t j = 0; j < n; ++j)
      k.b[j] = uint8_t(owner_key.b[j] ^ i);
    RC4STATE rc4;
    rc4_setup(rc4, k.b, int(n));
    rc4_crypt(rc4, o, 32);
  }
  // The file key and U.
  params.O = o;
  compute_file_key(params, reinterpret_cast<const uint8_t*>(user), std::strlen(user), kFileKeyMode);
  compute_user_value(params, u);
  // From revision 3 on, only the first 16 bytes of /U carry the check value; the rest is padding,
  // filled here from a digest so that it is the same for the same input.
  if (params.R >= 3) md5_digest(u, 16, u + 16);
  params.U = u;
}

void make_entries_r56(SECURITYPARAMS& params, const char* user_password, const char* owner_password,
                      int32_t p, uint8_t o48[48], uint8_t u48[48], uint8_t oe[32], uint8_t ue[32],
                      uint8_t perms[16]) {
  const char* user = user_password ? user_password : "";
  const char* owner = password_or(owner_password, user);
  const uint8_t* up = reinterpret_cast<const uint8_t*>(user);
  const uint8_t* op = reinterpret_cast<const uint8_t*>(owner);
  params.key_length = 32;
  params.key.length = 32;
  params.P = p;
  params.encrypt_metadata = 1;
  Secret<32> k;
  AESCBC cbc{};

  // The user entries come first because both owner hashes take the finished 48 bytes of u48 as
  // input. For each password, the validation salt at byte 32 gives the stored hash, and the key
  // salt at byte 40 gives the key that encrypts the file key.
  hash_password_r6(params, u48, up, r6_length(user), u48 + 32, nullptr);
  hash_password_r6(params, k.b, up, r6_length(user), u48 + 40, nullptr);
  std::memcpy(ue, params.key.key, 32);
  aes_set_encrypt_key(k.b, 32, cbc.key);
  cbc.iv_taken = 1; // zero IV
  aes_cbc_encrypt(cbc, ue, ue + 32);

  hash_password_r6(params, o48, op, r6_length(owner), o48 + 32, u48);
  hash_password_r6(params, k.b, op, r6_length(owner), o48 + 40, u48);
  std::memcpy(oe, params.key.key, 32);
  // A fresh state is needed: the first encryption has moved the chaining value on, and /OE too
  // must start from a zero IV.
  AESCBC cbc2{};
  aes_set_encrypt_key(k.b, 32, cbc2.key);
  cbc2.iv_taken = 1;
  aes_cbc_encrypt(cbc2, oe, oe + 32);

  // The block repeats /P in little-endian order, so a reader can detect a changed /P: -3904
  // (0xFFFFF0C0) gives C0 F0 FF FF. The 'T' must agree with encrypt_metadata being 1, and the
  // random last four bytes were placed by the caller.
  for (int i = 0; i < 4; ++i)
    perms[i] = uint8_t(uint32_t(p) >> (8 * i));
  std::memset(perms + 4, 0xFF, 4);
  perms[8] = 'T';
  perms[9] = 'a';
  perms[10] = 'd';
  perms[11] = 'b';
  AESKEY file_key;
  aes_set_encrypt_key(params.key.key, 32, file_key);
  aes_encrypt_block(perms, perms, file_key);
  params.O = o48;
  params.U = u48;
  params.OE = oe;
  params.UE = ue;
  params.Perms = perms;
}

void setup_output_security(PDFDOC& doc) {
  WRITERSTATE& w = doc.writer;
  VARNEL_OPTIONS& opt = doc.options;
  // Clamping comes before version_index is read below, and the /ID is settled before its first
  // string goes into the key derivation.
  clamp_output_version(doc);
  settle_output_id(doc);

  int32_t asked = opt.security;
  int32_t level = asked;
  int32_t v = doc.version_index;
  bool input_encrypted = doc.string_key.method != kCryptNone ||
                         doc.stream_key.method != kCryptNone || doc.file_key.method != kCryptNone;
  // Every PDF/A part forbids encryption, the PDF/A-4 family too although it is based on PDF 2.0:
  // an encrypted PDF/A-4 output would fail its own check.
  const bool unencrypted_target =
      opt.conformance != 0 &&
      (doc.targets.pdfa || (!doc.targets.pdfe1 && !doc.targets.pdf20 && !doc.targets.pdfua1));
  // Level -1 passes the version rules below untouched and ends in the branch that clears the keys
  // and removes /Encrypt.
  if (unencrypted_target) {
    level = -1;
    // Asked for encryption, or keeping an encrypted input's: the target drops it.
    if (asked >= 2 || (asked == 0 && input_encrypted))
      log_level_change(doc, asked, level, "conformance target");
  }
  if (v == kVersionPdf20 && !unencrypted_target &&
      (input_encrypted || (level >= 2 && level <= 6))) {
    // PDF 2.0 knows revision 6 only; an encrypted input stays encrypted.
    int32_t before = level;
    level = 6;
    // A level below 2 is raised without a log entry: an encrypted input with level 0 becomes 6
    // silently, while level 4 is logged as changed to 6.
    if (before >= 2) log_level_change(doc, before, level, "PDF 2.0 output");
  } else {
    // Older versions cap the level to what their readers know: level 6 becomes 2 at version index
    // 3, 3 at index 5 and 4 at index 6.
    if (level > 2) {
      int32_t before = level;
      if (v <= 3)
        level = 2;
      else if (v <= 5)
        level = std::min(level, 3);
      else if (v == 6)
        level = std::min(level, 4);
      log_level_change(doc, before, level, "output version");
    }
    opt.security = level;
    // Level 0 keeps the input's state: its keys are reused and the trailer's /Encrypt stays, so
    // the two still match. An unencrypted input has keys without a method. The generator is seeded
    // anew for the IVs of this write.
    if (level == 0) {
      clear_output_keys(w);
      w.out_string_key = doc.string_key;
      w.out_stream_key = doc.stream_key;
      seed_iv_generator(doc);
      return;
    }
    if (level < 2 || level > 6) {
      clear_output_keys(w);
      if (doc.xref) dict_remove(doc.xref->trailer, builtin_name(N_Encrypt));
      return;
    }
  }
  opt.security = level;
  LEVEL row = level_row(level);
  // Clears the two lowest bits and sets the reserved ones, leaving the enforced permissions to the
  // option: 4 (print alone) gives 0xFFFFF0C4, written as -3900.
  int32_t p = int32_t((uint32_t(opt.permissions) & ~3u) | 0xFFFFF0C0u);
  warn_if_permissions_liftable(doc, p);

  SECURITYPARAMS params{};
  SecurityParamsWipe wipe(params);
  params.R = row.r;
  params.V = row.v;
  params.key_length = row.key_length;
  params.key.length = row.key_length;
  params.encrypt_metadata = 1;
  // params borrows the identifier's bytes from doc.file_id; without a usable first string the
  // identifier counts as empty.
  const PDFVALUE& id = doc.file_id;
  if (id.type == PDF_ARRAY && id.u.array->length >= 1 && id.u.array->elems[0].type == PDF_STRING) {
    params.ID0 = id.u.array->elems[0].u.string->data;
    params.ID0_length = uint32_t(id.u.array->elems[0].u.string->length);
  }

  seed_iv_generator(doc);
  uint8_t o[48] = {}, u[48] = {}, oe[32] = {}, ue[32] = {}, perms[16] = {};
  int32_t ou_length = row.v >= 5 ? 48 : 32;
  if (row.v < 5) {
    make_owner_user_entries(params, doc.user_password, doc.owner_password, p, o, u);
  } else {
    // Salts go to bytes 32 to 47 of o and u, where make_entries_r56 expects them, and the 32-byte
    // file key is drawn as two blocks. It is random, not derived from a password.
    uint8_t block[16];
    draw_iv(doc, block);
    std::memcpy(o + 32, block, 16);
    draw_iv(doc, block);
    std::memcpy(u + 32, block, 16);
    draw_iv(doc, block);
    std::memcpy(perms + 12, block + 12, 4);
    draw_iv(doc, params.key.key);
    draw_iv(doc, params.key.key + 16);
    secure_wipe(block, sizeof block);
    make_entries_r56(params, doc.user_password, doc.owner_password, p, o, u, oe, ue, perms);
  }

  // The /Encrypt dictionary, keys in their written order.
  Value enc;
  new_dict_value(enc, 16);
  put_name(enc, N_Filter, N_Standard);
  dict_put(enc, builtin_name(N_V), int_value(row.v));
  dict_put(enc, builtin_name(N_R), int_value(row.r));
  dict_put(enc, builtin_name(N_Length), int_value(row.key_length * 8));
  // From /V 4 on, the cipher is named through a crypt filter, one for both strings and streams.
  // Its /Length is in bytes, unlike the outer one in bits: 16 here against 128 there.
  if (row.v >= 4) {
    Value cf, stdcf;
    new_dict_value(stdcf, 3);
    put_name(stdcf, N_AuthEvent, N_DocOpen);
    put_name(stdcf, N_CFM, row.key_length == 32 ? N_AESV3 : N_AESV2);
    dict_put(stdcf, builtin_name(N_Length), int_value(row.key_length));
    new_dict_value(cf, 1);
    dict_put(cf, builtin_name(N_StdCF), stdcf);
    dict_put(enc, builtin_name(N_CF), cf);
    put_name(enc, N_StmF, N_StdCF);
    put_name(enc, N_StrF, N_StdCF);
  }
  if (row.v >= 5) {
    put_string(enc, N_OE, oe, 32);
    put_string(enc, N_UE, ue, 32);
    put_string(enc, N_Perms, perms, 16);
  }
  put_string(enc, N_O, o, ou_length);
  put_string(enc, N_U, u, ou_length);
  dict_put(enc, builtin_name(N_P), int_value(p));

  int32_t number = 0;
  XREFENTRY& entry = allocate_object(doc, number);
  PDFVALUE& trailer = first_trailer(doc);
  assign_value(entry.value, enc);
  entry.kind = kKindEncrypt;
  dict_put(trailer, builtin_name(N_Encrypt), ref_value(number, 0, &doc));

  clear_output_keys(w);
  // The full 32-byte buffer is copied whatever the level; length tells how many bytes count.
  std::memcpy(w.out_string_key.key, params.key.key, 32);
  w.out_string_key.length = row.key_length;
  w.out_string_key.method = row.method;
  w.out_stream_key = w.out_string_key;
  assign_value(w.out_encrypt, enc);
  w.out_revision = row.r;
  secure_wipe(o, sizeof o);
  secure_wipe(u, sizeof u);
  secure_wipe(oe, sizeof oe);
  secure_wipe(ue, sizeof ue);
}

} // namespace varnel

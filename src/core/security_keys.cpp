/*
 * Derives and tests the keys of password-protected PDFs on a SECURITYPARAMS filled by the caller.
 * For revisions 2 to 4 a password is hashed into params.key, which is tried by rebuilding /U; an
 * owner password first decrypts /O to get the user password, then takes the same path. For
 * revisions 5 and 6 one salted hash tests the password and a second unwraps the file key, which
 * /Perms must confirm. A failing test may already have overwritten params.key, so use it only
 * after a return of 1.
 */
#include "core/security_keys.h"

#include <algorithm>
#include <cstring>

#include "core/aes.h"
#include "core/md5.h"
#include "core/rc4.h"
#include "core/secure_wipe.h"
#include "core/sha2.h"

namespace varnel {

const uint8_t kPasswordPadding[32] = {
    0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E, 0x56, 0xFF, 0xFA, 0x01, 0x08,
    0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68, 0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

namespace {

// Bytes of an R2-4 key, kept within the 16 bytes an MD5 digest supplies.
size_t md5_key_bytes(const SECURITYPARAMS& params) {
  // The lower bound keeps a negative length from turning into a huge size_t.
  return size_t(std::clamp(params.key_length, 0, 16));
}

// A wiped scratch buffer for key material.
template <size_t N> struct Secret {
  uint8_t b[N];
  ~Secret() { secure_wipe(b, N); }
};

void pad_password(const uint8_t* password, size_t length, uint8_t out[32]) {
  // "abc" gives its 3 bytes and the first 29 of the padding; an empty password gives the padding
  // alone, and bytes past 32 are ignored.
  size_t n = std::min<size_t>(length, 32);
  if (n) std::memcpy(out, password, n);
  std::memcpy(out + n, kPasswordPadding, 32 - n);
}

void put_le32(uint8_t* out, uint32_t x) {
  // Low byte first whatever the host's byte order: -4 becomes FC FF FF FF.
  for (int k = 0; k < 4; ++k)
    out[k] = uint8_t(x >> (8 * k));
}

// RC4 over data with the key's bytes XORed with x (the passes of revisions 3 and 4).
void rc4_pass(const uint8_t* key, size_t n, uint8_t x, uint8_t* data, size_t length) {
  // Holds 16 bytes, so n must not exceed 16; callers get n from md5_key_bytes.
  Secret<16> k;
  for (size_t i = 0; i < n; ++i)
    k.b[i] = key[i] ^ x;
  RC4STATE rc4;
  rc4_setup(rc4, k.b, int(n));
  rc4_crypt(rc4, data, length);
}

// Tests the file key now in params against /U.
int user_value_matches(SECURITYPARAMS& params) {
  uint8_t expected[32];
  compute_user_value(params, expected);
  // From revision 3 on only the first 16 bytes of /U are computed, so the file's other 16 must not
  // decide the match.
  size_t n = params.R == 2 ? 32 : 16;
  return std::memcmp(expected, params.U, n) == 0 ? 1 : 0;
}

} // namespace

void compute_file_key(SECURITYPARAMS& params, const uint8_t* password, size_t length, int mode) {
  Secret<32> padded;
  pad_password(password, length, padded.b);
  MD5CTX ctx;
  md5_init(ctx);
  md5_update(ctx, padded.b, 32);
  // The order of these updates is part of the key derivation: /O, /P, the ID, then the metadata
  // marker. Owner mode hashes the padded password alone.
  if (mode == kFileKeyMode) {
    md5_update(ctx, params.O, 32);
    uint8_t p[4];
    put_le32(p, uint32_t(params.P));
    md5_update(ctx, p, 4);
    if (params.ID0 && params.ID0_length) md5_update(ctx, params.ID0, params.ID0_length);
    if (params.R == 4 && !params.encrypt_metadata) {
      static const uint8_t kNoMetadata[4] = {0xFF, 0xFF, 0xFF, 0xFF};
      md5_update(ctx, kNoMetadata, 4);
    }
  }
  Secret<16> digest;
  md5_final(digest.b, ctx);
  size_t n = md5_key_bytes(params);
  if (params.R >= 3) {
    // The file key rehashes only its own n bytes, the owner key the whole digest: with a 5-byte
    // key, each of the 50 rounds reads 5 bytes in one mode and 16 in the other.
    uint32_t rehash = mode == kFileKeyMode ? uint32_t(n) : 16;
    for (int round = 0; round < 50; ++round)
      md5_digest(digest.b, rehash, digest.b);
  }
  // Clears the whole buffer first, so that a shorter key leaves no bytes of a longer one behind
  // it.
  secure_wipe(params.key.key, sizeof params.key.key);
  std::memcpy(params.key.key, digest.b, n);
  params.key.length = int32_t(n);
}

void compute_user_value(SECURITYPARAMS& params, uint8_t out[32]) {
  size_t n = md5_key_bytes(params);
  if (params.R == 2) {
    std::memcpy(out, kPasswordPadding, 32);
    RC4STATE rc4;
    rc4_setup(rc4, params.key.key, int(n));
    rc4_crypt(rc4, out, 32);
    return;
  }
  MD5CTX ctx;
  md5_init(ctx);
  md5_update(ctx, kPasswordPadding, 32);
  if (params.ID0 && params.ID0_length) md5_update(ctx, params.ID0, params.ID0_length);
  md5_final(out, ctx);
  // Pass 0 uses the key unchanged, as XOR with 0 does nothing; passes 1 to 19 each use a variant
  // of it.
  for (int pass = 0; pass < 20; ++pass)
    rc4_pass(params.key.key, n, uint8_t(pass), out, 16);
  std::memset(out + 16, 0, 16);
}

int check_user_password(SECURITYPARAMS& params, const uint8_t* password, size_t length) {
  compute_file_key(params, password, length, kFileKeyMode);
  return user_value_matches(params);
}

int check_owner_password(SECURITYPARAMS& params, const char* password) {
  compute_file_key(params, reinterpret_cast<const uint8_t*>(password), std::strlen(password),
                   kOwnerKeyMode);
  size_t n = md5_key_bytes(params);
  Secret<16> owner_key;
  // Copied out because check_user_password below overwrites params.key with the file key.
  std::memcpy(owner_key.b, params.key.key, 16);
  Secret<32> user_password;
  std::memcpy(user_password.b, params.O, 32);
  if (params.R == 2) {
    RC4STATE rc4;
    rc4_setup(rc4, owner_key.b, int(n));
    rc4_crypt(rc4, user_password.b, 32);
  } else {
    // RC4 with the same key undoes itself, so the passes made with XOR values 0 to 19 are taken
    // off here from 19 down to 0.
    for (int pass = 19; pass >= 0; --pass)
      rc4_pass(owner_key.b, n, uint8_t(pass), user_password.b, 32);
  }
  // The recovered password is already padded to 32 bytes, so pad_password takes it over unchanged.
  if (!check_user_password(params, user_password.b, 32)) return 0;
  params.owner_authenticated = 1;
  return 1;
}

void hash_password_r6(const SECURITYPARAMS& params, uint8_t out[32], const uint8_t* password,
                      size_t length, const uint8_t salt[8], const uint8_t* u48) {
  length = std::min(length, kMaxPasswordBytesR6);
  size_t ulen = u48 ? 48 : 0;
  // K, the running hash: 32, 48 or 64 bytes long depending on the digest that made it last.
  Secret<64> k;
  {
    SHA256CTX ctx;
    sha256_init(ctx);
    sha256_update(ctx, password, length);
    sha256_update(ctx, salt, 8);
    if (u48) sha256_update(ctx, u48, 48);
    sha256_final(k.b, ctx);
  }
  if (params.R == 5) {
    std::memcpy(out, k.b, 32);
    return;
  }
  // Each round hashes 64 copies of (password, K, U): at most 64 x (127 + 64 + 48) bytes.
  Secret<64 * (kMaxPasswordBytesR6 + 64 + 48)> k1;
  size_t klen = 32;
  for (int rounds = 0;;) {
    size_t seq = length + klen + ulen;
    uint8_t* p = k1.b;
    std::memcpy(p, password, length);
    std::memcpy(p + length, k.b, klen);
    if (u48) std::memcpy(p + length + klen, u48, ulen);
    // The first copy is the source for the other 63, each placed seq bytes after the one before.
    for (int copy = 1; copy < 64; ++copy)
      std::memcpy(p + copy * seq, p, seq);
    size_t total = 64 * seq; // a multiple of 16, as seq is at least 32
    {
      AESCBC cbc;
      // The first 16 bytes of K are the AES-128 key and the next 16 the IV; K never has fewer than
      // 32 bytes. The encryption overwrites k1 in place.
      aes_set_encrypt_key(k.b, 16, cbc.key);
      std::memcpy(cbc.chain, k.b + 16, 16);
      cbc.iv_taken = 1;
      aes_cbc_encrypt(cbc, p, p + total);
    }
    // Stands for the first 16 bytes read as one big-endian number modulo 3. As 256 leaves 1 when
    // divided by 3, the byte sum has the same remainder: 01 02 is 258, the sum is 3, and both give
    // 0.
    unsigned sum = 0;
    for (int i = 0; i < 16; ++i)
      sum += p[i];
    switch (sum % 3) {
    case 0:
      sha256_digest(p, total, k.b);
      klen = 32;
      break;
    case 1:
      sha384_digest(p, total, k.b);
      klen = 48;
      break;
    default:
      sha512_digest(p, total, k.b);
      klen = 64;
      break;
    }
    ++rounds;
    int last = p[total - 1];
    // Runs at least 64 rounds, then until the last encrypted byte is at most rounds - 32. After
    // round 64 a last byte of 32 stops the loop, while 33 asks for another round, which brings a
    // new last byte.
    if (!(rounds < 64 || rounds < last + 32)) break;
  }
  std::memcpy(out, k.b, 32);
}

int check_perms(SECURITYPARAMS& params) {
  AESKEY schedule;
  // Needs the unwrapped 32-byte file key in params.key.
  if (!aes_set_decrypt_key(params.key.key, 32, schedule)) return 0;
  Secret<16> block;
  aes_decrypt_block(params.Perms, block.b, schedule);
  if (block.b[9] != 'a' || block.b[10] != 'd' || block.b[11] != 'b') return 0;
  uint32_t p = uint32_t(block.b[0]) | uint32_t(block.b[1]) << 8 | uint32_t(block.b[2]) << 16 |
               uint32_t(block.b[3]) << 24;
  if (p != uint32_t(params.P)) return 0;
  // Reached only when the marker and /P agree, so a failed check leaves the flag alone. Any byte
  // other than 'T' counts as false.
  params.encrypt_metadata = block.b[8] == 'T' ? 1 : 0;
  return 1;
}

namespace {

// Tests one password against the hash in value (/U or /O) and on a match unwraps wrapped
// (/UE or /OE) into params.key with the intermediate key.
int check_password_r6(SECURITYPARAMS& params, const char* password, const uint8_t* value,
                      const uint8_t* wrapped, const uint8_t* u48) {
  const auto* pw = reinterpret_cast<const uint8_t*>(password);
  size_t length = std::min(std::strlen(password), kMaxPasswordBytesR6);
  Secret<32> hash;
  // value holds 48 bytes: the 32-byte hash, the salt for this test at 32 and the salt for the
  // unwrapping key at 40.
  hash_password_r6(params, hash.b, pw, length, value + 32, u48);
  if (std::memcmp(hash.b, value, 32) != 0) return 0;
  hash_password_r6(params, hash.b, pw, length, value + 40, u48);
  AESCBC cbc;
  aes_set_decrypt_key(hash.b, 32, cbc.key);
  // The wrapped key is exactly two AES blocks, decrypted in place with a zero IV and no padding.
  std::memset(cbc.chain, 0, 16);
  cbc.iv_taken = 1;
  secure_wipe(params.key.key, sizeof params.key.key);
  std::memcpy(params.key.key, wrapped, 32);
  aes_cbc_decrypt(cbc, params.key.key, params.key.key + 32);
  params.key.length = 32;
  return check_perms(params);
}

} // namespace

int check_user_password_r6(SECURITYPARAMS& params, const char* password) {
  return check_password_r6(params, password, params.U, params.UE, nullptr);
}

int check_owner_password_r6(SECURITYPARAMS& params, const char* password) {
  // The owner hash also covers the 48 bytes of /U, so params.U must be filled before this call.
  if (!check_password_r6(params, password, params.O, params.OE, params.U)) return 0;
  params.owner_authenticated = 1;
  return 1;
}

} // namespace varnel

/*
 * Derives an object's cipher key from the document's key record and decrypts bytes in place with
 * it. A string goes from decrypt_string_operand through decrypt_string to decrypt_bytes, which
 * chooses RC4 or AES by the record's method; both key paths meet in make_object_key unless the AES
 * key is longer than 16 bytes. Nothing is kept between calls, and a key that cannot be used throws
 * before the data is changed.
 */
#include "core/object_crypt.h"

#include <algorithm>
#include <cstring>

#include "core/aes.h"
#include "core/dict.h"
#include "core/errors.h"
#include "core/md5.h"
#include "core/opstack.h"
#include "core/resolve.h"
#include "core/secure_wipe.h"
#include "core/value_access.h"

namespace varnel {

const uint8_t kAesSalt[4] = {'s', 'A', 'l', 'T'};

namespace {

// The destructor wipes the key on every way out of the scope, also when throw_encrypted leaves it.
struct KeyBuffer {
  uint8_t b[32];
  ~KeyBuffer() { secure_wipe(b, sizeof b); }
};

int32_t record_key_bytes(const CRYPTKEY& key) { return std::clamp(key.length, 0, 32); }

} // namespace

int32_t make_object_key(uint8_t out[16], int32_t num, int32_t gen, const CRYPTKEY& key,
                        const uint8_t* salt) {
  int32_t n = record_key_bytes(key);
  uint8_t suffix[9] = {uint8_t(num), uint8_t(num >> 8), uint8_t(num >> 16), uint8_t(gen),
                       uint8_t(gen >> 8)};
  size_t suffix_length = 5;
  if (salt) {
    std::memcpy(suffix + 5, salt, 4);
    suffix_length = 9;
  }
  MD5CTX ctx;
  md5_init(ctx);
  md5_update(ctx, key.key, uint32_t(n));
  md5_update(ctx, suffix, uint32_t(suffix_length));
  md5_final(out, ctx);
  // MD5 fills all 16 bytes of out, but a 5-byte key makes only the first 10 count.
  return std::min(n + 5, 16);
}

void rc4_setup_object(RC4STATE& state, int32_t num, int32_t gen, const CRYPTKEY& key) {
  if (key.length <= 0) throw_encrypted();
  KeyBuffer k;
  int32_t n = make_object_key(k.b, num, gen, key, nullptr);
  rc4_setup(state, k.b, n);
}

int32_t make_aes_object_key(uint8_t out[32], int32_t num, int32_t gen, const CRYPTKEY& key) {
  if (key.length > 16) {
    int32_t n = record_key_bytes(key);
    std::memcpy(out, key.key, size_t(n));
    return n;
  }
  return make_object_key(out, num, gen, key, kAesSalt);
}

bool aes_key_usable(const CRYPTKEY& key) {
  if (key.length <= 0 || key.length > 32) return false;
  // An 11-byte key gives 16 and passes; a 5-byte key gives 10 and is refused.
  int32_t n = key.length > 16 ? key.length : std::min(key.length + 5, 16);
  return n == 16 || n == 24 || n == 32;
}

int32_t decrypt_bytes(uint8_t* data, int32_t length, int32_t num, int32_t gen,
                      const CRYPTKEY& key) {
  if (length <= 0) return length < 0 ? 0 : length;
  if (key.method == kCryptRC4) {
    RC4STATE rc4;
    rc4_setup_object(rc4, num, gen, key);
    rc4_crypt(rc4, data, size_t(length));
    return length;
  }
  if (key.method != kCryptAES) return length;
  if (!aes_key_usable(key)) throw_encrypted();
  int32_t whole = length & ~int32_t(15);
  if (whole <= 16) return 0;
  AESCBC cbc;
  {
    KeyBuffer k;
    int32_t n = make_aes_object_key(k.b, num, gen, key);
    if (!aes_set_decrypt_key(k.b, n, cbc.key)) throw_encrypted();
  }
  cbc.iv_taken = 0;
  aes_cbc_decrypt(cbc, data, data + whole);
  int32_t pad = data[whole - 1];
  // With length 50, whole is 48; a last byte of 5 leaves 48 - 16 - 5 = 27 bytes, moved down over
  // the initialisation vector.
  if (pad + 16 >= whole) return 0;
  int32_t result = whole - 16 - pad;
  std::memmove(data, data + 16, size_t(result));
  return result;
}

void decrypt_string(PDFSTRING& s, int32_t num, int32_t gen, const CRYPTKEY& key) {
  int32_t n = decrypt_bytes(s.data, s.length, num, gen, key);
  // Decryption never lengthens a string, so a changed n lies inside the old body and the
  // terminating zero fits there.
  if (n != s.length) {
    s.length = n;
    s.data[n] = 0;
  }
}

void decrypt_string_operand(int32_t num, int32_t gen, const CRYPTKEY& key) {
  if (resolve_operand(1) != PDF_STRING) throw_typecheck();
  PDFVALUE& top = opstack_operand(1);
  if (key.method == kCryptNone || !top.u.string) return;
  decrypt_string(*top.u.string, num, gen, key);
}

bool is_metadata_stream(const PDFVALUE& stream) {
  // The value of /Type may itself be a reference, so it is resolved before its type is tested.
  Value type = dict_get(stream, N_Type);
  resolve_ref(type);
  return type.type() == PDF_NAME && name_id(type) == N_Metadata;
}

} // namespace varnel

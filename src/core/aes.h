// AES block cipher (128-, 192- and 256-bit keys) with a cipher-block-chaining layer in which
// the initialisation vector travels as the first block of the data.
#pragma once

#include <cstdint>

namespace varnel {

inline constexpr uint32_t kAesEncryptSchedule = 0x11;
inline constexpr uint32_t kAesDecryptSchedule = 0x12;

// One expanded key, for one direction.
struct AESKEY {
  uint32_t round_keys[64]; // 4 * (rounds + 1) are used
  int32_t rounds;          // 10, 12 or 14; 0 when the key length was refused
  uint32_t flags;          // kAesEncryptSchedule, kAesDecryptSchedule, or 0 when unset
  ~AESKEY();               // wipes the schedule
};

// One CBC stream.
struct AESCBC {
  AESKEY key;
  uint8_t chain[16]; // the previous ciphertext block, or the initialisation vector
  int32_t iv_taken;  // 0 until the first block has been taken as the initialisation vector
  ~AESCBC();
};

// Key expansion for keys of 16, 24 or 32 bytes. Any other length leaves rounds 0, flags 0 and
// returns 0; success returns 1.
int aes_set_encrypt_key(const uint8_t* key, int length, AESKEY& schedule);
// The schedule of the equivalent inverse cipher.
int aes_set_decrypt_key(const uint8_t* key, int length, AESKEY& schedule);

// One block; out may equal in. A schedule of the other direction, or one whose key was
// refused, raises TYPECHECK.
void aes_encrypt_block(const uint8_t in[16], uint8_t out[16], const AESKEY& schedule);
void aes_decrypt_block(const uint8_t in[16], uint8_t out[16], const AESKEY& schedule);

// CBC over whole 16-byte blocks in place, from start while a whole block remains before end
// (a trailing partial block is left untouched). While iv_taken is 0 the first block is taken
// as the initialisation vector and left as it is.
void aes_cbc_encrypt(AESCBC& cbc, uint8_t* start, uint8_t* end);
void aes_cbc_decrypt(AESCBC& cbc, uint8_t* start, uint8_t* end);

// The processor's AES instructions are used where it has them. Test-only: false makes every
// call take the portable code, true restores the instructions; returns whether they are in use.
bool aes_hardware_for_test(bool on);

} // namespace varnel

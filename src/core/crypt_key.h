// Key records of the standard security handler and its working record, shared by decryption
// of the input and encryption of the output.
#pragma once

#include <cstdint>

namespace varnel {

inline constexpr int32_t kCryptNone = 0;
inline constexpr int32_t kCryptRC4 = 1;
inline constexpr int32_t kCryptAES = 2;

struct CRYPTKEY {
  uint8_t key[32];
  int32_t length; // key bytes in use
  int32_t method; // kCryptNone, kCryptRC4 or kCryptAES
};

// The working record of one authentication (input) or of the output encryption. The byte
// pointers are borrowed from the encryption dictionary's strings or the output's buffers.
struct SECURITYPARAMS {
  const uint8_t* O;   // /O: 32 bytes (revisions 2-4), at least 48 (5 and 6)
  const uint8_t* U;   // /U: same layout
  const uint8_t* ID0; // first element of /ID, or null
  const uint8_t* OE;  // 32 bytes (revisions 5 and 6), else null
  const uint8_t* UE;
  const uint8_t* Perms; // 16 bytes (revisions 5 and 6), else null
  int32_t P;            // permission flags
  int32_t key_length;   // bytes
  uint32_t ID0_length;  // 0 without ID0
  CRYPTKEY key;         // the file key being computed
  int32_t R;            // revision
  int32_t V;            // algorithm version
  int32_t encrypt_metadata;
  uint32_t owner_authenticated;
};

// Zero-fills the record through the secure wipe (key bytes included).
void wipe_crypt_key(CRYPTKEY& key);

} // namespace varnel

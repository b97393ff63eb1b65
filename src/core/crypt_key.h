// The key record through which strings and streams of a document are decrypted or encrypted.
#pragma once

#include <cstdint>

namespace varnel {

// Methods of a key record.
enum CRYPT_METHOD : int32_t {
  CRYPT_NONE = 0,
  CRYPT_RC4 = 1,
  CRYPT_AES = 2,
};

struct CRYPTKEY {
  uint8_t key[32];
  int32_t length; // key bytes in use
  int32_t method; // CRYPT_METHOD
};

} // namespace varnel

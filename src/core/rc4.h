// RC4 stream cipher of the older security handler revisions.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnel {

struct RC4STATE {
  uint32_t i, j;  // keystream indices, used modulo 256
  uint8_t s[256]; // the permutation
  ~RC4STATE();    // wipes the state
};

// Key schedule; a key of length 0 or less raises RANGECHECK.
void rc4_setup(RC4STATE& state, const uint8_t* key, int length);
// XORs the keystream into n bytes in place (encryption and decryption alike).
void rc4_crypt(RC4STATE& state, uint8_t* data, size_t n);

} // namespace varnel

// Decryption layers over encrypted stream data, and the counted window that stops stream data
// at its /Length (removing the AES padding when it follows an AES layer).
#pragma once

#include <cstdint>

#include "core/aes.h"
#include "core/codec_base.h"
#include "core/rc4.h"

namespace varnel {

// RC4 over the source. When the source gives nothing more the decoder closes itself.
struct ARC4Decode : DECODINGFILTER {
  // RANGECHECK for a key length of 0 or less (the source then stays the caller's).
  ARC4Decode(FILTER* source, const uint8_t* key, int key_length);
  void fill() override;

  RC4STATE rc4;
};

// AES in CBC mode with the IV as the first 16 bytes of the data (not delivered). Only whole
// blocks are decrypted: a trailing partial block cannot be and is dropped. Padding is left in
// place (CountedDecode removes it). When the source gives nothing more the decoder closes
// itself.
struct AESDecode : DECODINGFILTER {
  // RANGECHECK for a key that is not 16, 24 or 32 bytes long (the source then stays the
  // caller's).
  AESDecode(FILTER* source, const uint8_t* key, int key_length);
  void fill() override;

  AESCBC cbc;
};

// Delivers at most count bytes of the source (a negative count delivers nothing). In AES mode
// the last 16-byte block is delivered by one fill and its last byte, when it is at most 16,
// gives the number of padding bytes removed from the end.
struct CountedDecode : DECODINGFILTER {
  CountedDecode(FILTER* source, int64_t count, bool aes_mode);
  void fill() override;

  int64_t remaining;
  bool aes_mode;
};

} // namespace varnel

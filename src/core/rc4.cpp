/*
 * Builds a key-dependent permutation and steps through it to produce the keystream, so rc4_setup
 * must run before the first rc4_crypt.
 */
#include "core/rc4.h"

#include "core/errors.h"
#include "core/secure_wipe.h"

namespace varnel {

RC4STATE::~RC4STATE() { secure_wipe(this, sizeof *this); }

void rc4_setup(RC4STATE& state, const uint8_t* key, int length) {
  if (length <= 0 || key == nullptr) throw_rangecheck();
  for (int k = 0; k < 256; ++k)
    state.s[k] = uint8_t(k);
  uint32_t j = 0;
  for (int k = 0; k < 256; ++k) {
    // Short keys repeat: with 5 bytes, k = 7 uses key[2].
    j = (j + state.s[k] + key[k % length]) & 0xff;
    uint8_t t = state.s[k];
    state.s[k] = state.s[j];
    state.s[j] = t;
  }
  state.i = state.j = 0;
}

void rc4_crypt(RC4STATE& state, uint8_t* data, size_t n) {
  uint32_t i = state.i & 0xff, j = state.j & 0xff;
  uint8_t* s = state.s;
  for (size_t k = 0; k < n; ++k) {
    i = (i + 1) & 0xff;
    j = (j + s[i]) & 0xff;
    uint8_t t = s[i];
    s[i] = s[j];
    s[j] = t;
    data[k] ^= s[(s[i] + s[j]) & 0xff];
  }
  // Saved so the next call continues the keystream; restarting it needs rc4_setup again.
  state.i = i;
  state.j = j;
}

} // namespace varnel

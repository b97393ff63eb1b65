#include "core/crypt_filters.h"

#include "core/errors.h"

namespace varnel {

// ---- ARC4Decode ----------------------------------------------------------------------------

ARC4Decode::ARC4Decode(FILTER* src, const uint8_t* key, int key_length) : DECODINGFILTER(src) {
  try {
    rc4_setup(rc4, key, key_length);
  } catch (...) {
    disown_source();
    throw;
  }
}

void ARC4Decode::fill() {
  uint8_t* out = begin_fill();
  int n = source ? source->read(out, int(buf_end - buf_start)) : 0;
  if (n <= 0) {
    close(); // the source ended: release the chain below now
    return;
  }
  rc4_crypt(rc4, out, size_t(n));
  end_fill(out + n, false);
}

// ---- AESDecode -----------------------------------------------------------------------------

AESDecode::AESDecode(FILTER* src, const uint8_t* key, int key_length) : DECODINGFILTER(src) {
  if (!key || aes_set_decrypt_key(key, key_length, cbc.key) != 1) {
    disown_source();
    throw_rangecheck();
  }
  cbc.iv_taken = 0;
}

void AESDecode::fill() {
  uint8_t* out = begin_fill();
  int n = source ? source->read(out, int(buf_end - buf_start)) : 0;
  // The read is short only at the end of the source; a partial block there cannot be
  // decrypted and is dropped (CBC never runs over it).
  n &= ~15;
  if (n <= 0) {
    close();
    return;
  }
  bool iv_now = cbc.iv_taken == 0;
  aes_cbc_decrypt(cbc, out, out + n);
  if (iv_now) {
    // The IV is not data: deliver from the second block.
    end_fill(out + n - 16, false);
    rptr = out + 16;
    dend = out + n;
  } else {
    end_fill(out + n, false);
  }
}

// ---- CountedDecode -------------------------------------------------------------------------

CountedDecode::CountedDecode(FILTER* src, int64_t count, bool aes)
    : DECODINGFILTER(src), remaining(count < 0 ? 0 : count), aes_mode(aes) {}

void CountedDecode::fill() {
  uint8_t* out = begin_fill();
  if (!source || remaining <= 0) {
    end_fill(out, true);
    return;
  }
  int64_t room = buf_end - buf_start;
  int64_t want = remaining < room ? remaining : room;
  // In AES mode the last block must come in one fill, so that its padding can be removed.
  if (aes_mode && remaining > 16 && remaining - want > 0 && remaining - want < 16)
    want = remaining - 16;
  int got = source->read(out, int(want));
  remaining -= got;
  bool at_end = got < want || remaining == 0;
  int keep = got;
  if (aes_mode && remaining == 0 && got > 0) {
    int pad = out[got - 1];
    if (pad <= 16 && pad <= got) keep = got - pad;
  }
  end_fill(out + keep, at_end);
}

} // namespace varnel

#include "core/aes.h"

#include <array>
#include <cstring>

#include "core/errors.h"
#include "core/secure_wipe.h"

namespace varnel {

namespace {

// ---- Constant tables, computed at compile time from the field arithmetic ----

constexpr uint8_t gmul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  while (b) {
    if (b & 1) r ^= a;
    a = uint8_t((a << 1) ^ ((a & 0x80) ? 0x1b : 0));
    b >>= 1;
  }
  return r;
}

constexpr uint8_t ginv(uint8_t x) {
  if (x == 0) return 0;
  // x^254 = x^-1 in GF(2^8).
  uint8_t r = 1, base = x;
  for (int e = 254; e; e >>= 1) {
    if (e & 1) r = gmul(r, base);
    base = gmul(base, base);
  }
  return r;
}

constexpr uint8_t rotl8(uint8_t x, int s) { return uint8_t((x << s) | (x >> (8 - s))); }

struct Tables {
  uint8_t sbox[256];
  uint8_t inv_sbox[256];
  uint32_t te[4][256];  // SubBytes + MixColumns, one table per byte position
  uint32_t td[4][256];  // InvSubBytes + InvMixColumns
  uint32_t te4[4][256]; // last encryption round: SubBytes alone, in place
  uint32_t td4[4][256]; // last decryption round: InvSubBytes alone, in place
  uint32_t imc[4][256]; // InvMixColumns of one byte, for the decryption key schedule
};

constexpr uint32_t rotr32(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

constexpr Tables make_tables() {
  Tables t{};
  for (int x = 0; x < 256; ++x) {
    uint8_t b = ginv(uint8_t(x));
    uint8_t s = uint8_t(b ^ rotl8(b, 1) ^ rotl8(b, 2) ^ rotl8(b, 3) ^ rotl8(b, 4) ^ 0x63);
    t.sbox[x] = s;
    t.inv_sbox[s] = uint8_t(x);
  }
  for (int x = 0; x < 256; ++x) {
    uint8_t s = t.sbox[x], is = t.inv_sbox[x];
    uint32_t e = uint32_t(gmul(s, 2)) << 24 | uint32_t(s) << 16 | uint32_t(s) << 8 | gmul(s, 3);
    uint32_t d = uint32_t(gmul(is, 14)) << 24 | uint32_t(gmul(is, 9)) << 16 |
                 uint32_t(gmul(is, 13)) << 8 | gmul(is, 11);
    for (int k = 0; k < 4; ++k) {
      t.te[k][x] = k ? rotr32(e, 8 * k) : e;
      t.td[k][x] = k ? rotr32(d, 8 * k) : d;
      t.te4[k][x] = uint32_t(s) << (24 - 8 * k);
      t.td4[k][x] = uint32_t(is) << (24 - 8 * k);
    }
  }
  for (int x = 0; x < 256; ++x)
    for (int k = 0; k < 4; ++k)
      t.imc[k][x] = t.td[k][t.sbox[x]];
  return t;
}

constexpr Tables kT = make_tables();

inline uint32_t load_be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline void store_be32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

inline uint32_t sub_word(uint32_t w) {
  return kT.te4[0][w >> 24] ^ kT.te4[1][(w >> 16) & 0xff] ^ kT.te4[2][(w >> 8) & 0xff] ^
         kT.te4[3][w & 0xff];
}

int rounds_for(int length) {
  switch (length) {
  case 16:
    return 10;
  case 24:
    return 12;
  case 32:
    return 14;
  default:
    return 0;
  }
}

} // namespace

AESKEY::~AESKEY() { secure_wipe(this, sizeof *this); }
AESCBC::~AESCBC() { secure_wipe(this, sizeof *this); }

int aes_set_encrypt_key(const uint8_t* key, int length, AESKEY& schedule) {
  schedule.rounds = rounds_for(length);
  schedule.flags = 0;
  if (schedule.rounds == 0 || key == nullptr) {
    schedule.rounds = 0;
    return 0;
  }
  const int nk = length / 4;
  const int total = 4 * (schedule.rounds + 1);
  uint32_t* w = schedule.round_keys;
  for (int i = 0; i < nk; ++i)
    w[i] = load_be32(key + 4 * i);
  uint32_t rcon = 0x01;
  for (int i = nk; i < total; ++i) {
    uint32_t temp = w[i - 1];
    if (i % nk == 0) {
      temp = sub_word(rotr32(temp, 24)) ^ (rcon << 24);
      rcon = gmul(uint8_t(rcon), 2);
    } else if (nk > 6 && i % nk == 4) {
      temp = sub_word(temp);
    }
    w[i] = w[i - nk] ^ temp;
  }
  for (int i = total; i < 64; ++i)
    w[i] = 0;
  schedule.flags = kAesEncryptSchedule;
  return 1;
}

int aes_set_decrypt_key(const uint8_t* key, int length, AESKEY& schedule) {
  if (!aes_set_encrypt_key(key, length, schedule)) return 0;
  uint32_t* w = schedule.round_keys;
  for (int i = 4; i < 4 * schedule.rounds; ++i) {
    uint32_t x = w[i];
    w[i] = kT.imc[0][x >> 24] ^ kT.imc[1][(x >> 16) & 0xff] ^ kT.imc[2][(x >> 8) & 0xff] ^
           kT.imc[3][x & 0xff];
  }
  schedule.flags = kAesDecryptSchedule;
  return 1;
}

void aes_encrypt_block(const uint8_t in[16], uint8_t out[16], const AESKEY& schedule) {
  if (schedule.flags != kAesEncryptSchedule || schedule.rounds == 0) throw_typecheck();
  const uint32_t* rk = schedule.round_keys;
  uint32_t s0 = load_be32(in) ^ rk[0], s1 = load_be32(in + 4) ^ rk[1];
  uint32_t s2 = load_be32(in + 8) ^ rk[2], s3 = load_be32(in + 12) ^ rk[3];
  const auto& te = kT.te;
  for (int r = 1; r < schedule.rounds; ++r) {
    rk += 4;
    uint32_t t0 = te[0][s0 >> 24] ^ te[1][(s1 >> 16) & 0xff] ^ te[2][(s2 >> 8) & 0xff] ^
                  te[3][s3 & 0xff] ^ rk[0];
    uint32_t t1 = te[0][s1 >> 24] ^ te[1][(s2 >> 16) & 0xff] ^ te[2][(s3 >> 8) & 0xff] ^
                  te[3][s0 & 0xff] ^ rk[1];
    uint32_t t2 = te[0][s2 >> 24] ^ te[1][(s3 >> 16) & 0xff] ^ te[2][(s0 >> 8) & 0xff] ^
                  te[3][s1 & 0xff] ^ rk[2];
    uint32_t t3 = te[0][s3 >> 24] ^ te[1][(s0 >> 16) & 0xff] ^ te[2][(s1 >> 8) & 0xff] ^
                  te[3][s2 & 0xff] ^ rk[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk += 4;
  const auto& f = kT.te4;
  uint32_t o0 =
      f[0][s0 >> 24] ^ f[1][(s1 >> 16) & 0xff] ^ f[2][(s2 >> 8) & 0xff] ^ f[3][s3 & 0xff] ^ rk[0];
  uint32_t o1 =
      f[0][s1 >> 24] ^ f[1][(s2 >> 16) & 0xff] ^ f[2][(s3 >> 8) & 0xff] ^ f[3][s0 & 0xff] ^ rk[1];
  uint32_t o2 =
      f[0][s2 >> 24] ^ f[1][(s3 >> 16) & 0xff] ^ f[2][(s0 >> 8) & 0xff] ^ f[3][s1 & 0xff] ^ rk[2];
  uint32_t o3 =
      f[0][s3 >> 24] ^ f[1][(s0 >> 16) & 0xff] ^ f[2][(s1 >> 8) & 0xff] ^ f[3][s2 & 0xff] ^ rk[3];
  store_be32(out, o0);
  store_be32(out + 4, o1);
  store_be32(out + 8, o2);
  store_be32(out + 12, o3);
}

void aes_decrypt_block(const uint8_t in[16], uint8_t out[16], const AESKEY& schedule) {
  if (schedule.flags != kAesDecryptSchedule || schedule.rounds == 0) throw_typecheck();
  // Round keys are consumed from the last one backwards.
  const uint32_t* rk = schedule.round_keys + 4 * schedule.rounds;
  uint32_t s0 = load_be32(in) ^ rk[0], s1 = load_be32(in + 4) ^ rk[1];
  uint32_t s2 = load_be32(in + 8) ^ rk[2], s3 = load_be32(in + 12) ^ rk[3];
  const auto& td = kT.td;
  for (int r = 1; r < schedule.rounds; ++r) {
    rk -= 4;
    uint32_t t0 = td[0][s0 >> 24] ^ td[1][(s3 >> 16) & 0xff] ^ td[2][(s2 >> 8) & 0xff] ^
                  td[3][s1 & 0xff] ^ rk[0];
    uint32_t t1 = td[0][s1 >> 24] ^ td[1][(s0 >> 16) & 0xff] ^ td[2][(s3 >> 8) & 0xff] ^
                  td[3][s2 & 0xff] ^ rk[1];
    uint32_t t2 = td[0][s2 >> 24] ^ td[1][(s1 >> 16) & 0xff] ^ td[2][(s0 >> 8) & 0xff] ^
                  td[3][s3 & 0xff] ^ rk[2];
    uint32_t t3 = td[0][s3 >> 24] ^ td[1][(s2 >> 16) & 0xff] ^ td[2][(s1 >> 8) & 0xff] ^
                  td[3][s0 & 0xff] ^ rk[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk -= 4;
  const auto& f = kT.td4;
  uint32_t o0 =
      f[0][s0 >> 24] ^ f[1][(s3 >> 16) & 0xff] ^ f[2][(s2 >> 8) & 0xff] ^ f[3][s1 & 0xff] ^ rk[0];
  uint32_t o1 =
      f[0][s1 >> 24] ^ f[1][(s0 >> 16) & 0xff] ^ f[2][(s3 >> 8) & 0xff] ^ f[3][s2 & 0xff] ^ rk[1];
  uint32_t o2 =
      f[0][s2 >> 24] ^ f[1][(s1 >> 16) & 0xff] ^ f[2][(s0 >> 8) & 0xff] ^ f[3][s3 & 0xff] ^ rk[2];
  uint32_t o3 =
      f[0][s3 >> 24] ^ f[1][(s2 >> 16) & 0xff] ^ f[2][(s1 >> 8) & 0xff] ^ f[3][s0 & 0xff] ^ rk[3];
  store_be32(out, o0);
  store_be32(out + 4, o1);
  store_be32(out + 8, o2);
  store_be32(out + 12, o3);
}

void aes_cbc_encrypt(AESCBC& cbc, uint8_t* start, uint8_t* end) {
  for (uint8_t* p = start; end - p >= 16; p += 16) {
    if (!cbc.iv_taken) {
      std::memcpy(cbc.chain, p, 16);
      cbc.iv_taken = 1;
      continue;
    }
    for (int i = 0; i < 16; ++i)
      p[i] ^= cbc.chain[i];
    aes_encrypt_block(p, p, cbc.key);
    std::memcpy(cbc.chain, p, 16);
  }
}

void aes_cbc_decrypt(AESCBC& cbc, uint8_t* start, uint8_t* end) {
  for (uint8_t* p = start; end - p >= 16; p += 16) {
    if (!cbc.iv_taken) {
      std::memcpy(cbc.chain, p, 16);
      cbc.iv_taken = 1;
      continue;
    }
    uint8_t cipher[16];
    std::memcpy(cipher, p, 16);
    aes_decrypt_block(p, p, cbc.key);
    for (int i = 0; i < 16; ++i)
      p[i] ^= cbc.chain[i];
    std::memcpy(cbc.chain, cipher, 16);
  }
}

} // namespace varnel

/*
 * Encrypts and decrypts with AES, one block at a time or in CBC mode over a buffer in place. A
 * schedule must first be built for one direction; its flags record which, and the block functions
 * refuse the other. Work goes to the processor's AES instructions where they exist, otherwise to
 * lookup tables computed at compile time, and both ways read the same schedule. AESCBC carries the
 * chain block and the iv_taken mark between calls, so a long stream can be handled in several
 * pieces of whole blocks.
 */
#include "core/aes.h"

#include <array>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
// Set by platform and compiler alone. Whether the processor really has the instructions is asked
// at run time.
#define VARNEL_AES_HARDWARE 1
#endif

#include "core/errors.h"
#include "core/secure_wipe.h"

namespace varnel {

namespace {

// ---- Constant tables, computed at compile time from the field arithmetic ----

constexpr uint8_t gmul(uint8_t a, uint8_t b) {
  // Multiplies by shifting and adding, where adding is XOR.
  uint8_t r = 0;
  while (b) {
    if (b & 1) r ^= a;
    // A bit pushed out at the top is folded back with 0x1b. For example gmul(0x80, 2) shifts to
    // 0x00, folds to 0x1b and returns 0x1b.
    a = uint8_t((a << 1) ^ ((a & 0x80) ? 0x1b : 0));
    b >>= 1;
  }
  return r;
}

constexpr uint8_t ginv(uint8_t x) {
  // Zero has no inverse; AES maps it to itself.
  if (x == 0) return 0;
  // x^254 = x^-1 in GF(2^8).
  uint8_t r = 1, base = x;
  // Square and multiply: 254 has every bit but the lowest set, so r collects x^2, x^4 up to x^128,
  // and 2 + 4 + ... + 128 = 254.
  for (int e = 254; e; e >>= 1) {
    if (e & 1) r = gmul(r, base);
    base = gmul(base, base);
  }
  return r;
}

constexpr uint8_t rotl8(uint8_t x, int s) { return uint8_t((x << s) | (x >> (8 - s))); }

// Every word holds one state column with its first byte at the top, so index k of a table belongs
// to the byte k places below the top.
struct Tables {
  uint8_t sbox[256];
  uint8_t inv_sbox[256];
  uint32_t te[4][256];  // SubBytes + MixColumns, one table per byte position
  uint32_t td[4][256];  // InvSubBytes + InvMixColumns
  uint32_t te4[4][256]; // last encryption round: SubBytes alone, in place
  uint32_t td4[4][256]; // last decryption round: InvSubBytes alone, in place
  uint32_t imc[4][256]; // InvMixColumns of one byte, for the decryption key schedule
};

// n must lie between 1 and 31: with 0 the left shift would be by 32, which is undefined. The table
// builder tests k for that reason.
constexpr uint32_t rotr32(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

constexpr Tables make_tables() {
  Tables t{};
  for (int x = 0; x < 256; ++x) {
    uint8_t b = ginv(uint8_t(x));
    // The S-box is the inverse followed by a fixed bit mix. For x = 1 the rotations give 0x1f, and
    // 0x1f ^ 0x63 = 0x7c.
    uint8_t s = uint8_t(b ^ rotl8(b, 1) ^ rotl8(b, 2) ^ rotl8(b, 3) ^ rotl8(b, 4) ^ 0x63);
    t.sbox[x] = s;
    t.inv_sbox[s] = uint8_t(x);
  }
  // Needs a loop of its own: inv_sbox is filled in the order of s, so it is complete only after
  // all 256 values.
  for (int x = 0; x < 256; ++x) {
    uint8_t s = t.sbox[x], is = t.inv_sbox[x];
    // One byte's share of a mixed column, with factors 2, 1, 1, 3 from the top. For x = 0, s is
    // 0x63 and the word is 0xc66363a5.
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
  // td undoes the S-box before it mixes. Feeding it sbox[x] cancels that step and leaves the
  // inverse mixing of x alone.
  for (int x = 0; x < 256; ++x)
    for (int k = 0; k < 4; ++k)
      t.imc[k][x] = t.td[k][t.sbox[x]];
  return t;
}

constexpr Tables kT = make_tables();

// Built byte by byte, so the result depends neither on the byte order of the host nor on the
// alignment of p.
inline uint32_t load_be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline void store_be32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// The four shares do not overlap, so XOR simply joins the substituted bytes into one word.
inline uint32_t sub_word(uint32_t w) {
  return kT.te4[0][w >> 24] ^ kT.te4[1][(w >> 16) & 0xff] ^ kT.te4[2][(w >> 8) & 0xff] ^
         kT.te4[3][w & 0xff];
}

// The length is in bytes; 0 marks a length that AES does not have.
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

// ---- The processor's AES instructions, where it has them ----------------------------------
//
// The schedules stay in the portable layout (big-endian words); the round keys are byte-swapped
// into registers once per call. The decryption schedule already holds the equivalent inverse
// cipher's keys, which is what the decryption instructions take.

#ifdef VARNEL_AES_HARDWARE

bool hardware_present() {
  // A static local is initialised once, even with several threads, so the processor is asked a
  // single time.
  static const bool present = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("aes") && __builtin_cpu_supports("ssse3");
  }();
  return present;
}

bool hardware_off = false; // test-only

struct HardwareKeys {
  // Enough for the longest key: 14 rounds take 15 round keys.
  __m128i k[15] = {};
  // These are copies of key material, so they are cleared on leaving the calling function.
  ~HardwareKeys() { secure_wipe(k, sizeof k); }
};

__attribute__((target("aes,ssse3"))) void load_keys(const AESKEY& schedule, HardwareKeys& out) {
  // Reverses the bytes within each word. The word 0x01020304 lies in memory as 04 03 02 01 on this
  // platform and comes out as 01 02 03 04, the order the instructions expect.
  const __m128i swap = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
  for (int r = 0; r <= schedule.rounds; ++r)
    out.k[r] = _mm_shuffle_epi8(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(schedule.round_keys + 4 * r)), swap);
}

__attribute__((target("aes,ssse3"))) inline __m128i encrypt_hw(__m128i x, const __m128i* k,
                                                               int rounds) {
  x = _mm_xor_si128(x, k[0]);
  // The first key is only XORed in and the last round has its own instruction, so 10 rounds mean
  // nine passes here.
  for (int r = 1; r < rounds; ++r)
    x = _mm_aesenc_si128(x, k[r]);
  return _mm_aesenclast_si128(x, k[rounds]);
}

__attribute__((target("aes,ssse3"))) inline __m128i decrypt_hw(__m128i x, const __m128i* k,
                                                               int rounds) {
  x = _mm_xor_si128(x, k[rounds]);
  for (int r = rounds - 1; r > 0; --r)
    x = _mm_aesdec_si128(x, k[r]);
  return _mm_aesdeclast_si128(x, k[0]);
}

__attribute__((target("aes,ssse3"))) void block_hw(const uint8_t in[16], uint8_t out[16],
                                                   const AESKEY& schedule, bool decrypt) {
  HardwareKeys k;
  load_keys(schedule, k);
  // The block is read completely before anything is written, so in and out may be the same buffer.
  __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  x = decrypt ? decrypt_hw(x, k.k, schedule.rounds) : encrypt_hw(x, k.k, schedule.rounds);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), x);
}

__attribute__((target("aes,ssse3"))) void cbc_encrypt_hw(AESCBC& cbc, uint8_t* p, uint8_t* end) {
  HardwareKeys k;
  load_keys(cbc.key, k);
  const int rounds = cbc.key.rounds;
  __m128i chain = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cbc.chain));
  // Only whole blocks are handled; up to 15 bytes at the end stay untouched.
  for (; end - p >= 16; p += 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // The first block of a stream is the initialisation vector: it starts the chain and stays in
    // the buffer unencrypted.
    if (!cbc.iv_taken) {
      chain = x;
      cbc.iv_taken = 1;
      continue;
    }
    chain = encrypt_hw(_mm_xor_si128(x, chain), k.k, rounds);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), chain);
  }
  // Saved so that the next call continues the chain where this one stopped.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(cbc.chain), chain);
}

// Decryption does not chain through the cipher: four blocks go through it side by side.
__attribute__((target("aes,ssse3"))) void cbc_decrypt_hw(AESCBC& cbc, uint8_t* p, uint8_t* end) {
  HardwareKeys k;
  load_keys(cbc.key, k);
  const int rounds = cbc.key.rounds;
  auto load = [](const uint8_t* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); };
  auto store = [](uint8_t* q, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(q), v); };
  __m128i chain = load(cbc.chain);
  // The initialisation vector is taken before the loops, so they need no test for it. With less
  // than one block it stays pending for the next call.
  if (!cbc.iv_taken && end - p >= 16) {
    chain = load(p);
    cbc.iv_taken = 1;
    p += 16;
  }
  for (; end - p >= 64; p += 64) {
    // All four cipher blocks are loaded before the first store, because the output overwrites them
    // and each is still needed to unchain the block after it.
    __m128i c0 = load(p), c1 = load(p + 16), c2 = load(p + 32), c3 = load(p + 48);
    __m128i x0 = _mm_xor_si128(c0, k.k[rounds]), x1 = _mm_xor_si128(c1, k.k[rounds]);
    __m128i x2 = _mm_xor_si128(c2, k.k[rounds]), x3 = _mm_xor_si128(c3, k.k[rounds]);
    for (int r = rounds - 1; r > 0; --r) {
      x0 = _mm_aesdec_si128(x0, k.k[r]);
      x1 = _mm_aesdec_si128(x1, k.k[r]);
      x2 = _mm_aesdec_si128(x2, k.k[r]);
      x3 = _mm_aesdec_si128(x3, k.k[r]);
    }
    store(p, _mm_xor_si128(_mm_aesdeclast_si128(x0, k.k[0]), chain));
    store(p + 16, _mm_xor_si128(_mm_aesdeclast_si128(x1, k.k[0]), c0));
    store(p + 32, _mm_xor_si128(_mm_aesdeclast_si128(x2, k.k[0]), c1));
    store(p + 48, _mm_xor_si128(_mm_aesdeclast_si128(x3, k.k[0]), c2));
    chain = c3;
  }
  // Takes the zero to three blocks left over. Of 100 bytes after the vector, 64 go above, 32 here,
  // and 4 stay as they are.
  for (; end - p >= 16; p += 16) {
    __m128i c = load(p);
    store(p, _mm_xor_si128(decrypt_hw(c, k.k, rounds), chain));
    chain = c;
  }
  store(cbc.chain, chain);
}

// The instructions serve a schedule that the portable code would accept; anything else goes
// the portable way, which raises its errors.
bool hardware_for(const AESKEY& schedule, uint32_t direction) {
  return !hardware_off && schedule.flags == direction && schedule.rounds != 0 && hardware_present();
}

#endif

} // namespace

bool aes_hardware_for_test(bool on) {
#ifdef VARNEL_AES_HARDWARE
  // The result tells whether the instructions will be used from now on: switching them on has no
  // effect on a processor without them.
  hardware_off = !on;
  return on && hardware_present();
#else
  (void)on;
  return false;
#endif
}

AESKEY::~AESKEY() { secure_wipe(this, sizeof *this); }
// Clears the chain block together with the key; the key member's own destructor runs afterwards.
AESCBC::~AESCBC() { secure_wipe(this, sizeof *this); }

int aes_set_encrypt_key(const uint8_t* key, int length, AESKEY& schedule) {
  schedule.rounds = rounds_for(length);
  // Cleared first, so a schedule whose setup fails is refused by the block functions even if it
  // held a good key before.
  schedule.flags = 0;
  if (schedule.rounds == 0 || key == nullptr) {
    schedule.rounds = 0;
    return 0;
  }
  // The key has 4, 6 or 8 words, and the schedule 44, 52 or 60.
  const int nk = length / 4;
  const int total = 4 * (schedule.rounds + 1);
  uint32_t* w = schedule.round_keys;
  for (int i = 0; i < nk; ++i)
    w[i] = load_be32(key + 4 * i);
  uint32_t rcon = 0x01;
  for (int i = nk; i < total; ++i) {
    uint32_t temp = w[i - 1];
    if (i % nk == 0) {
      // Rotating right by 24 is rotating left by one byte: 0x01020304 becomes 0x02030401. The
      // round constant then goes into the top byte.
      temp = sub_word(rotr32(temp, 24)) ^ (rcon << 24);
      // Doubled in the field, not as an integer, so 0x80 is followed by 0x1b and not by an
      // overflow.
      rcon = gmul(uint8_t(rcon), 2);
    } else if (nk > 6 && i % nk == 4) {
      // Only 32-byte keys come here: they substitute once more in the middle of each group of
      // eight words.
      temp = sub_word(temp);
    }
    w[i] = w[i - nk] ^ temp;
  }
  // Clears the words a shorter key does not use, so that nothing of an earlier, longer key
  // remains.
  for (int i = total; i < 64; ++i)
    w[i] = 0;
  schedule.flags = kAesEncryptSchedule;
  return 1;
}

int aes_set_decrypt_key(const uint8_t* key, int length, AESKEY& schedule) {
  if (!aes_set_encrypt_key(key, length, schedule)) return 0;
  uint32_t* w = schedule.round_keys;
  // Inverse mixing is applied to the inner round keys only, words 4 to 39 for 10 rounds. The first
  // and last keys belong to steps without column mixing and stay as they are.
  for (int i = 4; i < 4 * schedule.rounds; ++i) {
    uint32_t x = w[i];
    w[i] = kT.imc[0][x >> 24] ^ kT.imc[1][(x >> 16) & 0xff] ^ kT.imc[2][(x >> 8) & 0xff] ^
           kT.imc[3][x & 0xff];
  }
  // From here on the schedule serves decryption only; aes_encrypt_block would throw on it.
  schedule.flags = kAesDecryptSchedule;
  return 1;
}

void aes_encrypt_block(const uint8_t in[16], uint8_t out[16], const AESKEY& schedule) {
#ifdef VARNEL_AES_HARDWARE
  if (hardware_for(schedule, kAesEncryptSchedule)) return block_hw(in, out, schedule, false);
#endif
  if (schedule.flags != kAesEncryptSchedule || schedule.rounds == 0) throw_typecheck();
  const uint32_t* rk = schedule.round_keys;
  uint32_t s0 = load_be32(in) ^ rk[0], s1 = load_be32(in + 4) ^ rk[1];
  uint32_t s2 = load_be32(in + 8) ^ rk[2], s3 = load_be32(in + 12) ^ rk[3];
  const auto& te = kT.te;
  for (int r = 1; r < schedule.rounds; ++r) {
    rk += 4;
    // Taking each lower byte from the next column is the row shift, so one line does substitution,
    // shift, mixing and key for a whole column.
    uint32_t t0 = te[0][s0 >> 24] ^ te[1][(s1 >> 16) & 0xff] ^ te[2][(s2 >> 8) & 0xff] ^
                  te[3][s3 & 0xff] ^ rk[0];
    uint32_t t1 = te[0][s1 >> 24] ^ te[1][(s2 >> 16) & 0xff] ^ te[2][(s3 >> 8) & 0xff] ^
                  te[3][s0 & 0xff] ^ rk[1];
    uint32_t t2 = te[0][s2 >> 24] ^ te[1][(s3 >> 16) & 0xff] ^ te[2][(s0 >> 8) & 0xff] ^
                  te[3][s1 & 0xff] ^ rk[2];
    uint32_t t3 = te[0][s3 >> 24] ^ te[1][(s0 >> 16) & 0xff] ^ te[2][(s1 >> 8) & 0xff] ^
                  te[3][s2 & 0xff] ^ rk[3];
    // Copied only now, because each new column needs bytes from all four old ones.
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk += 4;
  // The last round has no column mixing, hence the tables that substitute only.
  const auto& f = kT.te4;
  uint32_t o0 =
      f[0][s0 >> 24] ^ f[1][(s1 >> 16) & 0xff] ^ f[2][(s2 >> 8) & 0xff] ^ f[3][s3 & 0xff] ^ rk[0];
  uint32_t o1 =
      f[0][s1 >> 24] ^ f[1][(s2 >> 16) & 0xff] ^ f[2][(s3 >> 8) & 0xff] ^ f[3][s0 & 0xff] ^ rk[1];
  uint32_t o2 =
      f[0][s2 >> 24] ^ f[1][(s3 >> 16) & 0xff] ^ f[2][(s0 >> 8) & 0xff] ^ f[3][s1 & 0xff] ^ rk[2];
  uint32_t o3 =
      f[0][s3 >> 24] ^ f[1][(s0 >> 16) & 0xff] ^ f[2][(s1 >> 8) & 0xff] ^ f[3][s2 & 0xff] ^ rk[3];
  // Written after all input has been read, which lets the CBC code pass the same block as in and
  // out.
  store_be32(out, o0);
  store_be32(out + 4, o1);
  store_be32(out + 8, o2);
  store_be32(out + 12, o3);
}

void aes_decrypt_block(const uint8_t in[16], uint8_t out[16], const AESKEY& schedule) {
#ifdef VARNEL_AES_HARDWARE
  if (hardware_for(schedule, kAesDecryptSchedule)) return block_hw(in, out, schedule, true);
#endif
  if (schedule.flags != kAesDecryptSchedule || schedule.rounds == 0) throw_typecheck();
  // Round keys are consumed from the last one backwards.
  const uint32_t* rk = schedule.round_keys + 4 * schedule.rounds;
  uint32_t s0 = load_be32(in) ^ rk[0], s1 = load_be32(in + 4) ^ rk[1];
  uint32_t s2 = load_be32(in + 8) ^ rk[2], s3 = load_be32(in + 12) ^ rk[3];
  const auto& td = kT.td;
  for (int r = 1; r < schedule.rounds; ++r) {
    rk -= 4;
    // The rows shift the other way here: the lower bytes come from the previous columns, s3, s2
    // and s1 for the first.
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
#ifdef VARNEL_AES_HARDWARE
  if (hardware_for(cbc.key, kAesEncryptSchedule)) return cbc_encrypt_hw(cbc, start, end);
#endif
  for (uint8_t* p = start; end - p >= 16; p += 16) {
    if (!cbc.iv_taken) {
      std::memcpy(cbc.chain, p, 16);
      cbc.iv_taken = 1;
      continue;
    }
    // Plaintext is mixed with the previous cipher block first, and the result of the encryption
    // becomes the next chain value.
    for (int i = 0; i < 16; ++i)
      p[i] ^= cbc.chain[i];
    aes_encrypt_block(p, p, cbc.key);
    std::memcpy(cbc.chain, p, 16);
  }
}

void aes_cbc_decrypt(AESCBC& cbc, uint8_t* start, uint8_t* end) {
#ifdef VARNEL_AES_HARDWARE
  if (hardware_for(cbc.key, kAesDecryptSchedule)) return cbc_decrypt_hw(cbc, start, end);
#endif
  for (uint8_t* p = start; end - p >= 16; p += 16) {
    if (!cbc.iv_taken) {
      std::memcpy(cbc.chain, p, 16);
      cbc.iv_taken = 1;
      continue;
    }
    uint8_t cipher[16];
    // Decryption overwrites the block, but its cipher text is needed to unchain the next one, so
    // it is kept aside.
    std::memcpy(cipher, p, 16);
    aes_decrypt_block(p, p, cbc.key);
    for (int i = 0; i < 16; ++i)
      p[i] ^= cbc.chain[i];
    std::memcpy(cbc.chain, cipher, 16);
  }
}

} // namespace varnel

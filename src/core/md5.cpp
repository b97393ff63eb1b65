/*
 * Computes MD5 digests, either piecewise or in one call. md5_init must come first, then md5_update
 * any number of times, then md5_final, which pads through md5_update itself and leaves the context
 * wiped, so it needs md5_init before it is used again. The bit count in the context also tells how
 * many bytes of the block buffer are filled, so no separate fill level is kept. md5_digest runs
 * the whole sequence for one buffer.
 */
#include "core/md5.h"

#include <cstring>

#include "core/secure_wipe.h"

namespace varnel {

namespace {

// s must be 1 to 31, because a shift by 32 is undefined; the amounts in kShift run from 4 to 23.
inline uint32_t rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

// Built from single bytes, so it works at any alignment and on any byte order: 01 02 03 04 gives
// 0x04030201.
inline uint32_t load_le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void store_le32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// Additive constants: floor(abs(sin(i + 1)) * 2^32).
constexpr uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// One row per round; the four amounts repeat through the 16 steps of that round.
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

} // namespace

MD5CTX::~MD5CTX() { secure_wipe(this, sizeof *this); }

// The block buffer stays unset, since a count of zero marks it as empty.
void md5_init(MD5CTX& ctx) {
  ctx.state[0] = 0x67452301;
  ctx.state[1] = 0xefcdab89;
  ctx.state[2] = 0x98badcfe;
  ctx.state[3] = 0x10325476;
  ctx.count[0] = ctx.count[1] = 0;
}

// One step: a = b + rotl(a + f(b, c, d) + x[g] + t, s), unrolled by the round macros below.
// The message words are read from the block as they are needed (no copy to wipe), and each
// f is written so that as much of it as possible is ready before b, the previous step's
// result: the steps form one chain, and its length is what the transform costs.
#define VARNEL_MD5_STEP(f, a, b, c, d, g, i, s)                                                    \
  a += load_le32(block + 4 * (g)) + kT[i];                                                         \
  f(a, b, c, d);                                                                                   \
  a = b + rotl(a, s)
// F = (b & c) | (~b & d)
#define VARNEL_MD5_F(a, b, c, d) a += (d) ^ ((b) & ((c) ^ (d)))
// G = (b & d) | (c & ~d), the two parts disjoint: added one after the other, c & ~d first.
#define VARNEL_MD5_G(a, b, c, d)                                                                   \
  a += (c) & ~(d);                                                                                 \
  a += (b) & (d)
// H is the parity b ^ c ^ d; c ^ d is grouped because it does not wait for b.
#define VARNEL_MD5_H(a, b, c, d) a += (b) ^ ((c) ^ (d))
#define VARNEL_MD5_I(a, b, c, d) a += (c) ^ ((b) | ~(d))
// Four steps with the roles of a, b, c and d rotated, so no values have to be moved between
// variables. The macros use block and these four names from the function around them.
#define VARNEL_MD5_ROUND(f, r, g0, g1, g2, g3, i)                                                  \
  VARNEL_MD5_STEP(f, a, b, c, d, g0, i, kShift[r][0]);                                             \
  VARNEL_MD5_STEP(f, d, a, b, c, g1, i + 1, kShift[r][1]);                                         \
  VARNEL_MD5_STEP(f, c, d, a, b, g2, i + 2, kShift[r][2]);                                         \
  VARNEL_MD5_STEP(f, b, c, d, a, g3, i + 3, kShift[r][3])

void md5_transform(uint32_t state[4], const uint8_t block[64]) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  VARNEL_MD5_ROUND(VARNEL_MD5_F, 0, 0, 1, 2, 3, 0);
  VARNEL_MD5_ROUND(VARNEL_MD5_F, 0, 4, 5, 6, 7, 4);
  VARNEL_MD5_ROUND(VARNEL_MD5_F, 0, 8, 9, 10, 11, 8);
  VARNEL_MD5_ROUND(VARNEL_MD5_F, 0, 12, 13, 14, 15, 12);
  // The message word for step i is (5i + 1) mod 16 in this round, (3i + 5) mod 16 in the next and
  // 7i mod 16 in the last; i = 17 gives word 6.
  VARNEL_MD5_ROUND(VARNEL_MD5_G, 1, 1, 6, 11, 0, 16);
  VARNEL_MD5_ROUND(VARNEL_MD5_G, 1, 5, 10, 15, 4, 20);
  VARNEL_MD5_ROUND(VARNEL_MD5_G, 1, 9, 14, 3, 8, 24);
  VARNEL_MD5_ROUND(VARNEL_MD5_G, 1, 13, 2, 7, 12, 28);
  VARNEL_MD5_ROUND(VARNEL_MD5_H, 2, 5, 8, 11, 14, 32);
  VARNEL_MD5_ROUND(VARNEL_MD5_H, 2, 1, 4, 7, 10, 36);
  VARNEL_MD5_ROUND(VARNEL_MD5_H, 2, 13, 0, 3, 6, 40);
  VARNEL_MD5_ROUND(VARNEL_MD5_H, 2, 9, 12, 15, 2, 44);
  VARNEL_MD5_ROUND(VARNEL_MD5_I, 3, 0, 7, 14, 5, 48);
  VARNEL_MD5_ROUND(VARNEL_MD5_I, 3, 12, 3, 10, 1, 52);
  VARNEL_MD5_ROUND(VARNEL_MD5_I, 3, 8, 15, 6, 13, 56);
  VARNEL_MD5_ROUND(VARNEL_MD5_I, 3, 4, 11, 2, 9, 60);
  // Adding the result to the old state chains the blocks and keeps the transform from being simply
  // run backwards.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

#undef VARNEL_MD5_ROUND
#undef VARNEL_MD5_I
#undef VARNEL_MD5_H
#undef VARNEL_MD5_G
#undef VARNEL_MD5_F
#undef VARNEL_MD5_STEP

void md5_update(MD5CTX& ctx, const void* data, uint32_t length) {
  const uint8_t* in = static_cast<const uint8_t*>(data);
  // Bytes already waiting in the block: after 70 bytes the count is 560 bits, and 70 & 63 = 6.
  uint32_t index = (ctx.count[0] >> 3) & 63;
  uint32_t bits_low = length << 3;
  ctx.count[0] += bits_low;
  // A sum smaller than what was added means the low word wrapped. The three bits that length << 3
  // loses go in through length >> 29: 0x20000000 bytes add 0 to the low word and 1 to the high.
  if (ctx.count[0] < bits_low) ++ctx.count[1];
  ctx.count[1] += length >> 29;

  uint32_t room = 64 - index;
  uint32_t i = 0;
  if (length >= room) {
    std::memcpy(ctx.block + index, in, room);
    md5_transform(ctx.state, ctx.block);
    // Whole blocks straight from the caller's buffer.
    for (i = room; i + 63 < length; i += 64)
      md5_transform(ctx.state, in + i);
    index = 0;
  }
  // Keeps the remainder for the next call. The test also avoids a memcpy from a null pointer when
  // length is 0.
  if (length > i) std::memcpy(ctx.block + index, in + i, length - i);
}

int md5_final(uint8_t digest[16], MD5CTX& ctx) {
  uint8_t bits[8];
  // The length is saved before padding, because md5_update counts the padding bytes too.
  store_le32(bits, ctx.count[0]);
  store_le32(bits + 4, ctx.count[1]);
  static const uint8_t kPadding[64] = {0x80};
  uint32_t index = (ctx.count[0] >> 3) & 63;
  // Pads to 56 bytes modulo 64, leaving 8 for the length. With 3 bytes buffered pad is 53; with 60
  // it is 60, which spills into a second block. At 56 it is 64, all of kPadding.
  uint32_t pad = index < 56 ? 56 - index : 120 - index;
  md5_update(ctx, kPadding, pad);
  md5_update(ctx, bits, 8);
  for (int i = 0; i < 4; ++i)
    store_le32(digest + 4 * i, ctx.state[i]);
  secure_wipe(&ctx, sizeof ctx);
  return 0;
}

void md5_digest(const void* data, size_t length, uint8_t digest[16]) {
  MD5CTX ctx;
  md5_init(ctx);
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (length > 0) {
    // md5_update takes a 32-bit length, so larger buffers go in pieces of 1 GiB. That is a
    // multiple of 64, so no piece but the last leaves bytes buffered.
    uint32_t n = length > 0x40000000 ? 0x40000000 : uint32_t(length);
    md5_update(ctx, p, n);
    p += n;
    length -= n;
  }
  md5_final(digest, ctx);
}

} // namespace varnel

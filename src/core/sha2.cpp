/*
 * Computes SHA-256, SHA-384 and SHA-512 digests, in one call or piece by piece. An init function
 * sets the starting hash, updates pass data through feed, which hands full blocks to the
 * compression function, and a final function pads the rest and writes the result. SHA-384 runs on
 * the SHA-512 code and differs only in its starting hash and in keeping 48 bytes. A context must
 * be initialised before its first update and again before it is reused after a final, and it wipes
 * itself when destroyed.
 */
#include "core/sha2.h"

#include <cstring>

#include "core/secure_wipe.h"

namespace varnel {

namespace {

// n must lie between 1 and 31 (1 and 63 in rotr64), since a shift by the full width is undefined;
// the callers pass only constants in that range.
inline uint32_t rotr32(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
inline uint64_t rotr64(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

inline uint32_t load_be32(const uint8_t* p) {
  // Each byte is widened before the shift, because a plain uint8_t would be promoted to signed int
  // and a high byte shifted by 24 could overflow it. 00 00 01 02 loads as 258.
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline uint64_t load_be64(const uint8_t* p) {
  return uint64_t(load_be32(p)) << 32 | load_be32(p + 4);
}
inline void store_be32(uint8_t* p, uint32_t v) {
  // Writes from the last byte back, taking the low byte of v each time, so the result is
  // big-endian on every host.
  for (int i = 3; i >= 0; --i, v >>= 8)
    p[i] = uint8_t(v);
}
inline void store_be64(uint8_t* p, uint64_t v) {
  for (int i = 7; i >= 0; --i, v >>= 8)
    p[i] = uint8_t(v);
}

// One constant for each of the 64 rounds of sha256_block, used in index order; a single changed
// digit would change the digests.
constexpr uint32_t kK256[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// The same for the 80 rounds of sha512_block, shared by SHA-384.
constexpr uint64_t kK512[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc,
    0x3956c25bf348b538, 0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118,
    0xd807aa98a3030242, 0x12835b0145706fbe, 0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2,
    0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235, 0xc19bf174cf692694,
    0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5,
    0x983e5152ee66dfab, 0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4,
    0xc6e00bf33da88fc2, 0xd5a79147930aa725, 0x06ca6351e003826f, 0x142929670a0e6e70,
    0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed, 0x53380d139d95b3df,
    0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30,
    0xd192e819d6ef5218, 0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8,
    0x19a4c116b8d2d0c8, 0x1e376c085141ab53, 0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8,
    0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373, 0x682e6ff3d6b2b8a3,
    0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b,
    0xca273eceea26619c, 0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178,
    0x06f067aa72176fba, 0x0a637dc5a2c898a6, 0x113f9804bef90dae, 0x1b710b35131c471b,
    0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc, 0x431d67c49c100d4c,
    0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817};

constexpr uint32_t kInit256[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
// Because these differ from kInit512, a SHA-384 digest is not simply the start of the SHA-512
// digest of the same data.
constexpr uint64_t kInit384[8] = {0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17,
                                  0x152fecd8f70e5939, 0x67332667ffc00b31, 0x8eb44a8768581511,
                                  0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4};
constexpr uint64_t kInit512[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                                  0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                                  0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};

// The feeding convention shared by both sizes.
template <typename Ctx, size_t kBlock, void (*Compress)(Ctx&, const uint8_t*)>
void feed(Ctx& ctx, const void* data, size_t length) {
  const uint8_t* in = static_cast<const uint8_t*>(data);
  // With 64-byte blocks, 10 bytes buffered and 150 coming in, 54 fill the buffer, 64 are
  // compressed straight from the input and 32 stay buffered. A length of 0 never touches data.
  while (length > 0) {
    // Only with an empty buffer, as bytes buffered earlier must be hashed before these.
    if (ctx.block_bytes == 0 && length >= kBlock) {
      Compress(ctx, in);
      // Counts compressed blocks only; the final functions add the bits still in the buffer.
      ctx.bit_count += kBlock * 8;
      in += kBlock;
      length -= kBlock;
      continue;
    }
    size_t n = kBlock - ctx.block_bytes;
    if (n > length) n = length;
    std::memcpy(ctx.block + ctx.block_bytes, in, n);
    ctx.block_bytes += uint32_t(n);
    in += n;
    length -= n;
    // Emptying a full buffer at once keeps block_bytes below kBlock on return, which leaves the
    // final functions room for the padding marker.
    if (ctx.block_bytes == kBlock) {
      Compress(ctx, ctx.block);
      ctx.bit_count += kBlock * 8;
      ctx.block_bytes = 0;
    }
  }
}

} // namespace

SHA256CTX::~SHA256CTX() { secure_wipe(this, sizeof *this); }
SHA512CTX::~SHA512CTX() { secure_wipe(this, sizeof *this); }

void sha256_block(SHA256CTX& ctx, const uint8_t block[64]) {
  uint32_t w[64];
  for (int i = 0; i < 16; ++i)
    w[i] = load_be32(block + 4 * i);
  // Stretches the 16 message words to one for each round; each new word depends on four earlier
  // ones, so they must be made in ascending order.
  for (int i = 16; i < 64; ++i) {
    uint32_t s0 = rotr32(w[i - 15], 7) ^ rotr32(w[i - 15], 18) ^ (w[i - 15] >> 3);
    uint32_t s1 = rotr32(w[i - 2], 17) ^ rotr32(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = ctx.h[0], b = ctx.h[1], c = ctx.h[2], d = ctx.h[3];
  uint32_t e = ctx.h[4], f = ctx.h[5], g = ctx.h[6], h = ctx.h[7];
  for (int i = 0; i < 64; ++i) {
    uint32_t t1 =
        h + (rotr32(e, 6) ^ rotr32(e, 11) ^ rotr32(e, 25)) + ((e & f) ^ (~e & g)) + kK256[i] + w[i];
    // The last term is a bitwise majority: each result bit is the value that at least two of a, b
    // and c have. In t1 the matching term takes the bit of f where e is 1 and that of g where e is
    // 0.
    uint32_t t2 = (rotr32(a, 2) ^ rotr32(a, 13) ^ rotr32(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    // The order matters: each variable takes its neighbour's old value before that is overwritten,
    // and e needs d before d becomes c.
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // Added to the previous hash rather than stored over it, which chains the blocks together; the
  // sums wrap modulo 2^32.
  ctx.h[0] += a;
  ctx.h[1] += b;
  ctx.h[2] += c;
  ctx.h[3] += d;
  ctx.h[4] += e;
  ctx.h[5] += f;
  ctx.h[6] += g;
  ctx.h[7] += h;
  // The schedule holds the block's own words, which can be password or key bytes.
  secure_wipe(w, sizeof w);
}

// Same structure as sha256_block with 64-bit words, 80 rounds and its own rotation counts, so the
// two sets of constants must not be mixed.
void sha512_block(SHA512CTX& ctx, const uint8_t block[128]) {
  uint64_t w[80];
  for (int i = 0; i < 16; ++i)
    w[i] = load_be64(block + 8 * i);
  for (int i = 16; i < 80; ++i) {
    uint64_t s0 = rotr64(w[i - 15], 1) ^ rotr64(w[i - 15], 8) ^ (w[i - 15] >> 7);
    uint64_t s1 = rotr64(w[i - 2], 19) ^ rotr64(w[i - 2], 61) ^ (w[i - 2] >> 6);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint64_t a = ctx.h[0], b = ctx.h[1], c = ctx.h[2], d = ctx.h[3];
  uint64_t e = ctx.h[4], f = ctx.h[5], g = ctx.h[6], h = ctx.h[7];
  for (int i = 0; i < 80; ++i) {
    uint64_t t1 = h + (rotr64(e, 14) ^ rotr64(e, 18) ^ rotr64(e, 41)) + ((e & f) ^ (~e & g)) +
                  kK512[i] + w[i];
    uint64_t t2 = (rotr64(a, 28) ^ rotr64(a, 34) ^ rotr64(a, 39)) + ((a & b) ^ (a & c) ^ (b & c));
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  ctx.h[0] += a;
  ctx.h[1] += b;
  ctx.h[2] += c;
  ctx.h[3] += d;
  ctx.h[4] += e;
  ctx.h[5] += f;
  ctx.h[6] += g;
  ctx.h[7] += h;
  secure_wipe(w, sizeof w);
}

void sha256_final(uint8_t digest[32], SHA256CTX& ctx) {
  // block_bytes is always below 64 between calls; guard a context set up by hand.
  uint32_t n = ctx.block_bytes & 63;
  ctx.bit_count += uint64_t(n) * 8;
  // For the 3-byte message "abc" the marker goes to block[3], bytes 4 to 55 become zero and the
  // last 8 bytes hold the count 24.
  ctx.block[n++] = 0x80;
  // The length needs bytes 56 to 63. With 55 bytes buffered n is now 56 and everything fits in one
  // block; with 56 it is 57, so this block is zero-filled and compressed and the length goes into
  // another.
  if (n > 56) {
    std::memset(ctx.block + n, 0, 64 - n);
    sha256_block(ctx, ctx.block);
    n = 0;
  }
  std::memset(ctx.block + n, 0, 56 - n);
  store_be64(ctx.block + 56, ctx.bit_count);
  sha256_block(ctx, ctx.block);
  for (int i = 0; i < 8; ++i)
    store_be32(digest + 4 * i, ctx.h[i]);
  // Only the buffer is marked empty; h and bit_count keep their values.
  ctx.block_bytes = 0;
}

void sha512_final(uint8_t digest[64], SHA512CTX& ctx) {
  uint32_t n = ctx.block_bytes & 127;
  ctx.bit_count += uint64_t(n) * 8;
  ctx.block[n++] = 0x80;
  // Here 16 bytes are reserved for the length, so 111 buffered bytes still fit in one block and
  // 112 need a second.
  if (n > 112) {
    std::memset(ctx.block + n, 0, 128 - n);
    sha512_block(ctx, ctx.block);
    n = 0;
  }
  std::memset(ctx.block + n, 0, 120 - n); // bytes 112 to 119: the upper half of the length
  store_be64(ctx.block + 120, ctx.bit_count);
  sha512_block(ctx, ctx.block);
  // Writes all 64 bytes even for a SHA-384 context, so the caller's buffer must have that size.
  for (int i = 0; i < 8; ++i)
    store_be64(digest + 8 * i, ctx.h[i]);
  ctx.block_bytes = 0;
}

void sha256_init(SHA256CTX& ctx) {
  ctx.bit_count = 0;
  // The bytes in block need no clearing, since those at or past block_bytes are written before
  // they are read.
  ctx.block_bytes = 0;
  std::memcpy(ctx.h, kInit256, sizeof ctx.h);
}

void sha384_init(SHA512CTX& ctx) {
  ctx.bit_count = 0;
  // Only the starting hash marks the context as SHA-384; it is then fed with sha512_update and
  // ended with sha512_final.
  ctx.block_bytes = 0;
  std::memcpy(ctx.h, kInit384, sizeof ctx.h);
}

void sha512_init(SHA512CTX& ctx) {
  ctx.bit_count = 0;
  ctx.block_bytes = 0;
  std::memcpy(ctx.h, kInit512, sizeof ctx.h);
}

void sha256_update(SHA256CTX& ctx, const void* data, size_t length) {
  feed<SHA256CTX, 64, sha256_block>(ctx, data, length);
}

void sha512_update(SHA512CTX& ctx, const void* data, size_t length) {
  feed<SHA512CTX, 128, sha512_block>(ctx, data, length);
}

void sha256_digest(const void* data, size_t length, uint8_t digest[32]) {
  SHA256CTX ctx;
  sha256_init(ctx);
  sha256_update(ctx, data, length);
  // The digest is written after all input has been read, so it may overlap data.
  sha256_final(digest, ctx);
}

void sha384_digest(const void* data, size_t length, uint8_t digest[48]) {
  SHA512CTX ctx;
  sha384_init(ctx);
  sha512_update(ctx, data, length);
  // sha512_final writes 64 bytes while digest has room for 48, hence the detour; the wipe below
  // also clears the 16 bytes that are not handed out.
  uint8_t full[64];
  sha512_final(full, ctx);
  std::memcpy(digest, full, 48);
  secure_wipe(full, sizeof full);
}

void sha512_digest(const void* data, size_t length, uint8_t digest[64]) {
  SHA512CTX ctx;
  sha512_init(ctx);
  sha512_update(ctx, data, length);
  sha512_final(digest, ctx);
}

} // namespace varnel

// SHA-256, SHA-384 and SHA-512 digests for the key computations of the newer security
// handler revisions and for the identity of colour profiles.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnel {

struct SHA256CTX {
  uint64_t bit_count;   // bits of the blocks already compressed
  uint32_t h[8];        // the running hash value
  uint32_t block_bytes; // bytes buffered in block
  uint8_t block[64];
  ~SHA256CTX(); // wipes the context
};

// SHA-384 and SHA-512 share this context; they differ in the initial hash and output size.
struct SHA512CTX {
  uint64_t bit_count; // messages are below 2^64 bits
  uint64_t h[8];
  uint32_t block_bytes;
  uint8_t block[128];
  ~SHA512CTX();
};

// Compression of one block into h; the bit count is the caller's (see the update functions).
void sha256_block(SHA256CTX& ctx, const uint8_t block[64]);
void sha512_block(SHA512CTX& ctx, const uint8_t block[128]);

// Pad, append the big-endian bit count and write h big-endian (32 or 64 bytes; SHA-384 takes
// the first 48 of the 64).
void sha256_final(uint8_t digest[32], SHA256CTX& ctx);
void sha512_final(uint8_t digest[64], SHA512CTX& ctx);

// Context set-up: bit count 0, empty block, the initial hash value of the algorithm.
void sha256_init(SHA256CTX& ctx);
void sha384_init(SHA512CTX& ctx);
void sha512_init(SHA512CTX& ctx);

// Feeding data: with an empty block, whole blocks are compressed straight from the input;
// otherwise bytes are copied into the block, which is compressed when it becomes full.
void sha256_update(SHA256CTX& ctx, const void* data, size_t length);
void sha512_update(SHA512CTX& ctx, const void* data, size_t length);

// One-shot digests.
void sha256_digest(const void* data, size_t length, uint8_t digest[32]);
void sha384_digest(const void* data, size_t length, uint8_t digest[48]);
void sha512_digest(const void* data, size_t length, uint8_t digest[64]);

} // namespace varnel

// MD5 message digest: the running digest of output files, the file identifier and the
// key computations of the standard security handler.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varnel {

// The context of one running digest; a copy can be finished while the original goes on.
struct MD5CTX {
  uint32_t state[4]; // A, B, C, D
  uint32_t count[2]; // message length in bits modulo 2^64, low word first
  uint8_t block[64]; // buffered input of a block not yet compressed
  ~MD5CTX();         // wipes the context
};

void md5_init(MD5CTX& ctx);
void md5_update(MD5CTX& ctx, const void* data, uint32_t length);
// The compression function over one 64-byte block.
void md5_transform(uint32_t state[4], const uint8_t block[64]);
// Pads, writes the 16-byte digest and wipes the whole context to zero. Returns 0.
int md5_final(uint8_t digest[16], MD5CTX& ctx);

// One-shot digest of a buffer of any size.
void md5_digest(const void* data, size_t length, uint8_t digest[16]);

} // namespace varnel

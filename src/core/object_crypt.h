// Decryption of the objects of an encrypted document: per-object keys, strings in place, and
// the keys with which the stream opener sets up its RC4 and AES layers.
#pragma once

#include <cstdint>

#include "core/crypt_key.h"
#include "core/rc4.h"
#include "core/values.h"

namespace varnel {

// The suffix hashed into AES per-object keys.
extern const uint8_t kAesSalt[4];

// MD5 of the record's key, the object number (3 bytes, low first), the generation (2 bytes,
// low first) and the 4-byte salt when one is given, into out. Returns the usable length of
// the result: key length + 5, at most 16.
int32_t make_object_key(uint8_t out[16], int32_t num, int32_t gen, const CRYPTKEY& key,
                        const uint8_t* salt);
// The RC4 key schedule of the object's per-object key (no salt).
void rc4_setup_object(RC4STATE& state, int32_t num, int32_t gen, const CRYPTKEY& key);
// The AES key of the object's strings and streams: the record's key itself when it is longer
// than 16 bytes (AES-256), else the per-object key with the salt (AES-128). Returns its length.
int32_t make_aes_object_key(uint8_t out[32], int32_t num, int32_t gen, const CRYPTKEY& key);
// Whether a record with method AES has a key from which an AES key of 16, 24 or 32 bytes
// follows (a short key would make a per-object key the cipher refuses).
bool aes_key_usable(const CRYPTKEY& key);

// Decrypts length bytes at data in place with the record's method and returns the length of
// the result, which starts at data. RC4: the same length. AES: the first 16 bytes are the
// initialisation vector; the length is cut to whole blocks, the rest is decrypted and the
// padding given by the last byte removed (16 bytes or fewer, or a padding byte that leaves
// nothing, give 0). Method none: unchanged. A key the method cannot use: ENCRYPTED.
int32_t decrypt_bytes(uint8_t* data, int32_t length, int32_t num, int32_t gen, const CRYPTKEY& key);
// The same over a string body, whose length becomes the result's.
void decrypt_string(PDFSTRING& s, int32_t num, int32_t gen, const CRYPTKEY& key);
// Decrypts the string on top of the operand stack in place (the parser calls this for every
// string of an object read from a file offset); the top, resolved, must be a string, else
// TYPECHECK.
void decrypt_string_operand(int32_t num, int32_t gen, const CRYPTKEY& key);

// Whether a stream dictionary is a metadata stream (/Type /Metadata), which an encryption
// dictionary with /EncryptMetadata false leaves in the clear.
bool is_metadata_stream(const PDFVALUE& stream);

} // namespace varnel

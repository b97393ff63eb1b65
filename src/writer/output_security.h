// Encryption of the file being written: the choice of the security level (options, target,
// output version), the /Encrypt dictionary of the standard security handler, the output keys
// and the IV generator the serialiser draws from.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/crypt_key.h"

namespace varnel {

struct PDFDOC;

// The whole decision and set-up, once per write (after the pre-passes, before the objects are
// ordered). Adjusts the options' security level, settles the output /ID, sets or removes the
// trailer's /Encrypt (a new indirect object each time) and fills the output keys. A lowered
// or raised level is logged.
void setup_output_security(PDFDOC& doc);

// Revisions 2 to 4: /O (32 bytes into o), /U (32 bytes into u) and the file key into
// params.key, from params' P, R, key length and first identifier. An empty owner password
// stands for the user password.
void make_owner_user_entries(SECURITYPARAMS& params, const char* user_password,
                             const char* owner_password, int32_t p, uint8_t o[32], uint8_t u[32]);

// Revisions 5 and 6, with the 32-byte file key in params.key, the validation and key salts in
// bytes 32 to 47 of o48 and u48 and four random bytes at perms[12..15]: fills the hashes of
// o48 and u48, oe, ue and the encrypted /Perms block. An empty owner password stands for the
// user password.
void make_entries_r56(SECURITYPARAMS& params, const char* user_password, const char* owner_password,
                      int32_t p, uint8_t o48[48], uint8_t u48[48], uint8_t oe[32], uint8_t ue[32],
                      uint8_t perms[16]);

// Keys the IV generator (AES-256) with fresh bytes from the operating system's random source,
// so salts, file keys and IVs cannot be predicted from the passwords or the /ID. IOERROR when
// the random source fails.
void seed_iv_generator(PDFDOC& doc);

// Test-only: with a seed set, seed_iv_generator keys the generator from it instead, so a
// test's output is reproducible. Null restores the random source. Process-wide.
void set_iv_test_seed(const uint8_t* seed32);

} // namespace varnel

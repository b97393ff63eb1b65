// Key computations of the standard security handler: the file key, the owner key and the /U
// value of revisions 2 to 4 (MD5 and RC4), the password hash of revisions 5 and 6 (SHA-2 and
// AES), and the password tests built on them. Reading a document and writing an encrypted one
// both fill a SECURITYPARAMS and call these.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/crypt_key.h"

namespace varnel {

// The 32-byte string that pads passwords in revisions 2 to 4.
extern const uint8_t kPasswordPadding[32];

// Longest password prefix that revisions 5 and 6 hash.
inline constexpr size_t kMaxPasswordBytesR6 = 127;

// Wipes the record's key when it goes out of scope (SECURITYPARAMS is a plain record).
class SecurityParamsWipe {
public:
  explicit SecurityParamsWipe(SECURITYPARAMS& params) : params_(params) {}
  ~SecurityParamsWipe() { wipe_crypt_key(params_.key); }
  SecurityParamsWipe(const SecurityParamsWipe&) = delete;
  SecurityParamsWipe& operator=(const SecurityParamsWipe&) = delete;

private:
  SECURITYPARAMS& params_;
};

// File key modes of compute_file_key.
inline constexpr int kFileKeyMode = 1;
inline constexpr int kOwnerKeyMode = 0;

// Revisions 2 to 4. Mode 1: the file key of a user password (from the password, /O, /P, the
// first /ID and, for R4 without metadata encryption, FF FF FF FF). Mode 0: the key that
// encrypts /O, made from the owner password alone. Either goes into params.key
// (key_length bytes, which must be 1 to 16).
void compute_file_key(SECURITYPARAMS& params, const uint8_t* password, size_t length, int mode);
// Revisions 2 to 4: the /U value expected for params.key (R3-4: bytes 16-31 are zero).
void compute_user_value(SECURITYPARAMS& params, uint8_t out[32]);
// Revisions 2 to 4. On success (1) params.key is the file key.
int check_user_password(SECURITYPARAMS& params, const uint8_t* password, size_t length);
// Revisions 2 to 4: recovers the user password from /O with the owner key and tests it. On
// success (1) params.key is the file key and the owner flag is set.
int check_owner_password(SECURITYPARAMS& params, const char* password);

// Revisions 5 and 6: the hash of the password (at most 127 bytes used), an 8-byte salt and,
// when u48 is given, the 48 bytes of /U. R5 is one SHA-256; R6 runs the iterated hash.
void hash_password_r6(const SECURITYPARAMS& params, uint8_t out[32], const uint8_t* password,
                      size_t length, const uint8_t salt[8], const uint8_t* u48);
// Decrypts /Perms with params.key and checks "adb" and /P; records byte 8 ("T") in the
// metadata flag. 1 when it verifies.
int check_perms(SECURITYPARAMS& params);
// Revisions 5 and 6. On success (1) params.key holds the 32-byte file key unwrapped from /UE
// (user) or /OE (owner, which also sets the owner flag).
int check_user_password_r6(SECURITYPARAMS& params, const char* password);
int check_owner_password_r6(SECURITYPARAMS& params, const char* password);

} // namespace varnel

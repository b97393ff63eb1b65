// The standard security handler on the reading side: the encryption dictionary is read, a
// password authenticated (the empty password first, then the given one, each as owner and
// then as user) and the key records for strings, streams and embedded files derived, with
// their methods taken from the crypt filters.
#pragma once

#include <cstdint>

#include "core/crypt_key.h"
#include "core/values.h"

namespace varnel {

// What an encryption dictionary yields for a document.
struct INPUTSECURITY {
  CRYPTKEY strings{};
  CRYPTKEY streams{};
  CRYPTKEY files{}; // embedded files: streams that carry their own /Crypt filter
  // 1 when the document is not encrypted or the owner password was authenticated.
  int32_t owner_authenticated = 0;
  // 0 when /EncryptMetadata is false: /Type /Metadata streams are stored in the clear.
  int32_t metadata_encrypted = 1;
  // Object number of the encryption dictionary when /Encrypt is a reference, else 0. Its
  // strings are stored in the clear and must never be decrypted.
  int32_t encrypt_object = 0;
  ~INPUTSECURITY(); // wipes the keys
};

// Sets the methods of the three records from /StrF, /StmF, /EFF and /CF of the encryption
// dictionary: /Identity (or no entry) means none, a crypt filter whose /CFM is /AESV2 or
// /AESV3 means AES, anything else RC4. Identity also clears the record's length.
void read_crypt_filters(const PDFVALUE& encrypt, CRYPTKEY& strings, CRYPTKEY& streams,
                        CRYPTKEY& files);

// Reads the trailer's /Encrypt value (null or missing: not encrypted) with the trailer's /ID
// and authenticates the password (null counts as empty). On success out holds the result; on
// failure a return code is thrown and out is left as it was:
// UNDEFINED for a missing /Filter, /O, /U, /P (and /OE, /UE, /Perms for revisions 5 and 6),
// TYPECHECK for entries of the wrong type, ENCRYPTED for an unsupported handler, revision,
// version or key length, malformed key strings, or a password that does not authenticate.
void read_encrypt_values(const PDFVALUE& encrypt, const PDFVALUE& id, const char* password,
                         INPUTSECURITY& out);

} // namespace varnel

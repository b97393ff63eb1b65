// The standard security handler on the reading side: the encryption dictionary is read, a
// password authenticated (the empty password first, then the given one, each as owner and
// then as user) and the key records for strings, streams and embedded files derived, with
// their methods taken from the crypt filters.
#pragma once

#include <cstdint>

#include "core/crypt_key.h"
#include "core/values.h"

namespace varnel {

struct PDFDOC;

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
// dictionary: /Identity means none (and clears the record's length), a crypt filter whose /CFM
// is /AESV2 or /AESV3 means AES, anything else RC4. A missing /StrF or /StmF means Identity; a
// missing /EFF takes what /StmF gave.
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

// Reads /Encrypt of the first section's trailer with the document's /ID and sets the document's
// string, stream and embedded-file key records and its owner flag (1 without /Encrypt).
// Returns 1; failures throw as read_encrypt_values does, leaving the key records as they were
// (the owner flag is cleared first). The encryption dictionary is read with string decryption
// off, so its own strings are never decrypted; the document keeps it (input_encrypt).
int read_encrypt_dict(PDFDOC& doc, const char* password);
// The same over the document's three records.
void read_crypt_filters(PDFDOC& doc, const PDFVALUE& encrypt);

// The number of the object that holds the input's encryption dictionary, 0 when the input has
// no /Encrypt or a direct one (as read at open). Its strings are stored in the clear.
int32_t encrypt_object_number(const PDFDOC& doc);
// Whether the strings of object num, read from a file offset, are to be decrypted: the string
// record has a method and the object is not the encryption dictionary.
bool object_strings_encrypted(const PDFDOC& doc, int32_t num);
// Whether the input's encryption dictionary keeps the metadata streams in the clear (V 4 or 5
// with /EncryptMetadata false).
bool metadata_in_clear(const PDFDOC& doc);
// Whether the encryption dictionary the trailer holds now, the one written with the output,
// keeps metadata streams in the clear. A new security setting replaces the input's dictionary
// there, so the input's /EncryptMetadata false does not carry over to it.
bool written_metadata_in_clear(const PDFDOC& doc);
// Whether the data of this stream dictionary are written in the clear although the output is
// encrypted: a /Type /Metadata stream of a document with written_metadata_in_clear.
bool stream_is_clear_metadata(const PDFDOC& doc, const PDFVALUE& stream);

} // namespace varnel

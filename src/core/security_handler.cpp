#include "core/security_handler.h"

#include <cmath>
#include <cstring>

#include "core/checked.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/document_ops.h"
#include "core/errors.h"
#include "core/names.h"
#include "core/object_crypt.h"
#include "core/resolve.h"
#include "core/secure_wipe.h"
#include "core/security_keys.h"
#include "core/value_access.h"

namespace varnel {

INPUTSECURITY::~INPUTSECURITY() {
  secure_wipe(&strings, sizeof strings);
  secure_wipe(&streams, sizeof streams);
  secure_wipe(&files, sizeof files);
}

namespace {

// The key's value, resolved.
Value entry(const PDFVALUE& dict, BUILTIN_NAME key) {
  Value v = dict_get(dict, key);
  resolve_ref(v);
  return v;
}

// The key's value, which must be of the type: missing UNDEFINED, another type TYPECHECK.
Value typed_entry(const PDFVALUE& dict, BUILTIN_NAME key, uint8_t type) {
  return dict_get_typed(dict, builtin_name(key), type);
}

bool is_builtin_name(const PDFVALUE& v, BUILTIN_NAME id) {
  return v.type == PDF_NAME && name_id(v) == id;
}

// An integer, or a real rounded with floor(x + 0.5); false for anything else (a real that is
// not finite or lies outside the 64-bit range included).
bool number_of(const PDFVALUE& v, int64_t& out) {
  if (v.type == PDF_INTEGER) {
    out = v.u.i;
    return true;
  }
  if (v.type != PDF_REAL) return false;
  double r = std::floor(v.u.r + 0.5);
  if (!(r >= -9.2e18 && r <= 9.2e18)) return false;
  out = int64_t(r);
  return true;
}

// Floor of x / 8 for negative x too.
int64_t floor_div8(int64_t x) { return x >= 0 ? x / 8 : -((-(x + 1)) / 8) - 1; }

const uint8_t* string_bytes(const Value& v) { return v->u.string->data; }
int32_t string_length(const Value& v) { return v->u.string->length; }

// The records get the file key in params, and the methods of the crypt filters when V >= 4.
void install_keys(const PDFVALUE& encrypt, const SECURITYPARAMS& params, INPUTSECURITY& res) {
  std::memcpy(res.strings.key, params.key.key, sizeof res.strings.key);
  res.strings.length = params.key_length;
  res.strings.method = params.key_length == 0 ? kCryptNone : params.R <= 4 ? kCryptRC4 : kCryptAES;
  res.streams = res.strings;
  res.files = res.strings;
  if (params.V >= 4) read_crypt_filters(encrypt, res.strings, res.streams, res.files);
  res.owner_authenticated = params.owner_authenticated;
}

bool authenticate_r6(SECURITYPARAMS& params, const char* password) {
  params.encrypt_metadata = 0;
  if (check_owner_password_r6(params, "")) return true;
  if (*password && check_owner_password_r6(params, password)) return true;
  if (check_user_password_r6(params, "")) return true;
  return *password && check_user_password_r6(params, password);
}

bool authenticate_r4(SECURITYPARAMS& params, const char* password) {
  const auto* pw = reinterpret_cast<const uint8_t*>(password);
  params.encrypt_metadata = 1;
  for (;;) {
    if (check_owner_password(params, "")) return true;
    if (*password && check_owner_password(params, password)) return true;
    if (check_user_password(params, pw, 0)) return true;
    if (*password && check_user_password(params, pw, std::strlen(password))) return true;
    // The second pass keys without metadata encryption (which changes the key for R4 only).
    if (params.R < 3 || !params.encrypt_metadata) return false;
    params.encrypt_metadata = 0;
  }
}

// A record with method AES must have a key the cipher accepts.
void check_aes_record(const CRYPTKEY& key) {
  if (key.method == kCryptAES && !aes_key_usable(key)) throw_encrypted();
}

} // namespace

void read_crypt_filters(const PDFVALUE& encrypt, CRYPTKEY& strings, CRYPTKEY& streams,
                        CRYPTKEY& files) {
  struct Slot {
    BUILTIN_NAME key;
    CRYPTKEY* record;
  };
  const Slot slots[] = {{N_StrF, &strings}, {N_StmF, &streams}, {N_EFF, &files}};
  for (const Slot& slot : slots) {
    CRYPTKEY& record = *slot.record;
    record.method = kCryptRC4;
    Value filter = entry(encrypt, slot.key);
    if (filter.type() == PDF_NULL || filter.type() == PDF_MISSING) {
      // Embedded files default to the stream filter; strings and streams to Identity.
      if (slot.key == N_EFF) {
        record.method = streams.method;
        record.length = streams.length;
      } else {
        record.method = kCryptNone;
        record.length = 0;
      }
      continue;
    }
    if (is_builtin_name(filter, N_Identity)) {
      record.method = kCryptNone;
      record.length = 0;
      continue;
    }
    if (filter.type() != PDF_NAME) continue;
    Value filters = dict_get(encrypt, N_CF);
    Value name(filter.get());
    Value cf = value_get(filters, name.get());
    resolve_ref(cf);
    if (cf.type() != PDF_DICT) continue;
    Value cfm = entry(cf, N_CFM);
    if (is_builtin_name(cfm, N_AESV2) || is_builtin_name(cfm, N_AESV3)) record.method = kCryptAES;
  }
}

void read_encrypt_values(const PDFVALUE& encrypt_entry, const PDFVALUE& id, const char* password,
                         INPUTSECURITY& out) {
  if (!password) password = "";
  INPUTSECURITY res;
  if (encrypt_entry.type == PDF_NULL || encrypt_entry.type == PDF_MISSING) {
    res.owner_authenticated = 1;
    out = res;
    return;
  }
  if (encrypt_entry.type == PDF_REF) res.encrypt_object = encrypt_entry.u.ref.num;
  Value encrypt(encrypt_entry);
  resolve_ref(encrypt);

  Value filter = typed_entry(encrypt, N_Filter, PDF_NAME);
  if (!is_builtin_name(filter, N_Standard)) throw_encrypted();

  SECURITYPARAMS params{};
  SecurityParamsWipe wipe(params);
  int64_t v = 0, r = 0, length_bits = 0, p = 0;
  if (!number_of(entry(encrypt, N_V), v)) throw_encrypted();
  if (v != 1 && v != 2 && v != 4 && v != 5) throw_encrypted();
  params.V = int32_t(v);
  length_bits = v < 4 ? 40 : 128;
  number_of(entry(encrypt, N_Length), length_bits);
  int64_t key_length = floor_div8(length_bits);
  if (!number_of(entry(encrypt, N_R), r)) throw_encrypted();
  if (!((r >= 2 && r <= 4) || ((r == 5 || r == 6) && v == 5))) throw_encrypted();
  params.R = int32_t(r);
  // Revisions 2 to 4 derive keys of 5 to 16 bytes; a shorter key is no protection and an empty
  // one cannot key RC4.
  if (r <= 4 && (key_length < 5 || key_length > 16)) throw_encrypted();
  params.key_length = r <= 4 ? int32_t(key_length) : 32;

  Value o = typed_entry(encrypt, N_O, PDF_STRING);
  Value u = typed_entry(encrypt, N_U, PDF_STRING);
  Value perm = entry(encrypt, N_P);
  if (perm.type() == PDF_NULL || perm.type() == PDF_MISSING) throw_undefined();
  if (!number_of(perm, p)) throw_typecheck();
  params.P = int32_t(uint32_t(uint64_t(p))); // the low 32 bits: /P may be written unsigned

  Value oe, ue, perms;
  if (r >= 5) {
    if (string_length(o) < 48 || string_length(u) < 48) throw_encrypted();
    oe = typed_entry(encrypt, N_OE, PDF_STRING);
    ue = typed_entry(encrypt, N_UE, PDF_STRING);
    perms = typed_entry(encrypt, N_Perms, PDF_STRING);
    if (string_length(oe) != 32 || string_length(ue) != 32 || string_length(perms) != 16)
      throw_encrypted();
    params.OE = string_bytes(oe);
    params.UE = string_bytes(ue);
    params.Perms = string_bytes(perms);
  } else if (string_length(o) != 32 || string_length(u) != 32) {
    throw_encrypted();
  }
  params.O = string_bytes(o);
  params.U = string_bytes(u);

  Value ids(id);
  resolve_ref(ids);
  if (ids.type() == PDF_ARRAY && ids->u.array->length > 0 &&
      ids->u.array->elems[0].type == PDF_STRING) {
    const PDFSTRING* id0 = ids->u.array->elems[0].u.string;
    params.ID0 = id0->data;
    params.ID0_length = uint32_t(id0->length);
  }

  res.strings.length = res.streams.length = res.files.length = params.key_length;
  bool authenticated =
      r >= 5 ? authenticate_r6(params, password) : authenticate_r4(params, password);
  if (authenticated) {
    install_keys(encrypt, params, res);
  } else {
    // Without a password a document whose strings and streams are all in the clear still opens.
    if (v < 4) throw_encrypted();
    read_crypt_filters(encrypt, res.strings, res.streams, res.files);
    if (res.strings.method != kCryptNone || res.streams.method != kCryptNone) throw_encrypted();
    // No key was found for the embedded-file filter: nothing may be decrypted with it.
    secure_wipe(res.files.key, sizeof res.files.key);
    res.files.length = 0;
    res.owner_authenticated = 0;
  }
  check_aes_record(res.strings);
  check_aes_record(res.streams);
  if (res.files.length) check_aes_record(res.files);

  if (v >= 4) {
    Value encrypt_metadata = dict_get(encrypt, intern_name("EncryptMetadata"));
    resolve_ref(encrypt_metadata);
    bool clear = encrypt_metadata.type() == PDF_BOOLEAN && !value_bool(encrypt_metadata);
    res.metadata_encrypted = clear ? 0 : 1;
  }
  out = res;
}

namespace {

// The trailer of the first section of the chain, null when there is none.
PDFVALUE first_trailer(const PDFDOC& doc) { return doc.xref ? doc.xref->trailer : PDFVALUE{}; }

bool encrypt_metadata_false(const PDFVALUE& encrypt) {
  Value v = entry(encrypt, N_V);
  int64_t version = 0;
  if (!number_of(v, version) || version < 4) return false;
  Value flag = dict_get(encrypt, intern_name("EncryptMetadata"));
  resolve_ref(flag);
  return flag.type() == PDF_BOOLEAN && !value_bool(flag);
}

} // namespace

void read_crypt_filters(PDFDOC& doc, const PDFVALUE& encrypt) {
  read_crypt_filters(encrypt, doc.string_key, doc.stream_key, doc.file_key);
}

int read_encrypt_dict(PDFDOC& doc, const char* password) {
  doc.owner_authenticated = 0;
  Value encrypt = dict_get(first_trailer(doc), N_Encrypt);
  // A password given later (the owner's) is tried against the input's dictionary also after a
  // conversion has dropped it from the trailer.
  const bool kept = encrypt.type() == PDF_NULL && doc.input_encrypt.type == PDF_DICT;
  if (kept) encrypt = Value(doc.input_encrypt);
  resolve_ref(doc.file_id);
  INPUTSECURITY res;
  // Strings read while the dictionary loads stay as stored.
  CRYPTKEY saved = doc.string_key;
  doc.string_key.method = kCryptNone;
  try {
    read_encrypt_values(encrypt, doc.file_id, password, res);
  } catch (...) {
    doc.string_key = saved;
    wipe_crypt_key(saved);
    throw;
  }
  wipe_crypt_key(saved);
  doc.string_key = res.strings;
  doc.stream_key = res.streams;
  doc.file_key = res.files;
  doc.owner_authenticated = res.owner_authenticated;
  resolve_ref(encrypt);
  if (encrypt.type() == PDF_DICT)
    assign_value(doc.input_encrypt, encrypt);
  else
    release_value(doc.input_encrypt);
  if (!kept) doc.input_encrypt_object = res.encrypt_object;
  return 1;
}

int32_t encrypt_object_number(const PDFDOC& doc) { return doc.input_encrypt_object; }

bool object_strings_encrypted(const PDFDOC& doc, int32_t num) {
  return doc.string_key.method != kCryptNone && num != encrypt_object_number(doc);
}

bool metadata_in_clear(const PDFDOC& doc) {
  return doc.input_encrypt.type == PDF_DICT && encrypt_metadata_false(doc.input_encrypt);
}

bool written_metadata_in_clear(const PDFDOC& doc) {
  Value encrypt = dict_get(first_trailer(doc), N_Encrypt);
  if (encrypt.type() == PDF_NULL) return false;
  resolve_ref(encrypt);
  return encrypt_metadata_false(encrypt);
}

bool stream_is_clear_metadata(const PDFDOC& doc, const PDFVALUE& stream) {
  return doc.stream_key.method != kCryptNone && is_metadata_stream(stream) &&
         written_metadata_in_clear(doc);
}

} // namespace varnel

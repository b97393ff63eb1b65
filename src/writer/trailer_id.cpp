/*
 * Settles the version code and the /ID that the output will carry. settle_output_id and
 * make_trailer_id both leave a writer.output_id that is already set alone, so whichever sets it
 * first fixes the identifier until the writer state is reset. Key derivation needs
 * settle_output_id before it, while make_trailer_id belongs after the bytes its digest should
 * cover.
 */
#include "writer/trailer_id.h"

#include "core/document.h"
#include "core/filter.h"
#include "core/md5.h"
#include "core/names.h"
#include "core/opstack.h"
#include "pdfa/file_id.h"

namespace varnel {

void clamp_output_version(PDFDOC& doc) {
  const VARNEL_OPTIONS& o = doc.options;
  int32_t v = doc.version_index;
  if (v < 3) v = 3;
  if (v < o.min_version) v = o.min_version;
  if (v > o.max_version) v = o.max_version;
  // This runs after the limits, so a lowest or highest version of 8 still ends as 7.
  if (v == 8 || v == 9) v = 7;
  int32_t sec = o.security;
  if (sec == 3 && v < 4 && o.max_version > 3) v = 4;
  if (sec == 4 && v < 6 && o.max_version > 5) v = 6;
  if ((sec == 5 || sec == 6) && v < 7 && o.max_version > 6) v = 7;
  doc.version_index = v;
}

void settle_output_id(PDFDOC& doc) {
  if (doc.writer.output_id.type != PDF_NULL || is_valid_file_id(doc.file_id)) return;
  Value id;
  build_file_id(doc, id);
  const PDFVALUE& old = doc.file_id;
  // old refers to doc.file_id itself, so its first string goes into id before doc.file_id is
  // replaced below.
  if (old.type == PDF_ARRAY && old.u.array && old.u.array->length >= 1 &&
      old.u.array->elems[0].type == PDF_STRING && old.u.array->elems[0].u.string &&
      old.u.array->elems[0].u.string->length >= 1 &&
      old.u.array->elems[0].u.string->length <= 24000)
    assign_value(id->u.array->elems[0], old.u.array->elems[0]);
  else if (doc.options.security == kSecurityKeep &&
           (doc.string_key.method != kCryptNone || doc.stream_key.method != kCryptNone))
    // The kept keys of an input without a first identifier were made with an empty one: the
    // output's must be empty too, or readers derive other keys.
    new_string_value(id->u.array->elems[0], "", 0);
  assign_value(doc.file_id, id);
  assign_value(doc.writer.output_id, id);
}

void make_trailer_id(PDFDOC& doc) {
  opstack_push_name(builtin_name(N_ID));
  WRITERSTATE& w = doc.writer;
  if (w.output_id.type == PDF_NULL) {
    if (is_valid_file_id(doc.file_id)) {
      uint8_t digest[16];
      if (doc.output) {
        doc.output->written_digest(digest);
      } else {
        md5_digest("", 0, digest);
      }
      Value id;
      PDFARRAY* a = new_array_value(id, 2);
      // Only the second string is new; the first stays, since keys may depend on it.
      assign_value(a->elems[0], doc.file_id.u.array->elems[0]);
      new_string_value(a->elems[1], digest, 16);
      assign_value(w.output_id, id);
    } else {
      build_file_id(doc, doc.file_id);
      assign_value(w.output_id, doc.file_id);
    }
  }
  // The value lies above the name, so a caller has two operands to pop.
  opstack_push(w.output_id);
}

} // namespace varnel

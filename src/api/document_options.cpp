/*
 * Runs the option items that need an open document, then answers two questions for the drivers:
 * whether an XFA form stops the job, and whether an encrypted document may be rewritten. The
 * option pass has to come first, because the owner password it stores in the document is what the
 * access gate later tries.
 */
#include "api/document_options.h"

#include <cstring>

#include "api/attach_file.h"
#include "api/image_page.h"
#include "api/options.h"
#include "core/builtin_names.h"
#include "core/check_msg.h"
#include "core/debug.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/names.h"
#include "core/object_load.h"
#include "core/security_handler.h"
#include "xmp/metadata_streams.h"

namespace varnel {

namespace {

// Message reported when a document with an XFA form is refused.
constexpr int32_t kMsgXfaRefused = 394;

// A longer password is cut to kPasswordSize - 1 bytes, leaving room for the terminator.
void copy_password(char (&dest)[kPasswordSize], const char* text) {
  size_t n = std::strlen(text);
  if (n > kPasswordSize - 1) n = kPasswordSize - 1;
  std::memcpy(dest, text, n);
  dest[n] = 0;
}

// Marks every number between 1 and kMaxDoNotFixCode in the list; any non-digit separates
// numbers, and numbers out of range (however long) are ignored.
void mark_do_not_fix(PDFDOC& doc, const char* list) {
  const char* p = list;
  while (*p) {
    if (*p < '0' || *p > '9') {
      ++p;
      continue;
    }
    int64_t n = 0;
    while (*p >= '0' && *p <= '9') {
      // Accumulation stops once n exceeds 543, so a long run of digits cannot overflow: "99999"
      // stays at 999 and is rejected below, while its remaining digits are still consumed.
      if (n <= kMaxDoNotFixCode) n = n * 10 + (*p - '0');
      ++p;
    }
    if (n < 1 || n > kMaxDoNotFixCode) continue;
    dynarray_grow_byte(doc.do_not_fix, n) = 1;
    // The length is one past the highest number marked: "540,12" leaves 541.
    if (n >= doc.do_not_fix_length) doc.do_not_fix_length = int32_t(n) + 1;
  }
}

bool encrypted(const PDFDOC& doc) {
  return doc.string_key.method != kCryptNone || doc.stream_key.method != kCryptNone ||
         doc.file_key.method != kCryptNone;
}

} // namespace

void apply_document_options(PDFDOC& doc) {
  dynarray_free(doc.do_not_fix);
  doc.do_not_fix_length = 0;
  const VARNEL_OPTIONS& o = doc.options;
  for (int32_t i = 0; i < o.item_count && o.items; ++i) {
    const char* item = o.items[i];
    if (!item) continue;
    const char* v;
    if ((v = match_option_key(item, "AttachFile"))) {
      attach_file(doc, v);
    } else if ((v = match_option_key(item, "AddImage"))) {
      add_image_page(doc, v);
    } else if ((v = match_option_key(item, "OwnerPassword"))) {
      // A repeated item overwrites the earlier password, so the last one counts.
      copy_password(doc.owner_password, v);
    } else if ((v = match_option_key(item, "MetaAdd"))) {
      meta_add(doc, v);
    } else if ((v = match_option_key(item, "MetaRemove"))) {
      meta_remove(doc, v);
    } else if ((v = match_option_key(item, "MetaReplace"))) {
      meta_replace(doc, v);
    } else if ((v = match_option_key(item, "MagicComment"))) {
      doc.magic_comment = v;
    } else if ((v = match_option_key(item, "DoNotFix"))) {
      mark_do_not_fix(doc, v);
    }
  }
}

int check_xfa_abort(PDFDOC& doc) {
  if (!doc.options.abort_on_xfa) return 0;
  Value form = dict_get(doc.catalog, N_AcroForm);
  Value xfa = dict_get(form, N_XFA);
  if (xfa.type() == PDF_NULL) return 0;
  report_check_msg(doc, kMsgError, kMsgXfaRefused);
  return 1;
}

void require_owner_access(PDFDOC& doc) {
  if (!encrypted(doc)) return;
  const TARGETFLAGS& t = doc.targets;
  // A conversion stores its conformance word before this gate, so for other targets even owner
  // access ends in the throw below.
  if (doc.options.conformance == 0 || t.pdfe1 || t.pdf20 || t.pdfua1) {
    if (doc.owner_authenticated) return;
    if (doc.owner_password[0]) {
      try {
        read_encrypt_dict(doc, doc.owner_password);
      } catch (const VarnelError& e) {
        // The document is already open here, so a rejected owner password is reported as missing
        // rights; other codes pass unchanged.
        if (e.code == ENCRYPTED) throw_access_rights();
        throw;
      }
      // Reading without an error is not enough: the owner flag must be set too.
      if (doc.owner_authenticated) return;
    }
  }
  throw_access_rights();
}

} // namespace varnel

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
#include "xmp/info_sync.h"
#include "xmp/metadata_streams.h"
#include "xmp/triple_store.h"
#include "xmp/xmpdoc.h"

namespace varnel {

namespace {

// Message reported when a document with an XFA form is refused.
constexpr int32_t kMsgXfaRefused = 394;
// Longest property name a MetaRemove item names.
constexpr size_t kMaxPropertyName = 127;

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
      if (n <= kMaxDoNotFixCode) n = n * 10 + (*p - '0');
      ++p;
    }
    if (n < 1 || n > kMaxDoNotFixCode) continue;
    dynarray_grow_byte(doc.do_not_fix, n) = 1;
    if (n >= doc.do_not_fix_length) doc.do_not_fix_length = int32_t(n) + 1;
  }
}

// The property name of a MetaRemove value: the text up to its second ":", at most
// kMaxPropertyName bytes.
void property_name(const char* value, char (&name)[kMaxPropertyName + 1]) {
  size_t n = 0;
  int colons = 0;
  for (const char* p = value; *p && n < kMaxPropertyName; ++p) {
    if (*p == ':' && ++colons == 2) break;
    name[n++] = *p;
  }
  name[n] = 0;
}

void remove_metadata(PDFDOC& doc, const char* value) {
  sync_info_to_xmp(doc.xmp);
  char name[kMaxPropertyName + 1];
  property_name(value, name);
  constexpr char kPdfxPrefix[] = "pdfx:";
  constexpr size_t kPdfxLength = sizeof kPdfxPrefix - 1;
  if (std::strncmp(name, kPdfxPrefix, kPdfxLength) != 0) {
    meta_remove(doc.xmp, name);
    return;
  }
  const char* key = name + kPdfxLength;
  if (const char* property = info_key_to_pdfx(doc.xmp, key)) xmp_remove_property(doc.xmp, property);
  if (!*key) return;
  Value info = get_trailer_value(doc, builtin_name(N_Info));
  dict_remove(info, intern_name(key));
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
      copy_password(doc.owner_password, v);
    } else if ((v = match_option_key(item, "MetaAdd"))) {
      meta_add(doc, v);
    } else if ((v = match_option_key(item, "MetaRemove"))) {
      remove_metadata(doc, v);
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
  if (doc.options.conformance == 0 || t.pdfe1 || t.pdf20 || t.pdfua1) {
    if (doc.owner_authenticated) return;
    if (doc.owner_password[0]) {
      try {
        read_encrypt_dict(doc, doc.owner_password);
      } catch (const VarnelError& e) {
        if (e.code == ENCRYPTED) throw_access_rights();
        throw;
      }
      if (doc.owner_authenticated) return;
    }
  }
  throw_access_rights();
}

} // namespace varnel

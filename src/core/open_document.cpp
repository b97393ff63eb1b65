/*
 * Turns an input stream into a ready document in a fixed order: create it, set the profile and
 * password, attach the input, then read the cross-reference, encryption dictionary, catalog and
 * page count. The order matters: the encryption step uses the password copied earlier, and the
 * page count is stored only once the reads before it succeed. A failure in the reading steps
 * closes and deletes the document, then rethrows.
 */
#include "core/open_document.h"

#include <cmath>
#include <cstring>

#include "core/builtin_names.h"
#include "core/checked.h"
#include "core/decode_budget.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/document_ops.h"
#include "core/errors.h"
#include "core/file_stream.h"
#include "core/filter.h"
#include "core/host_callbacks.h"
#include "core/object_load.h"
#include "core/resolve.h"
#include "core/secure_wipe.h"
#include "core/security_handler.h"
#include "core/string_pool.h"
#include "core/targets.h"
#include "core/xref_read.h"

namespace varnel {

namespace {

// The page index that no document reaches: the walk then yields the page count.
constexpr int32_t kCountPagesIndex = 999999999;
constexpr uint32_t kRetagBit = 32;

int32_t count_pages(PDFDOC& doc) {
  // An index past the last page yields a number instead of a page; an integer or real is clamped
  // to 32 bits.
  Value count = get_page(doc, kCountPagesIndex);
  if (count.type() == PDF_INTEGER) return clamp_i32(count->u.i);
  if (count.type() == PDF_REAL) return clamp_real_to_i32(count->u.r);
  throw_typecheck();
}

} // namespace

PDFDOC* open_document(FILTER* input, const char* password, uint32_t profile) {
  PDFDOC* doc = nullptr;
  try {
    doc = document_create();
  } catch (...) {
    // No document holds the input yet, so it is released directly.
    filter_release(&input);
    throw;
  }
  install_object_loading();
  doc->log.callback = host_callbacks().on_log_text;
  pool_clear(doc->log.keys);
  set_target(*doc, profile);
  doc->targets.retag = (profile & kRetagBit) ? 1 : 0;
  if (password) {
    size_t n = std::strlen(password);
    // A longer password is cut to leave room for the terminator.
    if (n > sizeof doc->user_password - 1) n = sizeof doc->user_password - 1;
    std::memcpy(doc->user_password, password, n);
    doc->user_password[n] = 0;
  }
  doc->pdffile = input;
  doc->lexer_input = input;
  try {
    doc->decode_budget = decode_budget_for(input->length());
    read_xref(*doc);
    read_encrypt_dict(*doc, doc->user_password);
    if (resolve_ref(doc->catalog) != PDF_DICT) new_dict_value(doc->catalog, 3);
    int32_t pages = count_pages(*doc);
    // A negative count becomes 0, so loops up to page_count do nothing.
    if (pages < 0) pages = 0;
    doc->page_count = pages;
    doc->progress_total = pages;
  } catch (...) {
    document_close(*doc);
    document_delete(doc);
    throw;
  }
  return doc;
}

PDFDOC* open_document_file(const char* utf8_path, const char* password, uint32_t profile) {
  FILTER* input = filter_open_read(utf8_path);
  if (!input) throw_ioerror();
  return open_document(input, password, profile);
}

} // namespace varnel

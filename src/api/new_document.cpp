#include "api/new_document.h"

#include <cstring>

#include "core/builtin_names.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/host_callbacks.h"
#include "core/object_load.h"
#include "core/page_list.h"
#include "core/string_pool.h"
#include "core/targets.h"

namespace varnel {

namespace {

// Bit of the mode byte that asks for the document to be tagged anew.
constexpr uint32_t kRetagModeBit = 32;

} // namespace

Value new_indirect_object(PDFDOC& doc, const PDFVALUE& value) {
  int32_t num = 0;
  XREFENTRY* e = new_object_number(doc, num);
  assign_value(e->value, value);
  return Value::adopt(ref_value(num, 0, &doc));
}

void init_empty_document(PDFDOC& doc) {
  // Number 0 is the head of the free list in every file: hand it out once and free it again.
  int32_t zero = 0;
  XREFENTRY* first = new_object_number(doc, zero);
  first->generation = kFreeGeneration;

  Value pages;
  new_dict_value(pages, 3);
  dict_put(pages, N_Type, builtin_name_value(N_Pages));
  Value kids;
  new_array_value(kids, 0);
  dict_put(pages, N_Kids, kids);
  dict_put(pages, N_Count, int_value(0));
  Value pages_ref = new_indirect_object(doc, pages);

  Value catalog;
  new_dict_value(catalog, 3);
  dict_put(catalog, N_Type, builtin_name_value(N_Catalog));
  dict_put(catalog, N_Pages, pages_ref);
  Value root = new_indirect_object(doc, catalog);

  assign_value(doc.catalog, catalog);
  assign_value(doc.root, root);
  // The head section is the one the numbers were handed out from.
  XREFSECTION* head = doc.xref;
  release_value(head->trailer);
  new_dict_value(head->trailer, 3);
  dict_put(head->trailer, N_Root, root);
  doc.page_count = 0;
  forget_page_list(doc);
}

PDFDOC* create_new_document(const char* password, uint32_t mode) {
  PDFDOC* doc = document_create();
  try {
    install_object_loading();
    if (password) {
      size_t n = std::strlen(password);
      if (n > sizeof doc->user_password - 1) n = sizeof doc->user_password - 1;
      std::memcpy(doc->user_password, password, n);
      doc->user_password[n] = 0;
    }
    doc->log.callback = host_callbacks().on_log_text;
    init_empty_document(*doc);
    set_target(*doc, mode);
    doc->targets.retag = (mode & kRetagModeBit) ? 1 : 0;
    pool_clear(doc->log.keys);
  } catch (...) {
    document_delete(doc);
    throw;
  }
  return doc;
}

} // namespace varnel

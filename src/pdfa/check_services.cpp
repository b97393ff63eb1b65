#include "pdfa/check_services.h"

#include "content/colorspace_check.h"
#include "content/interpreter.h"
#include "content/output_intent.h"
#include "core/builtin_names.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/document_ops.h"
#include "core/host_callbacks.h"
#include "core/names.h"
#include "core/resolve.h"
#include "pdfa/fix_gate.h"

namespace varnel {

// Most rule passes are not in the library yet. Until they land, each one that a check meets
// logs "not checked yet: ..." once per document and finds nothing, and the rules that content
// calls release the values they are given.
namespace {

constexpr const char* kDocumentRules = "document rules (trailer, catalog, version)";

} // namespace

void check_trailer(PDFDOC& doc) { log_not_checked(doc, kDocumentRules); }
void check_catalog(PDFDOC& doc) { log_not_checked(doc, kDocumentRules); }
void check_pdf_2_0_rules(PDFDOC& doc) { log_not_checked(doc, kDocumentRules); }
void check_accessibility(PDFDOC& doc) { log_not_checked(doc, kDocumentRules); }
void check_all_objects(PDFDOC& doc, int32_t) { log_not_checked(doc, "object and stream rules"); }

void check_inline_image_filters(PDFDOC&, PDFVALUE& dict) { release_value(dict); }

} // namespace varnel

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

constexpr const char* kEmbeddedFiles = "embedded and associated files";
constexpr const char* kOptionalContent = "optional content";

} // namespace

void check_embedded_files(PDFDOC& doc) { log_not_checked(doc, kEmbeddedFiles); }
void report_unassociated_files(PDFDOC& doc) { log_not_checked(doc, kEmbeddedFiles); }
void check_embedded_files_tree(PDFDOC& doc, const PDFVALUE&) {
  log_not_checked(doc, kEmbeddedFiles);
}
void check_oc_properties(PDFDOC& doc) { log_not_checked(doc, kOptionalContent); }
void check_oc_configs(PDFDOC& doc) { log_not_checked(doc, kOptionalContent); }
void check_oc_usage(PDFDOC& doc, const PDFVALUE&) { log_not_checked(doc, kOptionalContent); }

void collect_af_entries(PDFDOC&, PDFVALUE& value) { release_value(value); }
void check_image_oc(PDFDOC&, const PDFVALUE&) {}
void check_jpx_stream(PDFDOC&, const PDFVALUE&, int32_t) {}

} // namespace varnel

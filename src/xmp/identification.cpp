#include "xmp/identification.h"

#include "core/document.h"
#include "pdfa/fix_gate.h"

namespace varnel {

namespace {
constexpr const char* kXmpRules = "XMP metadata (validation and conformance identification)";
}

void check_pdfa_id(XMPDOC&) {}
void update_xmp_identification(PDFDOC& doc, int32_t) { log_not_checked(doc, kXmpRules); }
void xmp_set_pdfa_id(XMPDOC&, const char*, const char*) {}

} // namespace varnel

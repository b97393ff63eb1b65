// Conformance identification in the XMP packet (pdfaid and the other identification schemas).
// Until they are built, these state, check and write no identification.
#pragma once

#include <cstdint>

namespace varnel {

struct PDFDOC;
struct XMPDOC;

// Reads the stated PDF/A part and conformance letter and validates the top-level properties.
void check_pdfa_id(XMPDOC& xmp);
// Checks and repairs the identification of the target in the XMP and the Info dictionary;
// a re-check does not raise the document's count of fixable findings.
void update_xmp_identification(PDFDOC& doc, int32_t recheck);
// Sets pdfaid:part and pdfaid:conformance (removed when conformance is null), and pdfaid:rev
// for part 4.
void xmp_set_pdfa_id(XMPDOC& xmp, const char* part, const char* conformance);

} // namespace varnel

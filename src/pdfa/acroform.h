// Interactive forms (check_acroform in check_services.h) and the PDF/E signature rules.
#pragma once

#include "core/values.h"

namespace varnel {

struct PDFDOC;

// PDF/E: a widget whose own /FT is /Sig is counted; its signature references must use
// DocMDP (388).
void check_signature_field(PDFDOC& doc, const PDFVALUE& widget);
// PDF/E, after the page walk: SigFlags against the signature fields counted (387), a
// usage-rights signature (389).
void check_signature_flags(PDFDOC& doc);

} // namespace varnel

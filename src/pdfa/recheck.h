// The re-check after repair and the output of a conversion: the repairs that need the whole
// document, a second run of the rules that counts what is left, the identification of the
// target in the XMP metadata and the write. fix_and_recheck itself is declared with the other
// entry points in check_services.h.
#pragma once

namespace varnel {

struct PDFDOC;

// Sets or removes the identification of the target in the document's XMP (and the PDF/X and
// PDF/E version keys of the Info dictionary), then rewrites the catalog's metadata stream when
// the XMP changed. The identification is stated only for a document with nothing left (error,
// fixable and XMP error counters all 0) or under ForcePDFA; an identification the document
// would no longer meet is removed.
void write_output_identification(PDFDOC& doc);

} // namespace varnel

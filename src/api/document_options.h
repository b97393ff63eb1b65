// What the drivers do with an opened document before it is checked or written: the second
// option pass, the XFA refusal and the encryption gate.
#pragma once

#include <cstdint>

namespace varnel {

struct PDFDOC;

// Highest fix number the DoNotFix item can block: the highest code of the message table, so
// every repair the library makes (the XMP language repair 538 among them) can be refused.
inline constexpr int32_t kMaxDoNotFixCode = 543;

// The second pass over the option list kept in doc.options: the items that act on an open
// document, in order (owner password, magic comment, DoNotFix, metadata edits; attached files
// and image pages). The DoNotFix table is emptied first. A file to attach or an image that
// cannot be opened is reported and skipped; an image file that no reader takes throws its code.
void apply_document_options(PDFDOC& doc);

// 1 when the AbortOnXFA option is set and the catalog's /AcroForm has an /XFA entry (message
// 394 is reported as an error first), else 0.
int check_xfa_abort(PDFDOC& doc);

// Returns when the document is not encrypted, or when the operation may rewrite it: no
// conformance target (or one of PDF/E-1, PDF/UA-1 and the PDF 2.0 based targets) and owner
// access, if need be by authenticating the OwnerPassword item. Otherwise ACCESS_RIGHTS.
void require_owner_access(PDFDOC& doc);

} // namespace varnel

// Opening a document: the whole sequence from an input stream to a PDFDOC whose
// cross-reference is read, whose password is authenticated and whose pages are counted.
#pragma once

#include <cstdint>

namespace varnel {

struct FILTER;
struct PDFDOC;

// Takes over input (also when it fails) and returns the open document, which the caller
// frees with document_delete. password may be null (the empty password); at most 255 bytes
// are used. profile is the conformance mode byte (bit 5 also asks for retagging). Every
// failure closes and frees the document and passes its code on: SYNTAXERROR, TYPECHECK and
// RANGECHECK for a file whose header or cross-reference cannot be read, ENCRYPTED for a
// password that does not open it, and the codes of the page-tree walk.
PDFDOC* open_document(FILTER* input, const char* password, uint32_t profile);

// The same from a file path; IOERROR when it cannot be opened.
PDFDOC* open_document_file(const char* utf8_path, const char* password, uint32_t profile);

} // namespace varnel

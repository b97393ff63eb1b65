// Documents that start from nothing (the CreateNew option): an empty catalog and page tree in
// memory, no input file. Also the one way assembly gives a value an object number of its own.
#pragma once

#include <cstdint>

#include "core/values.h"

namespace varnel {

struct PDFDOC;

// A new document: the password copied (at most 255 bytes kept), the log sink set to the
// host's log-text callback with its set of logged texts empty, the empty catalog and page
// tree, the conformance target of the mode byte and the retag flag from its bit 5 (32).
// LIMITCHECK without memory (nothing is left behind).
PDFDOC* create_new_document(const char* password, uint32_t mode);

// Gives a document without objects its page tree root << /Type /Pages /Kids [] /Count 0 >>,
// its catalog << /Type /Catalog /Pages ... >> (the document's catalog, and a reference to it
// its /Root) and the trailer << /Root ... >> of its head cross-reference section. Object
// number 0 stays free, so the new objects start at 1.
void init_empty_document(PDFDOC& doc);

// Stores the value as a new indirect object of the document and returns a reference to it.
Value new_indirect_object(PDFDOC& doc, const PDFVALUE& value);

} // namespace varnel

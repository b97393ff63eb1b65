// Loading indirect objects through the document's cross-reference data: the entry of a
// reference, found or made, loaded on first use from its file offset or its object stream and
// cached for the rest of the run; trailer lookups; numbers for new objects.
#pragma once

#include <cstdint>

#include "core/values.h"
#include "core/xref.h"

namespace varnel {

struct PDFDOC;
struct PDFNAME;

// The first non-null value of key in the trailers of the chain (in chain order; trailers that
// are references are skipped); null when none has it.
Value get_trailer_value(PDFDOC& doc, const PDFNAME* key);

// The entry of object num in the first section that holds it with generation gen (or, for
// gen 0, as a member of an object stream); null when none does.
XREFENTRY* find_xref_entry(PDFDOC& doc, int32_t num, int32_t gen);

// The entry that the reference names in its document's cross-reference data (find_xref_entry:
// nothing is loaded), or null.
XREFENTRY* find_ref_entry(const PDFVALUE& ref);
// Visits an indirect object once per pass: true when the reference's entry already carries the
// document's pass stamp; otherwise the entry gets it and the answer is false (also for a value
// that is not a reference, or a reference without an entry).
bool stamped_this_pass(PDFDOC& doc, const PDFVALUE& v);

// Hands out the next object number (in num) and its entry, which keeps load state 4 (no
// data) until the caller stores the object's value in it.
XREFENTRY* new_object_number(PDFDOC& doc, int32_t& num);
// Makes the objects made so far part of the document as it stands: the current allocation
// section ends at the last number handed out and the object count rises above them.
void adopt_new_objects(PDFDOC& doc);

// The entry of the reference (num, gen, document), loaded on first use; never null. An object
// that cannot be found or read reads as null; so does a reference to object 0 or below, which
// adds nothing to the cross-reference. UNDEFINEDRESULT for an object asked for while it is
// being parsed and for an entry without data. A document without an input file (a new one)
// finds only the objects made during the run.
XREFENTRY* load_object(const PDFVALUE& ref);

// Stores a copy of value as a new object (new_object_number, generation 0) and returns a
// reference to it. A document built in memory starts its numbers at 1.
Value add_new_object(PDFDOC& doc, const PDFVALUE& value);

// Points reference resolution at this layer.
// open_document does this; tests that build a document by hand call it themselves.
void install_object_loading();

} // namespace varnel

// Reading a document's cross-reference at open: the header and version, startxref, the chain
// of classic tables and cross-reference streams (/Prev, /XRefStm), /Root and /ID, and the
// merge of a long chain into one section.
#pragma once

#include <cstdint>

namespace varnel {

struct PDFDOC;
struct XREFSECTION;

// Header, version, startxref, the section chain, /Root, /ID, the next object number and the
// merge. Returns 1. SYNTAXERROR without a header in the first 2,047 bytes or with a bad minor
// version digit; TYPECHECK without any section or without a /Root reference; RANGECHECK and
// TYPECHECK for a malformed /ID.
int read_xref(PDFDOC& doc);

// Reads the classic table at offset with its trailer, linking its sections after tail (which
// moves to the last one). Without the keyword "xref" there the cross-reference is rebuilt
// from a scan of the file instead and nothing is linked. Returns the sections linked.
// SYNTAXERROR when "trailer" does not follow the entries.
int read_xref_table(PDFDOC& doc, XREFSECTION*& tail, int64_t offset);

// 1 when the cross-reference data at offset is a stream, 0 for a classic table (also sets
// the document's cross-reference-stream flag).
int probe_xref_kind(PDFDOC& doc, int64_t offset);

// Reads the number after "startxref" and checks the "%%EOF" line after it.
int64_t read_startxref(PDFDOC& doc);

// Merges the chain into one section (numbers 0 to the object count) when it has more than 4
// sections; entries that cannot move stay in their sections after it.
void merge_xref_sections(PDFDOC& doc);

} // namespace varnel

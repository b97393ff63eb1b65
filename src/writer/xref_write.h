// The end of a written file: the classic cross-reference table with its trailer, or the
// cross-reference stream, each followed by "startxref" and "%%EOF".
#pragma once

#include <cstdint>

namespace varnel {

struct FILTER;
struct PDFDOC;
struct XREFENTRY;

// "OOOOOOOOOO 00000 n\r\n": one in-use entry of a table, the offset in ten digits, zero-padded
// (as %010lld writes it).
void put_in_use_entry(FILTER& out, int64_t offset);

// "xref", one 20-byte entry per write position (no free list), "trailer" with the document's
// trailer cleaned of cross-reference-stream keys and given /Size and the output /ID, then
// "startxref". The output is flushed before the /ID is made, so its second identifier covers
// every byte before the trailer. UNDEFINEDRESULT for an object in the order that has no
// offset.
void write_xref_table(PDFDOC& doc);

// Builds the cross-reference stream for write positions a .. a + b - 1 into x's value (rows
// of /W [1 w 1], w from the largest offset c, PNG Up predictor, Flate). The caller writes the
// object. The output is flushed before the /ID is made. UNDEFINEDRESULT for a row whose object
// stream has no number in the output or an object in the order that has no offset.
void write_xref_stream(PDFDOC& doc, XREFENTRY& x, int32_t a, int32_t b, int64_t c, int64_t prev);

} // namespace varnel

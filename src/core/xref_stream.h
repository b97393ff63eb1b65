// Cross-reference streams: the /XRef stream dictionary and its binary entries.
#pragma once

#include <cstdint>

namespace varnel {

struct PDFDOC;
struct XREFSECTION;

// Reads the cross-reference stream at offset and links one section per subsection after
// tail (which moves to the last one linked); the first carries the stream's dictionary (its
// stream record detached) and the offset. Returns the number of sections linked (0 when no
// dictionary is there). UNDEFINED, TYPECHECK, SYNTAXERROR and RANGECHECK for a malformed
// dictionary; the decoders' codes.
int read_xref_stream(PDFDOC& doc, XREFSECTION*& tail, int64_t offset);

// Links section after tail (the end of the chain when tail is null) and moves tail to it.
void link_section(PDFDOC& doc, XREFSECTION*& tail, XREFSECTION* section);

// Most entries one section read from the file may have: beyond this the file could not list
// them.
int64_t xref_entry_cap(PDFDOC& doc);

} // namespace varnel

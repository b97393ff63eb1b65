// The linearised file layout: the front (header, linearisation dictionary, first-page
// cross-reference table and trailer), the hint stream, the first page's objects, the main part
// and the main cross-reference table.
#pragma once

namespace varnel {

struct FILTER;
struct PDFDOC;

// Writes the open document as a linearised file into out, which it takes over (closed and
// deleted at the end, also when a failure unwinds). A document without pages is written as a
// plain file. The document is changed in place by the passes, as for the plain writer.
void write_linearized_file(PDFDOC& doc, FILTER* out);

} // namespace varnel

// The linearised file layout: the front (header, linearisation dictionary, first-page
// cross-reference table and trailer), the hint stream, the first page's objects, the main part
// and the main cross-reference table; with the XRef option cross-reference streams in place of
// the tables (and, with CompressObjects, object streams).
#pragma once

namespace varnel {

struct FILTER;
struct LINEARSTATE;
struct PDFDOC;

// Cleans the page reference list once the objects are written: a reference to an object held
// in an object stream becomes one to that stream, and repeats within a page are dropped (the
// first is kept). The page start index follows.
void renumber_compact(PDFDOC& doc, LINEARSTATE& lin);

// Writes the open document as a linearised file into out, which it takes over (closed and
// deleted at the end, also when a failure unwinds). The objects go straight to the file and the
// hint data are inserted afterwards, so a file output must be open for reading too; an output
// without a descriptor gets the file assembled in memory and written to it at the end. A
// document without pages is written as a plain file. The document is changed in place by the
// passes, as for the plain writer.
void write_linearized_file(PDFDOC& doc, FILTER* out);

} // namespace varnel

// The plain (non-linearised) file writer: pre-passes, order, optional object streams, header
// and objects, then a classic cross-reference table or a cross-reference stream.
#pragma once

#include <cstdint>

namespace varnel {

struct FILTER;
struct PDFDOC;

// Writes the open document as a complete PDF file into out, which it takes over: the stream
// is closed (flushed) and deleted at the end, also when a failure unwinds (the failure then
// passes on; a partly written file stays as it is). The document is changed in place by the
// passes (see the pre-passes, the order and the output security). A null out only releases
// the output of an earlier write.
void write_document(PDFDOC& doc, FILTER* out);

// A file output gets a new 64 KiB write buffer of its own (a buffer it owned is released);
// other outputs are left as they are.
void give_output_buffer(FILTER& out);

// The header ("%PDF-x.y", the binary comment line, the magic comment) and every object that
// is not held in an object stream, in write order.
void write_header(PDFDOC& doc);

// Spaces up to position p - 1 and a line feed, so that the next byte is at p; nothing when the
// output is already at p or beyond.
void pad_with_spaces(FILTER& out, int64_t p);

} // namespace varnel

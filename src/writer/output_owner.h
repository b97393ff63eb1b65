// The writers' hold on their output stream for the length of one write.
#pragma once

namespace varnel {

struct FILTER;
struct PDFDOC;

// Makes out the document's output stream and runs write on it; afterwards, also when write
// raises (the failure then passes on), the output is closed and deleted and the write order
// dropped. A previous output of the document is released without touching its file; a null
// out only releases it.
void write_to_output(PDFDOC& doc, FILTER* out, void (*write)(PDFDOC& doc, FILTER& out));

} // namespace varnel

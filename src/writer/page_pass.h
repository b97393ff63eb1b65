// The writer's page pass: every page's content runs through the content interpreter, where
// images are checked and optimised where they are drawn and inline images are rewritten.
#pragma once

#include <cstdint>

namespace varnel {

struct PDFDOC;

// Interprets every page in order until the first index that yields no page dictionary.
// Transparency is refused while pages run when the highest output version is 1.3 or lower.
// A page whose content fails to run is logged and left as it is; the pass goes on. Once every
// page has run, each image drawn is optimised once, for its largest draw.
// In a save whose options read nothing of the runs, a page whose content can change nothing
// (page_pass.cpp says when) is not run: only its resources are walked.
void prepass_pages(PDFDOC& doc);

// Test support, process-wide: the gate's switch (on unless a test turns it off: every page then
// runs) and the number of pages whose content run the gate spared.
bool& page_gate_enabled();
int64_t& pages_spared_count();

} // namespace varnel

// The writer's page pass: every page's content runs through the content interpreter, where
// images are checked and optimised where they are drawn and inline images are rewritten.
#pragma once

namespace varnel {

struct PDFDOC;

// Interprets every page in order until the first index that yields no page dictionary.
// Transparency is refused while pages run when the highest output version is 1.3 or lower.
// A page whose content fails to run is logged and left as it is; the pass goes on. Once every
// page has run, each image drawn is optimised once, for its largest draw.
void prepass_pages(PDFDOC& doc);

} // namespace varnel

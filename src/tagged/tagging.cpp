#include "tagged/tagging.h"

#include "core/document.h"
#include "core/host_callbacks.h"
#include "pdfa/fix_gate.h"

namespace varnel {

// Automatic tagging is not in the library yet: the document is left untagged as it is.
void autotag_document(PDFDOC& doc) {
  log_not_checked(doc, "automatic tagging (ReTag)");
  // The host's page-structure source is told that tagging has ended.
  host_callbacks().get_page_structure(-1, nullptr);
}

} // namespace varnel

#include "xmp/metadata_streams.h"

#include "core/document.h"
#include "pdfa/fix_gate.h"

namespace varnel {

// Loading packets from metadata streams, writing them back and the metadata items are not in
// the library yet: until they are, these find no packet and change nothing.
void meta_add(PDFDOC&, const char*) {}
void meta_remove(XMPDOC&, const char*) {}
void meta_replace(PDFDOC&, const char*) {}
void sync_metadata_for_write(PDFDOC& doc) {
  if (doc.options.conformance != 0) log_not_checked(doc, "Info dictionary synchronisation");
}

} // namespace varnel

#include "xmp/xmpdoc.h"

#include <cstring>
#include <string>

#include "core/document.h"

namespace varnel {

void xmp_create(XMPDOC& xmp, PDFDOC* doc) {
  xmp = XMPDOC{};
  xmp.doc = doc;
}

void xmp_destroy(XMPDOC& xmp) { xmp = XMPDOC{}; }

// The metadata model (packet reader, property store and writer) is not in the library yet:
// until it is, these services find no packet and change nothing.
void meta_add(PDFDOC&, const char*) {}
void meta_remove(XMPDOC&, const char*) {}
void meta_replace(PDFDOC&, const char*) {}
void xmp_remove_property(XMPDOC&, const char*) {}
void sync_info_to_xmp(XMPDOC&) {}
void sync_metadata_for_write(PDFDOC&) {}

const char* info_key_to_pdfx(XMPDOC&, const char*) { return nullptr; }

} // namespace varnel

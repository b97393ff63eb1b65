#include "fonts/font_services.h"

#include "core/document.h"
#include "core/memstream.h"
#include "core/names.h"
#include "core/object_load.h"
#include "core/opstack.h"
#include "core/resolve.h"
#include "core/stream_open.h"
#include "core/value_access.h"
#include "pdfa/fix_gate.h"
#include "tagged/tagging.h"

namespace varnel {

void convert_fonts_to_cid(PDFDOC&) {}

void embed_missing_fonts(PDFDOC& doc) { log_not_checked(doc, kFontRulesNotChecked); }
void write_font_cidsets(PDFDOC&) {}

// The font-request record and the font-file embedding come with the font embedder; until
// then no request is made and the font stays as it is.
void find_substitute_font(PDFDOC&, const PDFVALUE&, const PDFVALUE&) {}

// Until the font embedder shares identical streams, every call stores a new stream object.
Value reuse_embedded_font(PDFDOC& doc, PDFVALUE& dict, PDFOSTREAM* data) {
  flate_compress_stream(dict, data, 0);
  return add_new_object(doc, dict);
}

} // namespace varnel

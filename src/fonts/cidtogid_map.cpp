#include "fonts/cidtogid_map.h"

#include "core/document.h"
#include "fonts/font_services.h"
#include "fonts/truetype_reader.h"

namespace varnel {

void build_cidtogidmap(PDFDOC&, FILTER&, const PDFVALUE&, int32_t, const PDFVALUE&) {}

std::vector<uint16_t> read_gsub_vert_map(TTSTREAM&) { return {}; }

} // namespace varnel

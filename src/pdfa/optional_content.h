// Rules on the document's optional content properties (the catalog's /OCProperties) and on the
// optional content of images. The catalog rules decide which of them run for the target.
#pragma once

#include <cstdint>

#include "core/values.h"

namespace varnel {

struct PDFDOC;

// PDF/A-2 and later, and the PDF/X targets that allow optional content: every configuration
// named uniquely, without /AS, with an /Order that lists every group.
void check_oc_properties(PDFDOC& doc);
// One configuration against the document's groups (/OCGs): /Name, /AS and /Order repaired.
void check_oc_config(PDFDOC& doc, const PDFVALUE& config, const PDFVALUE& groups);
// Whether the group is an element of the order array or of the arrays nested in it down to
// depth 20 (references followed); each nested array is searched once per call.
bool find_in_oc_order(PDFDOC& doc, const PDFVALUE& group, const PDFVALUE& order, int32_t depth);
// PDF/UA-2: configurations named, without /AS.
void check_oc_configs(PDFDOC& doc);
// PDF/E: no usage application of the configuration names the categories CreatorInfo or User.
void check_oc_usage(PDFDOC& doc, const PDFVALUE& config);

} // namespace varnel

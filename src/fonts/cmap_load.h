// Loading CMaps: from an embedded CMap stream, the names Identity-H and Identity-V, the base
// encoding names, or a CMap file that the host's CMap finder names. Each CMap is made once per
// value and kept in one of the document's caches (VALUEMAP).
#pragma once

#include <cstdint>

#include "core/values.h"

namespace varnel {

struct PDFDOC;
struct CMAP;
struct VALUEMAP;

// The CMap of the value, owned by the cache, or null (null is not cached, so a later request
// tries again). host_lookup is 1 for Encoding CMaps and the registry Unicode CMaps (a name
// other than the built-in ones is then asked of the host's get_cmap_path) and 0 for
// ToUnicode CMaps. CMaps loaded with the flag, and Identity-H and Identity-V, get an empty
// used-code set. CMaps loaded by name inside one another nest at most
// limits::kMaxCMapNesting deep, and a name met again inside its own load loads as not found.
// Under PDF/A an embedded CMap with a CID above 65,535 is reported (kind 4, code 247) at its
// stream object. What reading a CMap stream reported is reported again each time the cached
// CMap is asked for.
CMAP* load_cmap(PDFDOC& doc, VALUEMAP& cache, const PDFVALUE& value, int32_t host_lookup);

} // namespace varnel

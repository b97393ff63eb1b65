// The document's colour transforms by (source, target) colour space: each pair gets one Little
// CMS transform, made once and reused for every colour, image row and function sample of that
// pair until the document is destroyed. The colour converter (image/color_converter.h) is the
// only client.
//
// Transforms work on 16-bit samples (0 to 65535) with 1, 3 or 4 channels a side (grey, RGB,
// CMYK or Lab by the profile's colour space) and the relative colorimetric intent; those to a
// grey profile use black-point compensation, so that black stays black. Handles are Little
// CMS's cmsHTRANSFORM (a void*). A caller reads the channel counts with transform_channels and
// converts with cmsDoTransform.
#pragma once

#include <cstdint>

#include "core/dynarray.h"
#include "core/values.h"

namespace varnel {

struct PDFDOC;

struct TRANSFORMCACHEENTRY {
  PDFVALUE source; // keys, copies owned by the entry (compared with values_equal)
  PDFVALUE target;
  void* transform; // owned by the cache
};

// Entries 0 to count - 1 are in use, in the order in which they were made; a lookup takes the
// first match. Nothing is removed before the cache is cleared, and no null transform is stored.
struct TRANSFORMCACHE {
  DYNARRAY<TRANSFORMCACHEENTRY> entries;
  int32_t count = 0;
};

// The transform from source to target, or null: when they are equal (values_equal), when the
// source has no profile (built and added to the profile cache on first use), when the target
// has no profile in the profile cache (the converter registers it when its target is set), or
// when Little CMS cannot make it (not remembered: the next request tries again). The cache
// keeps the transform; callers must not delete it. Throws what build_profile throws.
void* get_color_transform(PDFDOC& doc, const PDFVALUE& source, const PDFVALUE& target);

// The channel count of a transform's input or output pixel format (cmsGetTransformInputFormat,
// cmsGetTransformOutputFormat): bits 3 to 6.
inline int32_t transform_channels(uint32_t format) { return int32_t((format >> 3) & 15); }

// Deletes every transform, releases every key, frees the storage; the cache is left empty.
void clear_transform_cache(TRANSFORMCACHE& cache);

} // namespace varnel

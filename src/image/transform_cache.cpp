/*
 * Returns the Little CMS transform for a pair of colour spaces by searching the document's list
 * from the front and building one only when no entry has equal keys. Profiles come from the
 * document's profile cache: a source profile not found there is built and added, while a target
 * profile has to be there already. The pixel formats follow from the colour spaces of the two
 * profiles. Clearing the cache ends the life of every handle handed out before.
 */
#include "image/transform_cache.h"

#include <lcms2.h>

#include "core/debug.h"
#include "core/document.h"
#include "core/value_access.h"
#include "image/profile_cache.h"

namespace varnel {

namespace {

// The 16-bit pixel format of a profile's colour space; one not listed is taken as grey.
cmsUInt32Number pixel_format(cmsHPROFILE profile) {
  switch (cmsGetColorSpace(profile)) {
  case cmsSigRgbData:
    return TYPE_RGB_16;
  case cmsSigCmykData:
    return TYPE_CMYK_16;
  case cmsSigLabData:
    return TYPE_Lab_16;
  default:
    return TYPE_GRAY_16;
  }
}

} // namespace

void* get_color_transform(PDFDOC& doc, const PDFVALUE& source, const PDFVALUE& target) {
  if (values_equal(source, target)) return nullptr;
  TRANSFORMCACHE& cache = doc.transforms;
  for (int32_t i = 0; i < cache.count; ++i) {
    const TRANSFORMCACHEENTRY& e = cache.entries.ptr[i];
    if (values_equal(e.source, source) && values_equal(e.target, target)) return e.transform;
  }

  void* from = find_profile(doc.profiles, source);
  if (!from) {
    from = build_profile(doc, source);
    if (!from) return nullptr;
    add_profile(doc.profiles, source, from);
  }
  void* to = find_profile(doc.profiles, target);
  // A source profile added just above stays in the profile cache even when this returns null, so a
  // later request does not build it again.
  if (!to) return nullptr;

  const cmsUInt32Number in = pixel_format(from);
  const cmsUInt32Number out = pixel_format(to);
  debug_print("inputformat: %X\n", unsigned(in));
  debug_print("outputformat: %X\n", unsigned(out));
  // Without black-point compensation a grey target lifts the source's black (DeviceCMYK K 100%
  // through a press profile would come out a dark grey).
  const cmsUInt32Number flags =
      cmsGetColorSpace(to) == cmsSigGrayData ? cmsFLAGS_BLACKPOINTCOMPENSATION : 0;
  cmsHTRANSFORM t = cmsCreateTransform(from, in, to, out, INTENT_RELATIVE_COLORIMETRIC, flags);
  if (!t) return nullptr;

  TRANSFORMCACHEENTRY* e;
  // Growing the list can throw, and no entry holds the new transform yet, so it is deleted here
  // before the exception goes on.
  try {
    e = &dynarray_at(cache.entries, cache.count);
  } catch (...) {
    cmsDeleteTransform(t);
    throw;
  }
  copy_value(e->source, source);
  copy_value(e->target, target);
  e->transform = t;
  // The count goes up last, so a search meets only entries whose keys and transform are filled in.
  ++cache.count;
  return t;
}

void clear_transform_cache(TRANSFORMCACHE& cache) {
  for (int32_t i = 0; i < cache.count; ++i)
    cmsDeleteTransform(cache.entries.ptr[i].transform);
  dynarray_destroy(cache.entries, [](TRANSFORMCACHEENTRY& e) {
    release_value(e.source);
    release_value(e.target);
    e.transform = nullptr;
  });
  cache.count = 0;
}

} // namespace varnel

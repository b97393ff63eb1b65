#include "image/color_convert.h"

#include <lcms2.h>

#include "pdfa/fix_gate.h"

namespace varnel {

void clear_profile_cache(PROFILECACHE& cache) {
  dynarray_destroy(cache.entries, [](PROFILECACHEENTRY& e) {
    if (e.profile) cmsCloseProfile(static_cast<cmsHPROFILE>(e.profile));
    e.profile = nullptr;
  });
  cache.count = 0;
}

void clear_transform_cache(TRANSFORMCACHE& cache) {
  dynarray_destroy(cache.entries, [](TRANSFORMCACHEENTRY& e) {
    if (e.transform) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(e.transform));
    e.transform = nullptr;
    release_value(e.source);
    release_value(e.target);
  });
  cache.count = 0;
}

void release_color_conversion(COLORCONVSTATE& state) {
  release_value(state.target_space);
  release_value(state.target_profile);
}

// The image re-encoders and the colour converter are not in the library yet: until they are,
// images and pages are left as they are.
void optimize_image(PDFDOC&, PDFVALUE&) {}
void rewrite_content_stream(PDFDOC&, PDFVALUE& stream) { release_value(stream); }
void convert_document_colors(PDFDOC& doc) { log_not_checked(doc, "colour conversion"); }
void walk_content_streams(PDFDOC& doc) {
  log_not_checked(doc, "inline images of every content stream (PDF 2.0)");
}

} // namespace varnel

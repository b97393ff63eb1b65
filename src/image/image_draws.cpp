#include "image/image_draws.h"

#include <cmath>

#include "core/document.h"
#include "core/resolve.h"
#include "image/image_optimizer.h"

namespace varnel {

void note_image_draw(PDFDOC& doc, const PDFVALUE& image) {
  Value body(image);
  resolve_ref(body);
  if (!value_is_stream(body)) return;
  IMAGEDRAWS& d = doc.image_draws;
  const double inv = std::fabs(doc.gstate.inv_ctm_det);
  auto [at, added] = d.index.try_emplace(body->u.dict, d.images.size());
  if (added) {
    d.images.push_back(IMAGEDRAW{Value(image), inv, false});
    return;
  }
  IMAGEDRAW& draw = d.images[at->second];
  // A NaN never replaces a real placement.
  if (inv < draw.inv_det || std::isnan(draw.inv_det)) draw.inv_det = inv;
}

void optimize_drawn_images(PDFDOC& doc) {
  IMAGEDRAWS& d = doc.image_draws;
  for (size_t i = 0; i < d.images.size(); ++i) {
    if (d.images[i].done) continue;
    d.images[i].done = true;
    Value image = d.images[i].image;
    optimize_image_at(doc, image, d.images[i].inv_det);
  }
}

void reset_image_draws(IMAGEDRAWS& draws) {
  draws.index.clear();
  draws.images.clear();
}

} // namespace varnel

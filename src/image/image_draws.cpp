/*
 * Collects image draws in document state, keyed by resolved dictionary, and later hands each image
 * to the optimiser with its smallest inverse determinant. Colour conversions keep a separate index
 * and list, so neither pass uses up the other's turn. reset_image_draws empties both.
 */
#include "image/image_draws.h"

#include <cmath>

#include "core/document.h"
#include "core/resolve.h"
#include "image/image_optimizer.h"

namespace varnel {

void note_image_draw(PDFDOC& doc, const PDFVALUE& image) {
  IMAGEDRAWS& d = doc.image_draws;
  Value body(image);
  resolve_ref(body);
  if (!value_is_stream(body)) return;
  // Not a number: no placement, which any real draw replaces.
  const double inv = d.unplaced > 0 ? std::nan("") : std::fabs(doc.gstate.inv_ctm_det);
  // The current size is the position the push below fills, so index and list must grow together.
  auto [at, added] = d.index.try_emplace(body->u.dict, d.images.size());
  if (added) {
    d.images.push_back(IMAGEDRAW{Value(image), inv, false});
    return;
  }
  // Draws of 1 and then 0.25 keep 0.25.
  IMAGEDRAW& draw = d.images[at->second];
  // A NaN never replaces a real placement.
  if (inv < draw.inv_det || std::isnan(draw.inv_det)) draw.inv_det = inv;
}

void optimize_drawn_images(PDFDOC& doc) {
  IMAGEDRAWS& d = doc.image_draws;
  for (size_t i = 0; i < d.images.size(); ++i) {
    if (d.images[i].done) continue;
    // Set before the call, so a later run does not take this image again.
    d.images[i].done = true;
    Value image = d.images[i].image;
    optimize_image_at(doc, image, d.images[i].inv_det);
  }
}

bool first_colour_conversion(PDFDOC& doc, const PDFVALUE& image) {
  Value body(image);
  resolve_ref(body);
  if (!value_is_stream(body)) return false;
  IMAGEDRAWS& d = doc.image_draws;
  auto [at, added] = d.colour_index.try_emplace(body->u.dict, d.colour_converted.size());
  (void)at;
  if (added) d.colour_converted.push_back(body);
  return added;
}

void reset_image_draws(IMAGEDRAWS& draws) {
  draws.unplaced = 0;
  draws.index.clear();
  draws.images.clear();
  draws.colour_index.clear();
  draws.colour_converted.clear();
}

} // namespace varnel

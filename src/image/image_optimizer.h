// The image optimiser: re-encodes one image XObject in place as the options ask (bit depth,
// colour components, pixel size, compression), decoding it row by row through its decoder
// chain, the row pipeline and an encoder. The stream's data and dictionary change together once
// the new data is complete; an image that cannot be processed keeps both as they were, with an
// INFO line saying why it was left alone or a WARNING line saying why it failed, and the
// operation goes on.
#pragma once

#include "core/values.h"

namespace varnel {

struct PDFDOC;

// The image (a reference or a stream dictionary; anything else is left alone) drawn where the
// inverse determinant of the transformation matrix is inv_ctm_det: its effective resolution is
// 72 x sqrt(|width x height x inv_ctm_det|) pixels per inch. Never throws.
void optimize_image_at(PDFDOC& doc, const PDFVALUE& image, double inv_ctm_det);

} // namespace varnel

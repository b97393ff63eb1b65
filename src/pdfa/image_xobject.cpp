// The image XObject rule at every Do of an image: the image loses /Name and its draw is noted
// for the image optimiser, which re-encodes each image once the page pass has gathered every
// draw. The rule's own checks of the image come with the rule passes.
#include "core/dict.h"
#include "core/resolve.h"
#include "image/image_draws.h"
#include "pdfa/check_services.h"

namespace varnel {

void check_image_xobject(PDFDOC& doc, PDFVALUE& image_in) {
  Value image = Value::adopt(image_in);
  image_in = PDFVALUE{};
  Value body(image);
  resolve_ref(body);
  if (body.type() != PDF_DICT) return;
  dict_remove(body, N_Name);
  note_image_draw(doc, image);
}

} // namespace varnel

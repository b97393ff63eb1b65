#include "fonts/truetype_subset.h"

#include "core/document.h"
#include "fonts/font_services.h"
#include "fonts/font_state.h"
#include "fonts/truetype_reader.h"

namespace varnel {

void glyphset_delete(GLYPHSET* set) {
  if (!set) return;
  release_value(set->program);
  dynarray_free(set->bits);
  delete set;
}

void subset_fonts(PDFDOC&) {}

} // namespace varnel

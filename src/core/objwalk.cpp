/*
 * Zeroing the depth makes a later objwalk_next return 0 at once.
 */
#include "core/objwalk.h"

#include "core/value_access.h"

namespace varnel {

void objwalk_free(OBJWALK& w) {
  dynarray_free(w.frames);
  w.current = nullptr;
  w.index = 0;
  w.depth = 0;
  w.max_depth = 0;
}

} // namespace varnel

#include "core/objwalk.h"

#include "core/value_access.h"

namespace varnel {

void objwalk_push(OBJWALK& w) {
  if (!w.current) return;
  uint8_t t = w.current->type;
  if (t != PDF_REF && t != PDF_ARRAY && t != PDF_STRING && t != PDF_DICT) return;
  w.index = 0;
  OBJWALKFRAME& f = dynarray_at(w.frames, w.depth);
  f.container = w.current;
  f.index = 0;
  f.user[0] = w.user[0];
  f.user[1] = w.user[1];
  f.user[2] = w.user[2];
  ++w.depth;
  if (w.max_depth < w.depth) w.max_depth = w.depth;
}

int objwalk_next(OBJWALK& w) {
  while (w.depth > 0) {
    OBJWALKFRAME& f = w.frames.ptr[w.depth - 1];
    w.current = f.container;
    w.index = f.index;
    w.user[0] = f.user[0];
    w.user[1] = f.user[1];
    w.user[2] = f.user[2];
    ++f.index;
    const PDFVALUE& c = *w.current;
    if (c.type == PDF_ARRAY) {
      if (c.u.array && w.index < c.u.array->length) return 1;
      --w.depth;
    } else if (c.type == PDF_DICT) {
      if (c.u.dict && w.index < c.u.dict->nslots) return 1;
      --w.depth;
    } else {
      --w.depth;
      return 1;
    }
  }
  w.current = nullptr;
  w.max_depth = 0;
  return 0;
}

void objwalk_free(OBJWALK& w) {
  dynarray_free(w.frames);
  w.current = nullptr;
  w.index = 0;
  w.depth = 0;
  w.max_depth = 0;
}

} // namespace varnel

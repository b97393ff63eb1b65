// OBJWALK: the document's iterative depth-first walk over values. It follows no references
// and does not guard against cycles: its users load the object behind a reference, push it,
// and stamp the cross-reference entries they enter.
#pragma once

#include <cstdint>

#include "core/dynarray.h"
#include "core/values.h"

namespace varnel {

struct OBJWALKFRAME {
  PDFVALUE* container;
  int32_t index;
  int32_t user[3];
};

struct OBJWALK {
  DYNARRAY<OBJWALKFRAME> frames;
  PDFVALUE* current = nullptr; // before a push: the value to push; after a step: the container
  int32_t index = 0;           // after a step: the element to visit in current
  int32_t user[3] = {0, 0, 0}; // saved with each frame, restored when the walk returns to it
  int32_t depth = 0;           // frames in use
  int32_t max_depth = 0;       // deepest point of the walk in progress; 0 after a walk
};

// Pushes current when it is a reference, array, string or dictionary; else nothing.
// LIMITCHECK when the frames cannot grow. Inline with the step below: a walk makes one push
// and one step per element of every value it visits.
inline void objwalk_push(OBJWALK& w) {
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

// 1 when the walk stands at a further element (current, index and user words set); 0 at the
// end (current null, maximum depth 0). A pushed reference or string yields one step.
inline int objwalk_next(OBJWALK& w) {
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
// Ends any walk in progress and frees the frames.
void objwalk_free(OBJWALK& w);

} // namespace varnel

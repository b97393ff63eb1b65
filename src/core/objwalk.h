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
// LIMITCHECK when the frames cannot grow.
void objwalk_push(OBJWALK& w);
// 1 when the walk stands at a further element (current, index and user words set); 0 at the
// end (current null, maximum depth 0). A pushed reference or string yields one step.
int objwalk_next(OBJWALK& w);
// Ends any walk in progress and frees the frames.
void objwalk_free(OBJWALK& w);

} // namespace varnel

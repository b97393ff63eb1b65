#include "content/colorspace_check.h"

#include "core/document.h"
#include "core/errors.h"
#include "core/opstack.h"

namespace varnel {

namespace {
COLORSPACE_OBSERVER g_observer = nullptr;
}

COLORSPACE_OBSERVER set_colorspace_observer(COLORSPACE_OBSERVER fn) {
  COLORSPACE_OBSERVER old = g_observer;
  g_observer = fn;
  return old;
}

// The colour-space rules are not in the library yet. Until they are, a check records nothing
// but hands the use to the observer, and the group stack only keeps its count.
void check_colorspace(PDFDOC& doc, PDFVALUE& colorspace, COLORROLE roles) {
  Value cs = Value::adopt(colorspace);
  colorspace = PDFVALUE{};
  if (g_observer) g_observer(doc, cs, roles | doc.color.content_roles);
}

void check_rendering_intent(PDFDOC&) {
  if (opp > 0) opstack_pop(1);
}

void push_group_colorspace(PDFDOC&, PDFVALUE& owner) { release_value(owner); }

void pop_group_colorspaces(PDFDOC& doc, int32_t depth) {
  COLORUSE& c = doc.color;
  while (c.group_count > depth && c.group_count > 0) {
    --c.group_count;
    if (static_cast<uint32_t>(c.group_count) < c.group_spaces.cap)
      release_value(c.group_spaces.ptr[c.group_count]);
  }
}

} // namespace varnel

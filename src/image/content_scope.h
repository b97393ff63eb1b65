// The document's current resources, their owner and the content nesting depth, set for the
// time of one nested content conversion (a page, form, pattern, glyph procedure or appearance)
// and given back when it ends, also when an exception passes.
#pragma once

#include "core/values.h"

namespace varnel {

struct PDFDOC;

class ContentScope {
public:
  ContentScope(PDFDOC& doc, const PDFVALUE& resources, const PDFVALUE& owner);
  ~ContentScope();
  ContentScope(const ContentScope&) = delete;
  ContentScope& operator=(const ContentScope&) = delete;

private:
  PDFDOC& doc_;
  Value resources_;
  Value owner_;
};

} // namespace varnel

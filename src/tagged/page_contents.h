// The per-page entry points of the content rewriting: the annotations of a page and the
// content of a page with every form it draws.
#pragma once

#include "core/values.h"

namespace varnel {

struct PDFDOC;
struct TAGPAGESTATE;

// Every annotation of the page that has a /Subtype loses /StructParent; annotations without
// one are left alone. The state (the tagging pass's) must be null: tagging is not built yet.
void tag_annotations(PDFDOC& doc, const PDFVALUE& page, TAGPAGESTATE* state);

// Rewrites every stream of the page's /Contents with one rewriter (operands and open
// sequences carry over from one stream to the next) and every form the content draws, with
// the page's own or inherited /Resources as the page and current resources. The state must
// be null, as for tag_annotations.
void tag_page_contents(PDFDOC& doc, const PDFVALUE& page, TAGPAGESTATE* state);

} // namespace varnel

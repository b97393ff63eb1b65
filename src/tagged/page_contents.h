// The per-page entry points of the content rewriting: the annotations of a page and the
// content of a page with every form it draws.
#pragma once

#include "core/values.h"

namespace varnel {

struct PDFDOC;
struct TAGSTATE;

// Every annotation of the page that has a /Subtype loses /StructParent; annotations without
// one are left alone. With the tagging pass's state every one but a /Popup gets an element
// (/Link, /Form inside a /P for a widget, /Annot) under the current element, a ParentTree key
// as its /StructParent, and becomes an indirect object when /Annots held it directly.
void tag_annotations(PDFDOC& doc, const PDFVALUE& page, TAGSTATE* state);

// Rewrites every stream of the page's /Contents with one rewriter (operands and open
// sequences carry over from one stream to the next) and every form the content draws, with
// the page's own or inherited /Resources as the page and current resources. With the tagging
// pass's state the strings and images the page's program names get MCIDs, the rest becomes
// artifacts, and the page and the forms get /StructParents; a content stream the pass met
// before is rewritten into a copy of its own.
void tag_page_contents(PDFDOC& doc, const PDFVALUE& page, TAGSTATE* state);

} // namespace varnel

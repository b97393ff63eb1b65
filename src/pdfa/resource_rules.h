// What a page, a form, a Type 3 font or a pattern lists in its resources: the XObjects and the
// fonts (check_resources and check_font are in check_services.h), and the fonts whose
// ToUnicode maps a code to a value no text may hold.
#pragma once

#include "core/values.h"

namespace varnel {

struct PDFDOC;

// Outside PDF/A: every form of the XObject dictionary (consumed) is checked on its own with
// its content, every image counted; each XObject once per pass.
void check_xobjects(PDFDOC& doc, PDFVALUE& xobjects);
// Lists the font (consumed) for the ToUnicode repair when its ToUnicode maps a code to 0,
// U+FEFF, U+FFFD or U+FFFE; each font once.
void note_tounicode_fix(PDFDOC& doc, PDFVALUE& font);

} // namespace varnel

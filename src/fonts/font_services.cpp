#include "fonts/font_services.h"

#include "core/document.h"
#include "core/names.h"
#include "core/opstack.h"
#include "pdfa/fix_gate.h"

namespace varnel {

// The font readers and writers are not in the library yet. Until they are, shown text is
// taken off the stack unchecked, and the font passes change nothing.
void check_text_show(PDFDOC&, int32_t op_id) {
  if (opp > 0) opstack_pop(1);
  if (op_id == N_dquote && opp > 0) opstack_pop(opp >= 2 ? 2 : 1);
}

void check_type3_font(PDFDOC&, PDFVALUE& font) { release_value(font); }
void subset_type0_cmaps(PDFDOC&) {}
void convert_fonts_to_cid(PDFDOC&) {}
void subset_fonts(PDFDOC&) {}

namespace {
constexpr const char* kFontRules = "fonts (embedding, glyphs, widths, Unicode maps)";
}

void fix_tounicode(PDFDOC& doc) { log_not_checked(doc, kFontRules); }
void embed_missing_fonts(PDFDOC& doc) { log_not_checked(doc, kFontRules); }
void fix_font_widths(PDFDOC& doc) { log_not_checked(doc, kFontRules); }
void write_font_cidsets(PDFDOC&) {}

// The font-request record and the font-file embedding come with the font embedder; until
// then no request is made and the font stays as it is.
void find_substitute_font(PDFDOC&, const PDFVALUE&, const PDFVALUE&) {}

} // namespace varnel

#include "fonts/font_services.h"

#include "core/document.h"
#include "core/names.h"
#include "core/opstack.h"
#include "core/resolve.h"
#include "core/value_access.h"
#include "pdfa/fix_gate.h"
#include "tagged/tagging.h"

namespace varnel {

namespace {

// Whether a text operand shows at least one code: a non-empty string, or a TJ array holding one.
bool shows_codes(const PDFVALUE& operand) {
  Value v(operand);
  resolve_ref(v);
  if (v.type() == PDF_STRING) return value_length(v) > 0;
  if (v.type() != PDF_ARRAY) return false;
  const int32_t n = value_length(v);
  for (int32_t i = 0; i < n; ++i) {
    Value e = array_get(v, i);
    if (resolve_ref(e) == PDF_STRING && value_length(e) > 0) return true;
  }
  return false;
}

} // namespace

// The glyph checks are not in the library yet. Until they are, shown text is taken off the
// stack unchecked, except that the first code of each text element is checked against the
// structure tree as the glyph checks do, and the font passes change nothing.
void check_text_show(PDFDOC& doc, int32_t op_id) {
  Value text;
  if (opp > 0) text = Value(opstack_operand(1));
  if (opp > 0) opstack_pop(1);
  if (op_id == N_dquote && opp > 0) opstack_pop(opp >= 2 ? 2 : 1);
  const GSTATE& gs = doc.gstate;
  if (gs.render_mode == 7 || resolved_type(gs.font) != PDF_DICT) return;
  if (doc.loc.element_kind != kElementText) next_content_element(doc.loc, kElementText);
  if (!shows_codes(text)) return;
  if (doc.loc.sub_index < 0) {
    check_content_tagged(doc, "TEXT");
    doc.loc.sub_index = 0;
  }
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

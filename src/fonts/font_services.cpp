#include "fonts/font_services.h"

#include "core/debug.h"
#include "core/document.h"
#include "core/host_callbacks.h"
#include "core/names.h"
#include "core/opstack.h"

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

const char* find_substitute_font(PDFDOC& doc, const char* font_name) {
  FONTSTATE& f = doc.fonts;
  f.substitute_name[0] = '\0';
  f.substitute_path[0] = '\0';
  FONTREQUEST request{font_name, f.substitute_name, f.substitute_path, -1};
  host_callbacks().locate_font_file(&request);
  f.substitute_path[kFontSubstitutionTextSize - 1] = '\0';
  if (f.substitute_path[0] == '\0') {
    debug_print("!!! NO SUBSTITUTE FONT for %s !!!\n", font_name ? font_name : "");
    return nullptr;
  }
  debug_print("Found fontfile %s for %s\n", f.substitute_path, font_name ? font_name : "");
  return f.substitute_path;
}

} // namespace varnel

#include "fonts/tounicode_fix.h"

#include <memory>

#include "core/debug.h"
#include "core/document.h"
#include "core/memstream.h"
#include "core/varnel_int.h"
#include "fonts/cmap.h"
#include "fonts/cmap_blocks.h"
#include "fonts/cmap_load.h"
#include "fonts/cmap_writer.h"
#include "fonts/font_record.h"
#include "fonts/font_services.h"
#include "fonts/font_usage.h"
#include "pdfa/fix_gate.h"

namespace varnel {

namespace {

bool forbidden_value(int32_t v) { return v == 0 || v == 0xFEFF || v == 0xFFFD || v == 0xFFFE; }

// The usage record of the font: for a Type 0 font that of its first descendant.
FONTUSAGE* usage_of(PDFDOC& doc, const PDFVALUE& font) {
  Value subtype = dict_get(font, N_Subtype);
  if (name_id(subtype) != N_Type0) return find_fontusage(doc.fonts, font);
  return find_fontusage(doc.fonts, first_descendant(font));
}

} // namespace

void write_ucmap(PDFDOC& doc, const PDFVALUE& font) {
  Value tounicode = dict_get(font, N_ToUnicode);
  {
    Value resolved(tounicode);
    resolve_ref(resolved);
    if (!value_is_stream(resolved)) return;
  }
  if (doc.targets.pdfua2) report_check_msg(doc, kMsgFixable, 528);
  CMAP* cmap = load_cmap(doc, doc.fonts.tounicode_maps, tounicode, 0);
  if (!cmap) return;
  FONTUSAGE* usage = usage_of(doc, font);
  if (!usage) return;
  // A forbidden value of a code the checks looked up keeps the ToUnicode as it is; the map
  // is changed only once that is known.
  for (int32_t code = 0; code <= 0xFFFE; ++code) {
    const int32_t v = codemap_get(&cmap->codes, code);
    if (!forbidden_value(v)) continue;
    const bool looked_up = bitset_test(usage->unicode_checked, code);
    debug_print("%04X => %04X %d\n", unsigned(code), unsigned(v), looked_up ? 1 : 0);
    if (looked_up) return;
  }
  for (int32_t code = 0; code <= 0xFFFE; ++code)
    if (forbidden_value(codemap_get(&cmap->codes, code))) codemap_set(cmap->codes, code, -1);
  cmap->forbidden_count = -1;

  auto data = std::make_unique<PDFOSTREAM>();
  write_ucmap_opening(*data, font, false, "<0000><FFFF>");
  CODEBLOCKS b;
  // Every code counts: a run spanning a removed code would map it again.
  b.value = [&](int32_t code) {
    const int32_t v = codemap_get(&cmap->codes, code);
    return v > 0 ? v : kCodeUnmapped;
  };
  b.pages = cmap;
  b.unicode = true;
  b.unicode_pool = cmap;
  write_code_blocks(b, *data);
  Value ref = close_cmap_stream(doc, std::move(data));
  Value target(font);
  dict_put(target, N_ToUnicode, ref);
  report_object_msg(doc, font, kMsgFixable, 276);
}

int32_t count_forbidden_unicode(PDFDOC& doc, const PDFVALUE& tounicode) {
  CMAP* cmap = load_cmap(doc, doc.fonts.tounicode_maps, tounicode, 0);
  if (!cmap || !cmap_has_code_map(*cmap)) return 0;
  // Asked at every font selection of the content: the count is kept with the map until its
  // codes change.
  if (!debug_bit(0x200)) {
    if (cmap->forbidden_count < 0)
      cmap->forbidden_count = codemap_count_if(&cmap->codes, 0, 0xFFFE, forbidden_value);
    return cmap->forbidden_count;
  }
  int32_t n = 0;
  for (int32_t code = 0; code <= 0xFFFE; ++code) {
    const int32_t v = codemap_get(&cmap->codes, code);
    if (!forbidden_value(v)) continue;
    if (debug_bit(0x200)) debug_print("ToUnicode %04X -> %04X\n", unsigned(code), unsigned(v));
    ++n;
  }
  return n;
}

void fix_tounicode(PDFDOC& doc) {
  FONTSTATE& fonts = doc.fonts;
  for (int32_t i = 0; i < fonts.tounicode_fix_count && uint32_t(i) < fonts.tounicode_fixes.cap;
       ++i) {
    Value font(fonts.tounicode_fixes.ptr[i]);
    Value base = dict_get(font, N_BaseFont);
    Value subtype = dict_get(font, N_Subtype);
    debug_print("ToUnicode fix: %s (%s)\n", name_text(&base.get()), name_text(&subtype.get()));
    write_ucmap(doc, font);
  }
}

} // namespace varnel

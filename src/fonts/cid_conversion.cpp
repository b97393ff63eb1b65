/*
 * Keeps a per-document list of font values with their glyph tables, searched from the start so
 * that a font registers once.
 */
#include "fonts/cid_conversion.h"

#include <cstring>

#include "core/document.h"
#include "core/value_access.h"

namespace varnel {

void register_cid_conversion(PDFDOC& doc, const int32_t glyphs[256], const PDFVALUE& font) {
  FONTSTATE& fonts = doc.fonts;
  for (int32_t i = 0;
       i < fonts.cid_conversion_count && static_cast<uint32_t>(i) < fonts.cid_conversions.cap; ++i)
    if (values_equal(fonts.cid_conversions.ptr[i].font, font)) return;
  CIDCONVERSION& e = dynarray_at(fonts.cid_conversions, fonts.cid_conversion_count);
  copy_value(e.font, font);
  std::memcpy(e.glyphs, glyphs, sizeof e.glyphs);
  // Counted last, so a throw while the entry is filled leaves it outside the searched range.
  ++fonts.cid_conversion_count;
}

} // namespace varnel

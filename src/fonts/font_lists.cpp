/*
 * Keeps the document's two font work lists free of duplicates through one linear search-and-append
 * helper, whose result also decides whether a trace line is written.
 */
#include "fonts/font_lists.h"

#include "core/debug.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/value_access.h"

namespace varnel {

bool append_font_once(DYNARRAY<PDFVALUE>& list, int32_t& count, const PDFVALUE& font) {
  // The count is held apart from the array, so the index is checked against cap as well.
  for (int32_t i = 0; i < count && uint32_t(i) < list.cap; ++i)
    if (values_equal(list.ptr[i], font)) return false;
  PDFVALUE& slot = dynarray_grow_value(list, count);
  assign_value(slot, font);
  // Raised last: if growing or assigning throws, the count still covers only filled slots.
  ++count;
  return true;
}

std::string font_entry_text(const PDFVALUE& font, BUILTIN_NAME key) {
  Value entry = dict_get(font, key);
  if (entry.type() == PDF_NULL) return "NullName";
  return name_text(&entry.get());
}

void record_font_to_embed(PDFDOC& doc, const PDFVALUE& font) {
  if (!append_font_once(doc.fonts.fonts_to_embed, doc.fonts.embed_count, font)) return;
  // The temporary strings live until the call ends, so their c_str() pointers stay valid.
  debug_print("Font to embed: %s (%s)\n", font_entry_text(font, N_BaseFont).c_str(),
              font_entry_text(font, N_Subtype).c_str());
}

void record_widths_to_fix(PDFDOC& doc, const PDFVALUE& font) {
  if (!append_font_once(doc.fonts.widths_to_fix, doc.fonts.widths_count, font)) return;
  debug_print("Widths to fix: %s (%s)\n", font_entry_text(font, N_BaseFont).c_str(),
              font_entry_text(font, N_Subtype).c_str());
}

} // namespace varnel

/*
 * Empties the font state at two depths. reset_font_state releases what the per-run lists hold and
 * sets their counts to 0; free_font_state begins with that reset and then gives up the arrays,
 * both CMap maps, the usage table and the glyph-name pool. The reset itself leaves the usage table
 * and the maps alone, so usage records and loaded CMaps outlive it.
 */
#include "fonts/font_state.h"

#include <cstring>

#include "fonts/valuemap.h"

namespace varnel {

namespace {
void release_cid_conversions(FONTSTATE& fonts) {
  // Bounded by the capacity as well as the count, so a count larger than the allocation cannot
  // lead past the array.
  for (int32_t i = 0;
       i < fonts.cid_conversion_count && static_cast<uint32_t>(i) < fonts.cid_conversions.cap; ++i)
    release_value(fonts.cid_conversions.ptr[i].font);
  fonts.cid_conversion_count = 0;
}
} // namespace

void clear_fontusage_table(FONTSTATE& fonts) {
  for (int32_t i = 0; i < fonts.font_usage_count && static_cast<uint32_t>(i) < fonts.font_usage.cap;
       ++i) {
    FONTUSAGEENTRY& e = fonts.font_usage.ptr[i];
    release_value(e.font);
    fontusage_delete(e.usage);
    e.usage = nullptr;
  }
  fonts.font_usage_count = 0;
  // current_usage borrows a record that the table owns; left set, it would point at one just
  // deleted.
  fonts.current_usage = nullptr;
  // The index finds entries by their position, so it has to go together with them.
  value_index_free(fonts.usage_index);
}

void reset_font_state(FONTSTATE& fonts) {
  release_counted(fonts.type0_cmaps, fonts.type0_cmap_count);
  release_counted(fonts.fonts_to_embed, fonts.embed_count);
  release_cid_conversions(fonts);
  for (int32_t i = 0; i < fonts.glyph_set_count && static_cast<uint32_t>(i) < fonts.glyph_sets.cap;
       ++i) {
    glyphset_delete(fonts.glyph_sets.ptr[i]);
    fonts.glyph_sets.ptr[i] = nullptr;
  }
  fonts.glyph_set_count = 0;
  release_counted(fonts.widths_to_fix, fonts.widths_count);
  release_counted(fonts.tounicode_fixes, fonts.tounicode_fix_count);
  release_counted(fonts.reused_fonts, fonts.reused_font_count);
  std::memset(fonts.substitute_name, 0, sizeof fonts.substitute_name);
  std::memset(fonts.substitute_path, 0, sizeof fonts.substitute_path);
}

void free_font_state(FONTSTATE& fonts) {
  reset_font_state(fonts);
  valuemap_clear(fonts.cmaps);
  valuemap_clear(fonts.tounicode_maps);
  clear_fontusage_table(fonts);
  dynarray_free(fonts.font_usage);
  free_value_array(fonts.type0_cmaps);
  free_value_array(fonts.fonts_to_embed);
  dynarray_destroy(fonts.cid_conversions, [](CIDCONVERSION& e) { release_value(e.font); });
  dynarray_free(fonts.glyph_sets);
  free_value_array(fonts.widths_to_fix);
  free_value_array(fonts.tounicode_fixes);
  free_value_array(fonts.reused_fonts);
  dynarray_free(fonts.reused_font_sizes);
  pool_destroy(fonts.glyph_names);
  fonts.glyph_names_filled = 0;
}

} // namespace varnel

/*
 * Empties and frees the per-document tagging state. free_tag_state runs the reset first, so that
 * the values held in the arrays are released before the arrays themselves; the tagger's own three
 * values survive a reset and go only there.
 */
#include "tagged/tag_state.h"

namespace varnel {

void pop_marked_content(TAGDOCSTATE& t, int32_t depth) {
  if (depth < 0) depth = 0;
  for (; t.mc_depth > depth; --t.mc_depth) {
    // Depth can exceed the array's capacity; such levels have no entry to release and are only
    // counted down.
    if (static_cast<uint32_t>(t.mc_depth - 1) >= t.mcstack.cap) continue;
    MCSTACKENTRY& e = t.mcstack.ptr[t.mc_depth - 1];
    release_value(e.tag);
    release_value(e.properties);
  }
}

void reset_tag_state(TAGDOCSTATE& t) {
  pop_marked_content(t, 0);
  release_value(t.mcid_table);
  release_value(t.role_map);
  release_counted(t.struct_checks, t.struct_check_count);
  release_counted(t.struct_seen, t.struct_seen_count);
  t.last_heading_level = kNoHeadingYet;
  t.list_items = t.list_parts = t.table_headers = 0;
  t.parent_tree_start = t.kid_index = t.walk_depth = 0;
  t.current_ns = nullptr;
}

void free_tag_state(TAGDOCSTATE& t) {
  reset_tag_state(t);
  free_mcstack_array(t.mcstack);
  free_value_array(t.struct_checks);
  free_value_array(t.struct_seen);
  release_value(t.struct_current);
  release_value(t.last_figure);
  release_value(t.tag_page);
}

} // namespace varnel

#include "tagged/tag_state.h"

namespace varnel {

void reset_tag_state(TAGSTATE& t) {
  for (int32_t i = 0; i < t.mc_depth && static_cast<uint32_t>(i) < t.mcstack.cap; ++i)
    release_value_pair(&t.mcstack.ptr[i].tag);
  t.mc_depth = 0;
  release_value(t.mcid_table);
  release_value(t.role_map);
  release_counted(t.struct_checks, t.struct_check_count);
  release_counted(t.struct_seen, t.struct_seen_count);
}

void free_tag_state(TAGSTATE& t) {
  reset_tag_state(t);
  free_mcstack_array(t.mcstack);
  free_value_array(t.struct_checks);
  free_value_array(t.struct_seen);
}

} // namespace varnel

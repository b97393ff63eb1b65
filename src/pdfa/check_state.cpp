#include "pdfa/check_state.h"

namespace varnel {

void reset_check_state(CHECKSTATE& s) {
  release_counted(s.fixes, s.fix_count);
  release_counted(s.af_entries, s.af_count);
  for (int32_t& c : s.page_counters)
    c = 0;
  s.resource_checks[0] = s.resource_checks[1] = 0;
  s.images_drawn = 0;
  s.first_pass = 0;
  s.javascript = 0;
  s.locator.holders.clear();
  s.locator.pass = -1;
  pool_clear(s.not_checked);
}

void free_check_state(CHECKSTATE& s) {
  reset_check_state(s);
  free_value_array(s.fixes);
  free_value_array(s.af_entries);
  s.locator.holders = {};
  pool_destroy(s.not_checked);
}

} // namespace varnel

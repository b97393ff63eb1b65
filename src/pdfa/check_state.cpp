/*
 * Empties the check state between runs, keeping list storage, or frees it entirely; freeing starts
 * with a reset.
 */
#include "pdfa/check_state.h"

namespace varnel {

void reset_check_state(CHECKSTATE& s) {
  release_counted(s.fixes, s.fix_count);
  release_counted(s.af_entries, s.af_count);
  s.page_transparency = 0;
  s.fonts_found = s.images_found = s.link_pages = s.signature_fields = 0;
  s.first_pass = 0;
  s.javascript = 0;
  s.embedded_pdf_verdicts.clear();
  s.locator.holders.clear();
  // An emptied map must not pass as made; check_pass itself keeps its value.
  s.locator.pass = -1;
  pool_clear(s.not_checked);
  s.length_scan_bytes = 0;
}

void free_check_state(CHECKSTATE& s) {
  // Releases the held values before their arrays go.
  reset_check_state(s);
  free_value_array(s.fixes);
  free_value_array(s.af_entries);
  s.embedded_pdf_verdicts = {};
  s.locator.holders = {};
  pool_destroy(s.not_checked);
}

} // namespace varnel

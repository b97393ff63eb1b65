// What the checking framework keeps in the document between its passes: recorded fixes,
// associated files, the page and resource rule counters.
#pragma once

#include <cstdint>

#include "core/dynarray.h"
#include "core/values.h"

namespace varnel {

struct CHECKSTATE {
  DYNARRAY<PDFVALUE> fixes; // recorded fixes applied before writing
  int32_t fix_count = 0;
  DYNARRAY<PDFVALUE> af_entries; // associated files: pairs (object, file specification)
  int32_t af_count = 0;
  int32_t page_counters[4] = {0, 0, 0, 0}; // page rules: per-run and per-page counters
  int32_t resource_checks[2] = {0, 0};     // resource rules: what was checked
  int32_t images_drawn = 0;
  int32_t first_pass = 0;
};

// Per-run state: lists emptied (values released, storage kept), counters 0.
void reset_check_state(CHECKSTATE& s);
void free_check_state(CHECKSTATE& s);

} // namespace varnel

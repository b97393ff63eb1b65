// What the tagged-PDF checks keep in the document: the marked-content stack, the structure
// elements of the current page by MCID and the lists of the structure-tree checks.
#pragma once

#include <cstdint>

#include "core/dynarray.h"
#include "core/values.h"

namespace varnel {

struct TAGSTATE {
  DYNARRAY<MCSTACKENTRY> mcstack;
  int32_t mc_depth = 0;
  PDFVALUE mcid_table;              // structure elements by MCID of the current page, or null
  PDFVALUE role_map;                // the structure tree's /RoleMap
  DYNARRAY<PDFVALUE> struct_checks; // structure elements waiting for their checks
  int32_t struct_check_count = 0;
  DYNARRAY<PDFVALUE> struct_seen; // structure elements already checked
  int32_t struct_seen_count = 0;
};

// Per-run state: the marked-content depth 0 (entries released), lists emptied, values null.
void reset_tag_state(TAGSTATE& t);
void free_tag_state(TAGSTATE& t);

} // namespace varnel

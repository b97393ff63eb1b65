// The checker's colour-use state kept in the document: which device families the pages use
// and in which roles, the output intent's components and profile, the rerun decision and the
// stack of transparency-group colour spaces.
#pragma once

#include <cstdint>

#include "core/dynarray.h"
#include "core/values.h"

namespace varnel {

struct COLORUSE {
  PDFVALUE output_intents;     // the output-intent array in force
  PDFVALUE intent_profile;     // profile of the output intent in force (per page under PDF/A-4)
  PDFVALUE doc_intent_profile; // the document's own output-intent profile
  int32_t intent_components;   // components of the output intent in force
  int32_t doc_intent_components;
  uint32_t gray_usage; // COLORROLE bits per device family
  uint32_t rgb_usage;
  uint32_t cmyk_usage;
  uint32_t other_usage;
  uint32_t rerun_mask;
  int32_t default_space_mode;
  int32_t cmyk_profile_choice;
  uint32_t content_roles; // roles of the content being interpreted
  DYNARRAY<PDFVALUE> separation_list;
  int32_t separation_count;
  DYNARRAY<PDFVALUE> group_spaces; // transparency-group colour-space stack
  int32_t group_count;
  DYNARRAY<PDFVALUE> profile_ids; // profile identity cache (pairs: stream, identity)
  int32_t profile_id_count;
};

// Per-run state to its start: usage words, rerun mask, component counts and output-intent
// values cleared, the lists emptied (their storage kept).
void reset_color_use(COLORUSE& c);
// Releases everything and frees the storage.
void free_color_use(COLORUSE& c);

} // namespace varnel

// The checker's colour-use state kept in the document: which device families the pages use
// and in which roles, the output intent's components and profile, the rerun decision and the
// stack of transparency-group colour spaces.
#pragma once

#include <cstdint>

#include "core/dynarray.h"
#include "core/values.h"

namespace varnel {

// One entry of the profile identity cache: a profile stream's dictionary (held), the first
// stream seen with the same identity (held) and the identity.
struct PROFILEIDENTRY {
  PDFVALUE key;
  PDFVALUE result;
  uint8_t identity[16];
};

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
  int32_t group_accept_mask; // device spaces the innermost group admits: -1 unknown
  DYNARRAY<PROFILEIDENTRY> profile_id_cache;
  int32_t profile_id_count;
  PDFVALUE intent_cmyk_identity; // PDF/A-4: identity of the CMYK output profile
  PDFVALUE default_rgb_space;    // [/ICCBased stream] built for /DefaultRGB, once
  PDFVALUE default_cmyk_space;   // the same for /DefaultCMYK
};

// Per-run state to its start: usage words, rerun mask, component counts and output-intent
// values cleared, the lists emptied (their storage kept).
void reset_color_use(COLORUSE& c);
// Releases everything and frees the storage.
void free_color_use(COLORUSE& c);

} // namespace varnel

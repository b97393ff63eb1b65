// Output intents: building them from the host's profile files, checking the /OutputIntents
// of the catalog (or of a PDF/A-4 page), external profile references, and the colour decision
// passes that compare the device colour that the content used with the chosen intent.
#pragma once

#include <cstdint>

#include "core/builtin_names.h"
#include "core/values.h"

namespace varnel {

struct PDFDOC;

// A new output intent (/S subtype) embedding the profile file as a profile stream of n
// components becomes the catalog's only output intent; intent_components from its profile.
void make_output_intent(PDFDOC& doc, const char* path, int32_t n, BUILTIN_NAME subtype);
// The same with a DestOutputProfileRef in place of the embedded profile.
void make_output_intent_ref(PDFDOC& doc, const char* path, BUILTIN_NAME subtype);
// Gives the document an output intent with the subtype and an RGB profile: a copy of an
// existing RGB intent, else one from the host's RGB profile.
void ensure_output_intent(PDFDOC& doc, BUILTIN_NAME subtype);

// Checks a DestOutputProfileRef (messages 368 to 375); 1 when it has no counted fault.
// Sets intent_components from /ProfileCS.
int32_t check_profile_ref(PDFDOC& doc, const PDFVALUE& ref);
// Checks the /OutputIntents of the catalog or of a page and chooses the intent of the target's
// subtype; differing profiles make the array be rebuilt around the chosen one.
void check_output_intent_array(PDFDOC& doc, PDFVALUE& holder);
// The catalog's intents before the pages (not PDF/X-4p and PDF/X-5pg).
void check_output_intents(PDFDOC& doc);
// PDF/X-4p and PDF/X-5pg: intents must reference their profile.
void check_output_intents_ref(PDFDOC& doc);

// The colour decision passes after the pages.
void check_pdfa_output_intent(PDFDOC& doc);
void check_pdfe_output_intent(PDFDOC& doc);
void fix_pdfx_output_intent(PDFDOC& doc);

// 1 when an output intent has a valid CMYK profile. The chosen intent's state is kept.
int32_t find_cmyk_output_intent(PDFDOC& doc);
// Adds a copy of the first CMYK intent with the wanted subtype to /OutputIntents.
void clone_output_intent(PDFDOC& doc, BUILTIN_NAME subtype);

} // namespace varnel

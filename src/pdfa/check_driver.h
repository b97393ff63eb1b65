// The check driver's own steps: the target the XMP identification states, the colour rerun
// decision after the first page pass and the pass over the pages again when RGB and CMYK meet.
// run_checks itself is declared with the other entry points in check_services.h.
#pragma once

#include <cstdint>

namespace varnel {

struct PDFDOC;

// The mode byte of the PDF/A target that a stated part (1 to 4) and conformance letter (a
// character code, 0 none; compared upper-cased) name; -1 for a part outside 1 to 4.
int32_t xmp_target_mode(int32_t part, int32_t letter);

// Replaces the document's target by the one its XMP states, clearing every PDF/A switch the
// opening set first (so that a file is never checked as two parts at once); nothing when no
// part 1 to 4 is stated.
void take_target_from_xmp(PDFDOC& doc);

// The output intents of the catalog: referenced profiles for PDF/X-4p and PDF/X-5pg, else
// embedded ones.
void check_output_intents_for_target(PDFDOC& doc);

// Device colour use against the output intent after the pages, by target (PDF/A, PDF/X,
// PDF/E); the location's object is cleared first.
void check_device_colour_for_target(PDFDOC& doc);

// The device families used that the chosen output intent does not cover: 1 Gray, 2 RGB,
// 4 CMYK, 8 another space under PDF/X-1a (or PDF/X-3 without a 4-component intent).
uint32_t color_rerun_mask(const PDFDOC& doc);

} // namespace varnel

// The rules behind check_colorspace: validation and replacement of embedded ICC profiles,
// the Separation consistency repair, the DeviceN and Indexed rules, deep equality of values
// and stream data.
#pragma once

#include <cstdint>

#include "content/colorspace_check.h"
#include "core/values.h"

namespace varnel {

struct PDFDOC;

// Validates the profile of an ICCBased space once per pass stamp and, under a conformance
// target, replaces an invalid one by the host's profile (message 391).
void check_iccbased_profile(PDFDOC& doc, const PDFVALUE& colorspace);
// The Separation consistency rule (PDF/A-2 and later): a Separation whose colourant an earlier
// one named differently takes the earlier alternate space and tint transform (message 264).
void check_separation_space(PDFDOC& doc, const PDFVALUE& colorspace);
// The DeviceN rules (PDF/E, PDF/A-2 and later): colourant count, NChannel, Colorants.
void check_devicen_space(PDFDOC& doc, const PDFVALUE& colorspace);
// The size of an Indexed space's lookup table (message 481).
void check_indexed_lookup(PDFDOC& doc, const PDFVALUE& colorspace);
// Deep equality below nesting depth 20: integers equal reals of the same value, dictionaries
// compare slot by slot (so slot order matters), and streams their decoded data.
bool values_deep_equal(const PDFVALUE& a, const PDFVALUE& b, int32_t depth);
bool stream_data_equal(const PDFVALUE& a, const PDFVALUE& b);

} // namespace varnel

// Device colour recorders: every DeviceGray, DeviceRGB and DeviceCMYK use is recorded by role
// for the document's output-intent decision and, on the rerun pass, reported by role; under
// the Default-space switches DeviceRGB and DeviceCMYK uses are covered by /DefaultRGB and
// /DefaultCMYK spaces inserted into the resources being interpreted.
#pragma once

#include <cstdint>

#include "content/colorspace_check.h"
#include "core/values.h"

namespace varnel {

struct PDFDOC;

// 1 when the current resources define the Default space (/DefaultGray, /DefaultRGB or
// /DefaultCMYK) as a space that is not a device space. Inherited resources with a /ColorSpace
// become the owner's /Resources on the way.
int32_t has_resource_colorspace(PDFDOC& doc, const PDFNAME* name);

void record_gray_use(PDFDOC& doc, COLORROLE roles);
void record_rgb_use(PDFDOC& doc, COLORROLE roles);
void record_cmyk_use(PDFDOC& doc, COLORROLE roles);

// 1 when the innermost transparency-group colour space admits a device space of n (1, 3 or 4)
// components; the answer is cached until the group stack changes.
int32_t group_accepts_device_space(PDFDOC& doc, int32_t n);

} // namespace varnel

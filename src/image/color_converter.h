// The colour converter: every Little CMS conversion of a document (content colours, inline
// images, image rows, Indexed tables, tint functions, shadings) goes through the document's one
// COLORCONVERTER. The colour conversion sets its target once per walk; each user sets the
// source space of the colour it is about to convert, tests the transform it gets and converts
// components through it (or, for whole rows, calls cmsDoTransform on the transform with 16-bit
// samples). Transforms come from the caches of image/transform_cache.h.
//
// Also the grey target space: the calibrated grey colour space that a grey conversion names
// wherever it must name a colour space.
#pragma once

#include <cstdint>

#include "core/values.h"
#include "image/profile_cache.h"
#include "image/transform_cache.h"

namespace varnel {

struct FILTER;
struct PDFDOC;

struct COLORCONVERTER {
  void* transform = nullptr;  // cmsHTRANSFORM from source to target, or null: nothing to convert
                              // (owned by the transform cache, never deleted here)
  PDFVALUE source;            // the current source colour space (a copy owned here; null at first)
  PDFVALUE target;            // the target colour space (a copy owned here; null until set)
  double input[4] = {};       // source components, 0 to 1 (Lab already scaled)
  double output[4] = {};      // target components, 0 to 1
  int32_t in_channels = 0;    // channels of the transform's input format (0 without transform)
  int32_t out_channels = 0;   // channels of the transform's output format (0 without transform)
  int32_t lab_source = 0;     // 1 when the source is an array whose element 0 is /Lab
  PDFDOC* document = nullptr; // the document that holds the converter (set by its reset)
};

// Sets the target space (value consumed). The same target again changes nothing; another one
// drops the transform and registers the target's profile in the profile cache. An output
// intent's profile stream becomes the target only as a grey (/N 1) or CMYK (/N 4) profile of
// that colour space: the target is then the name DeviceGray or DeviceCMYK, whose profile it
// becomes for the rest of the document; any other stream leaves no target, so the first source
// makes it DeviceGray. A target whose profile cannot be built stays set and nothing converts to
// it. TYPECHECK when such a stream's /N is not a number.
void converter_set_target(COLORCONVERTER& converter, PDFVALUE& value);

// Sets the source space (value consumed) and returns the transform from it to the target, or
// null when there is nothing to convert: the source equals the target (the document's grey
// target space counts as DeviceGray), or one of them has no profile. With no target set the
// target becomes DeviceGray first. The same source again, while it has a transform, costs one
// comparison. Throws what building its profile throws (TYPECHECK for a Cal or Lab space without
// a usable WhitePoint), leaving no transform.
void* converter_set_source(COLORCONVERTER& converter, PDFVALUE& value);

// The 16-bit sample of a component: clamped to 0 to 1 (NaN as 0), times 65535, truncated.
uint16_t component_sample(double component);

// Converts input into output through the transform (one pixel); without a transform the output
// is left as it was.
void converter_convert(COLORCONVERTER& converter);

// Reads in_channels components from the operand stack, just below its top depth operands (in
// stack order; references followed; integers and reals, TYPECHECK for anything else, with
// input untouched), scales Lab components (L / 100, (a + 128) / 255, (b + 128) / 255), converts
// them and writes each target component with write_real and a blank. Nothing is read or written
// when the stack holds fewer than in_channels + depth operands. Assumes the source has just been
// set and has a transform.
void converter_convert_operands(COLORCONVERTER& converter, FILTER& out, int32_t depth);

// The grey target space into out (assigned), which out returns: the name DeviceGray under a
// PDF/X-1a target; otherwise a reference to the document's one calibrated grey space object
// [/CalGray <</WhitePoint [0.9505 1 1.089] /Gamma 2.2>>], made on first use.
PDFVALUE& gray_target_space(PDFDOC& doc, PDFVALUE& out);

// True when the colour space is the document's grey target space object (as its reference or,
// references followed, as its array).
bool is_gray_target_space(PDFDOC& doc, const PDFVALUE& colorspace);

// Forgets every colour profile, transform and converter state of the document, its grey
// target space object and what a colour walk replaced, as if nothing had been converted yet (a
// split part restored to the document as read; the document's destruction).
void reset_color_conversion(PDFDOC& doc);

} // namespace varnel

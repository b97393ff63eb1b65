// The colour that functions compute, in a whole-document colour conversion: tint transforms of
// Separation and DeviceN spaces and the functions of shadings rewritten to output colour in the
// target space. The caller first makes the space the function outputs the source of the
// document's converter (converter_set_source).
#pragma once

#include "core/names.h"
#include "core/values.h"

namespace varnel {

struct PDFDOC;

// The conversion's target space into out (assigned): the grey target space under ConvertToGray,
// else the name DeviceCMYK.
PDFVALUE& conversion_target_space(PDFDOC& doc, PDFVALUE& out);

// Whether convert_function can convert the function (possibly a reference) through the
// converter as it stands: the converter has a transform and the function is one it can map
// (a sampled function whose Range matches the source's channels, allowed bit depth and a
// Decode long enough; an exponential function whose C0 and C1 have the source's channel count;
// a stitching function whose functions all can; a calculator function whose result the fixed
// formulas map to the target). A function met again inside itself cannot.
bool function_convertible(PDFDOC& doc, const PDFVALUE& function);

// Converts the function in place so that it outputs colour in the target space, with a Range
// for it; a function converted earlier in the same walk is left as it is. False, with nothing
// changed, when function_convertible says no.
bool convert_function(PDFDOC& doc, const PDFVALUE& function);

// The colour array under key in the dictionary, converted through the converter into a new
// array of the target's channel count. A missing entry takes fallback (null: stays missing).
// False, with nothing changed, when the entry is no array of exactly the source's channel
// count of numbers.
bool convert_color_array(PDFDOC& doc, PDFVALUE& dict, PDFNAME* key, const PDFVALUE& fallback);

// Inserts text before the last closing brace of the calculator program (its data decoded); a
// program without one stays as it is.
void append_postscript_code(PDFVALUE& function, const char* text);

} // namespace varnel

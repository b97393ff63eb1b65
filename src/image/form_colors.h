// Form XObjects, tiling patterns and annotations in a whole-document colour conversion: their
// content rewritten with their own resources, annotation colours made neutral grey.
#pragma once

#include "core/names.h"
#include "core/values.h"

namespace varnel {

struct PDFDOC;

// Rewrites the form's (or tiling pattern's) content with its /Resources as the current
// resources and the form as their owner, on a copy of the graphics state, then converts those
// resources. A form is converted once per walk: a form drawn again, or drawn from its own
// content, is not entered again; nor is one nested deeper than the interpreter runs forms.
void convert_form(PDFDOC& doc, const PDFVALUE& form);
// Converts every appearance stream of the annotation's /AP (N, R, D, and the states of each).
void convert_annotation_appearances(PDFDOC& doc, const PDFVALUE& annotation);
// The annotation's colour under key (C or IC) becomes a neutral grey triple: an RGB colour by
// its luminance, a CMYK colour by 1 - min(1, 0.3 C + 0.59 M + 0.11 Y + K), each component
// clamped to 0 to 1 and the grey rounded to 4 decimals. Arrays of fewer than three numbers
// stay; an element that is no number is TYPECHECK.
void gray_annotation_color(const PDFVALUE& annotation, BUILTIN_NAME key);
// The appearances and the C and IC colours of every annotation of the page's /Annots.
void convert_page_annotations(PDFDOC& doc, const PDFVALUE& page);

} // namespace varnel

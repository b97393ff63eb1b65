// The annotations of a page (check_annotations for every target but PDF/X,
// check_pdfx_annotations for PDF/X), their appearance streams, the empty appearance made where
// one is required, and the walk over the document outline.
#pragma once

#include <cstdint>

#include "core/values.h"

namespace varnel {

struct PDFDOC;
struct PDFRECT;

// The page's /Annots by target: flags, types, colours, opacity, appearances, actions; what
// must go is removed and /Annots rebuilt (page not consumed).
void check_annotations(PDFDOC& doc, PDFVALUE& page);
// PDF/X: every annotation of the page and its popups, each once: actions removed, appearances
// checked, an annotation within 0.9 units of the bleed box (of the trim box for a printer's
// mark) moved to the right of it (365, 366).
void check_pdfx_annotations(PDFDOC& doc, PDFVALUE& page);
// Runs every appearance stream of the annotation's /AP as a form checked on its own.
void check_appearance_streams(PDFDOC& doc, const PDFVALUE& annotation);
// A widget of a field without a tool tip (303).
void check_field_tooltip(PDFDOC& doc, const PDFVALUE& widget);
// Accessibility: a widget, a popup or an annotation with a popup smaller than 33 units (452).
void check_annotation_size(PDFDOC& doc, const PDFVALUE& annotation);
// Accessibility: a form submitted by a trigger other than /D and /U (535).
void check_submit_triggers(PDFDOC& doc, const PDFVALUE& annotation);
// PDF/E: a 3D annotation's stream is U3D without /Resources (384, 385).
void check_3d_annotation(PDFDOC& doc, const PDFVALUE& annotation);
// PDF/A-4e: a 3D annotation's stream is U3D or PRC (467).
void check_3d_stream_format(PDFDOC& doc, const PDFVALUE& annotation);
// Gives the annotation or field an empty appearance (a form drawing "q Q" over its /Rect;
// per state /Off for a button widget) and reports 279 (flags 1). A /Rect element that is
// not a number throws TYPECHECK.
void add_empty_appearance(PDFDOC& doc, PDFVALUE& annotation);
// The outline from the item: each item's /A checked (and under PDF/UA-2 its /Dest), children
// down to 101 levels; every item once per pass.
void check_outlines(PDFDOC& doc, const PDFVALUE& item, int32_t depth);

} // namespace varnel

// The graphics state of the content-stream interpreter: what the checks need of it (colour
// spaces, overprint, the transformation, the text matrices, the font, the clip id).
#pragma once

#include <cstdint>

#include "core/values.h"

namespace varnel {

struct PDFDOC;

struct COLORSTATE {
  PDFVALUE colorspace; // as the content gave it; DeviceGray after a reset
  PDFVALUE pattern;    // last pattern selected with a pattern space; null after a reset
  int32_t overprint;   // /OP (stroke) or /op (fill) set overprinting
};

struct GSTATE {
  COLORSTATE fill;
  COLORSTATE stroke;
  double ctm[6];
  double inv_ctm_det; // 1 / determinant of ctm (a tiny determinant counts as 1e-10)
  PDFVALUE font;
  PDFVALUE extgstate; // the ExtGState whose /OPM set a non-zero overprint mode, or null
  double line_width;
  int32_t opm;
  double text_line_matrix[6];
  double text_matrix[6];
  double text_space_matrix[6]; // [Tz x size, 0, 0, size, 0, rise]
  double leading;
  double char_spacing;
  double rise;
  double word_spacing;
  double horizontal_scaling; // a factor: Tz x 0.01
  int32_t render_mode;
  int32_t clip_id;
  uint8_t path_open;
};

inline constexpr int kGStateStackSize = 32;

// Text matrices to identity, text state to its start values.
void reset_text_state(GSTATE& gs);
// Releases the colour space and the pattern, leaving both null.
void release_color(COLORSTATE& c);
// Every member copied; values gain a reference, the destination's old values are released.
void copy_gstate(GSTATE& dst, const GSTATE& src);
// Releases every value the state holds (the state is then all null values).
void release_gstate(GSTATE& gs);
// The document's current state to its start and no saved state in use.
void reset_gstate(PDFDOC& doc);

} // namespace varnel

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
  uint8_t own; // parts the running form set itself (kState* of content/form_runs.h)
};

inline constexpr int kGStateStackSize = 32;

// Text matrices to identity, text state to its start values.
void reset_text_state(GSTATE& gs);
// Releases the colour space and the pattern, leaving both null.
void release_color(COLORSTATE& c);
// Every member copied; values gain a reference, the destination's old values are released.
void copy_gstate(GSTATE& dst, const GSTATE& src);
// Releases four consecutive values, the last first.
void release_value_quad(PDFVALUE* values);
// Releases every value the state holds (the state is then all null values).
void release_gstate(GSTATE& gs);
// The document's current state to its start and no saved state in use.
void reset_gstate(PDFDOC& doc);

// q: the current state into the next of the 32 slots (a 33rd save is ignored).
void save_gstate(PDFDOC& doc);
// Q: the topmost saved state back (nothing without one, nothing below the floor that a form,
// pattern or glyph procedure runs above); a change of clip id ends the current content
// element.
void restore_gstate(PDFDOC& doc);
// cm: ctm := m x ctm; inv_ctm_det from the new determinant (|det| < 1e-10 counts as 1e-10).
void concat_ctm(GSTATE& gs, const double m[6]);
// BT, ET: text line matrix and text matrix to the identity.
void begin_text(PDFDOC& doc);
void end_text(PDFDOC& doc);
// Td, TD, T*: moves the text line (operands from the stack); text_matrix := line matrix.
void move_text_line(PDFDOC& doc, int32_t op_id);
// Tf: the font size and the font (looked up in the Font resources).
void set_font(PDFDOC& doc);
// Text-space matrix from the horizontal scaling, the font size (its fourth element) and rise.
void refresh_text_space(GSTATE& gs);
// Sets m to the identity.
void identity_matrix(double m[6]);

// A copy of the document's graphics state (current state and slots in use) taken before a
// form, pattern or glyph procedure runs and put back after it, so that nothing the content
// changes outlives it; while it runs, its Q cannot restore the states saved before it.
// Restores also when an exception unwinds.
class GStateScope {
public:
  explicit GStateScope(PDFDOC& doc);
  ~GStateScope();
  GStateScope(const GStateScope&) = delete;
  GStateScope& operator=(const GStateScope&) = delete;

private:
  PDFDOC& doc_;
  GSTATE saved_{};
  int32_t depth_;
  int32_t floor_;
};

} // namespace varnel

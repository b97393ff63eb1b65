#include "content/gstate.h"

#include "core/document.h"
#include "core/names.h"

namespace varnel {

namespace {
void identity(double m[6]) {
  m[0] = 1;
  m[1] = 0;
  m[2] = 0;
  m[3] = 1;
  m[4] = 0;
  m[5] = 0;
}
void copy_color(COLORSTATE& dst, const COLORSTATE& src) {
  assign_value(dst.colorspace, src.colorspace);
  assign_value(dst.pattern, src.pattern);
  dst.overprint = src.overprint;
}
} // namespace

void reset_text_state(GSTATE& gs) {
  identity(gs.text_line_matrix);
  identity(gs.text_matrix);
  identity(gs.text_space_matrix);
  gs.leading = 0;
  gs.char_spacing = 0;
  gs.rise = 0;
  gs.word_spacing = 0;
  gs.horizontal_scaling = 1.0;
  gs.render_mode = 0;
}

void release_color(COLORSTATE& c) {
  release_value(c.colorspace);
  release_value(c.pattern);
}

void copy_gstate(GSTATE& dst, const GSTATE& src) {
  if (&dst == &src) return;
  copy_color(dst.fill, src.fill);
  copy_color(dst.stroke, src.stroke);
  for (int i = 0; i < 6; ++i) {
    dst.ctm[i] = src.ctm[i];
    dst.text_line_matrix[i] = src.text_line_matrix[i];
    dst.text_matrix[i] = src.text_matrix[i];
    dst.text_space_matrix[i] = src.text_space_matrix[i];
  }
  dst.inv_ctm_det = src.inv_ctm_det;
  assign_value(dst.font, src.font);
  assign_value(dst.extgstate, src.extgstate);
  dst.line_width = src.line_width;
  dst.opm = src.opm;
  dst.leading = src.leading;
  dst.char_spacing = src.char_spacing;
  dst.rise = src.rise;
  dst.word_spacing = src.word_spacing;
  dst.horizontal_scaling = src.horizontal_scaling;
  dst.render_mode = src.render_mode;
  dst.clip_id = src.clip_id;
  dst.path_open = src.path_open;
}

void release_gstate(GSTATE& gs) {
  release_color(gs.fill);
  release_color(gs.stroke);
  release_value(gs.font);
  release_value(gs.extgstate);
}

void reset_gstate(PDFDOC& doc) {
  GSTATE& gs = doc.gstate;
  reset_text_state(gs);
  release_color(gs.fill);
  release_color(gs.stroke);
  identity(gs.ctm);
  gs.inv_ctm_det = 1.0;
  release_value(gs.font);
  release_value(gs.extgstate);
  gs.line_width = 1.0;
  gs.opm = 0;
  gs.fill.overprint = 0;
  gs.stroke.overprint = 0;
  gs.clip_id = 0;
  gs.path_open = 0;
  set_name_value(gs.fill.colorspace, builtin_name(N_DeviceGray));
  set_name_value(gs.stroke.colorspace, builtin_name(N_DeviceGray));
  doc.gstack_depth = 0;
}

} // namespace varnel

#include "content/form_runs.h"

#include <algorithm>

#include "content/colorspace_check.h"
#include "content/gstate.h"
#include "content/interpreter.h"
#include "content/xobjects.h"
#include "core/codec_base.h"
#include "core/document.h"
#include "core/names.h"
#include "core/opstack.h"
#include "core/resolve.h"
#include "core/value_access.h"
#include "fonts/font_services.h"

namespace varnel {

namespace {

bool images_kept(const IMAGESETTINGS& s) {
  return s.compression == kCompressionKeep && s.resample_method == kResampleNone;
}

// A save in which a draw of a form differs from its run from the resources only by the state
// it starts from: no check, repair or option reads the content (the fonts, the images' draws,
// colours, tags), so what a run changes is the same for every run of the same content.
bool draws_may_take_runs(const PDFDOC& doc) {
  const VARNEL_OPTIONS& o = doc.options;
  return font_data_unread(doc) && !doc.targets.no_transparency && o.max_version >= 5 &&
         !o.remove_tags && !o.images_to_bw && !o.images_to_cmyk && !o.images_to_gray &&
         !o.convert_to_gray && images_kept(o.color_images) && images_kept(o.gray_images) &&
         images_kept(o.bw_images) && !image_draw_observed() && !colorspace_observed();
}

// The parts the run read hold at the draw what they held at the run's start (the reset state).
bool read_parts_as_reset(const GSTATE& gs, uint8_t reads) {
  auto reset_color = [](const COLORSTATE& c) {
    return c.colorspace.type == PDF_NAME && name_id(c.colorspace) == N_DeviceGray &&
           c.pattern.type == PDF_NULL && c.overprint == 0;
  };
  if ((reads & kStateFont) && gs.font.type != PDF_NULL) return false;
  if ((reads & kStateFill) && !reset_color(gs.fill)) return false;
  if ((reads & kStateStroke) && !reset_color(gs.stroke)) return false;
  if ((reads & kStateRender) && gs.render_mode != 0) return false;
  if ((reads & kStatePath) && gs.path_open != 0) return false;
  return true;
}

const PDFDICT* form_body(const PDFVALUE& form) {
  Value body(form);
  resolve_ref(body);
  return value_is_stream(body) ? body->u.dict : nullptr;
}

} // namespace

void note_state_read(PDFDOC& doc, uint8_t parts) {
  FORMWATCH& w = doc.form_runs.watch;
  if (w.active) w.reads |= parts & ~doc.gstate.own;
}

void note_run_dependent(PDFDOC& doc) {
  if (doc.form_runs.watch.active) doc.form_runs.watch.dependent = true;
}

void note_state_saved(PDFDOC& doc, bool refused) {
  FORMWATCH& w = doc.form_runs.watch;
  if (!w.active) return;
  if (refused) w.dependent = true;
  w.save_peak = std::max(w.save_peak, doc.gstack_depth - w.save_base);
}

void note_text_shown(PDFDOC& doc) {
  const FORMWATCH& w = doc.form_runs.watch;
  if (w.active && doc.loc.element_kind == kElementText && doc.loc.element == w.start_element)
    note_run_dependent(doc);
}

void run_resource_form(PDFDOC& doc, const PDFVALUE& form) {
  FORMRUNS& f = doc.form_runs;
  if (f.pass_stamp != doc.pass_stamp) {
    f.runs.clear();
    f.pass_stamp = doc.pass_stamp;
  }
  Value stream(form);
  const PDFDICT* body = form_body(form);
  if (body) f.runs.erase(body);
  // A form run inside a watched run (from a pattern's resources) is not kept, nor is the run
  // around it. A run whose operators could take operands left below it is not kept either.
  if (f.watch.active || !body || !draws_may_take_runs(doc) || opp != 0) {
    note_run_dependent(doc);
    interpret_content(doc, stream);
    return;
  }
  f.watch = FORMWATCH{true, false, 0, doc.gstack_depth, 0, doc.loc.element};
  doc.gstate.own = 0;
  const CHECKLOC start = doc.loc;
  const int32_t images = doc.images_drawn;
  CONTENTREAD read;
  try {
    interpret_content(doc, stream, &read);
  } catch (...) {
    f.watch = FORMWATCH{};
    throw;
  }
  const FORMWATCH w = f.watch;
  f.watch = FORMWATCH{};
  const bool located = doc.loc.element != start.element ||
                       doc.loc.element_kind != start.element_kind ||
                       doc.loc.sub_index != start.sub_index;
  // Without a new element a run may still have set the kind to the value it had: only a run
  // that counted elements (its location then ends as it set it) or left it alone is kept.
  if (w.dependent || read.rewritten || (!located && start.element_kind == -1)) return;
  FORMRUN& r = f.runs[body];
  r.form = Value(form);
  r.reads = w.reads;
  r.save_peak = w.save_peak;
  r.elements = doc.loc.element - start.element;
  r.element_kind = doc.loc.element_kind;
  r.sub_index = doc.loc.sub_index;
  r.located = located;
  r.images = doc.images_drawn - images;
  r.decoded = read.decoded;
}

bool take_resource_form_run(PDFDOC& doc, const PDFVALUE& form) {
  FORMRUNS& f = doc.form_runs;
  if (f.runs.empty() || f.watch.active || opp != 0) return false;
  const PDFDICT* body = form_body(form);
  auto it = body ? f.runs.find(body) : f.runs.end();
  if (it == f.runs.end()) return false;
  const FORMRUN& r = it->second;
  if (f.pass_stamp != doc.pass_stamp || !draws_may_take_runs(doc)) return false;
  if (!read_parts_as_reset(doc.gstate, r.reads)) return false;
  if (doc.gstack_depth + r.save_peak > kGStateStackSize) return false;
  // The draw's read of the stream would spend the same bytes of the budget; one that would
  // run into its end runs.
  const int64_t limit = std::max<int64_t>(doc.decode_budget, 0);
  if (r.decoded >= 0 && r.decoded > limit - DECODINGFILTER::kBufferSize) return false;
  if (r.decoded >= 0) doc.decode_budget = std::max<int64_t>(0, doc.decode_budget - r.decoded);
  if (r.located) {
    // Past a new element the run left the location as it set it; without one it set only
    // the kind.
    doc.loc.element_kind = r.element_kind;
    if (r.elements != 0) {
      doc.loc.element += r.elements;
      doc.loc.sub_index = r.sub_index;
    }
  }
  doc.images_drawn += r.images;
  return true;
}

} // namespace varnel

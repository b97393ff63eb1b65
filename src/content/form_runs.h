// The runs of forms from the resources in a save that no check reads content for, kept for the
// draws of the same forms in the same page pass. Such a run starts from the default graphics
// state; a draw of the form runs the same content from the state of the drawing content. Where
// the run read nothing of its starting state that the draw has otherwise, the draw would find
// and change nothing more: it takes the run's effects on the document (content elements
// counted, images drawn, decoded bytes spent) instead of running the content again.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "core/values.h"

namespace varnel {

struct PDFDOC;

// Parts of the graphics state a run reads or sets itself (GSTATE::own).
enum : uint8_t {
  kStateFont = 1,
  kStateFill = 2,
  kStateStroke = 4,
  kStateRender = 8,
  kStatePath = 16,
  // Set only: the colour space was set by the run (a pattern space's pattern may not be yet).
  kStateFillSpace = 32,
  kStateStrokeSpace = 64,
};

// The summary of one form's run from the resources.
struct FORMRUN {
  Value form;                // held, so that no other form takes its body's place
  uint8_t reads = 0;         // parts read before the run set them
  int32_t save_peak = 0;     // most states saved above the run's start at once
  int32_t elements = 0;      // content elements counted
  int32_t element_kind = -1; // the location at the end
  int32_t sub_index = -1;
  bool located = false; // the run changed the location
  int32_t images = 0;   // images drawn
  int64_t decoded = -1; // bytes decoded from the stream; -1 when its reading costs no budget
};

// The run being watched: at most one at a time.
struct FORMWATCH {
  bool active = false;
  bool dependent = false; // the run did something a draw may do otherwise
  uint8_t reads = 0;
  int32_t save_base = 0;
  int32_t save_peak = 0;
  int32_t start_element = 0; // the location's element at the start
};

// The runs of the current page pass (cleared when the pass stamp moves on).
struct FORMRUNS {
  FORMWATCH watch;
  int32_t pass_stamp = 0;
  std::unordered_map<const PDFDICT*, FORMRUN> runs;
};

// The run's reads of parts it has not set itself (only while a run is watched).
void note_state_read(PDFDOC& doc, uint8_t parts);
// An operation whose outcome a draw cannot be shown to share: the watched run is not kept.
void note_run_dependent(PDFDOC& doc);
// A q: the depth reached (a save refused at the full stack makes the run dependent).
void note_state_saved(PDFDOC& doc, bool refused);
// Text shown: text that continues the text element before the run (no element counted yet)
// makes the run dependent, for a draw starts a new element there.
void note_text_shown(PDFDOC& doc);

// Runs the form's content stream (value not consumed) from the resources: interpret_content,
// watched where the save is one a draw may take the run for, and the summary kept.
void run_resource_form(PDFDOC& doc, const PDFVALUE& form);
// At a draw of the form, inside its scopes: true when the draw took the run of the form from the
// resources in this pass and its content need not run.
bool take_resource_form_run(PDFDOC& doc, const PDFVALUE& form);

} // namespace varnel

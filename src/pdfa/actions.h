// Actions wherever they hang: the catalog's /OpenAction and /AA, a page's /AA, an annotation's
// /A and /AA, an outline item's /A, a form field's /AA. The owner's kind is the label of the
// messages: "catalog", "page", "annotation", "outline" or "field".
#pragma once

#include <cstdint>

#include "core/values.h"

namespace varnel {

struct PDFDOC;

// One action dictionary judged by its /S and the target: 1 keep, 0 remove (reports 127 to
// 130, 430, 437 to 439, 532).
int32_t check_action(PDFDOC& doc, const PDFVALUE& action, const char* label);
// The value of owner[key] (key a name for a dictionary owner, an integer for an array owner):
// an action dictionary is checked and a removed one replaced by its /Next, so the chain
// collapses in place; an array of actions is checked element by element and rebuilt without
// the removed ones. Each action dictionary is checked once per call (cycles through /Next
// and arrays end). Owner and key are not consumed.
void check_action_chain(PDFDOC& doc, PDFVALUE& owner, const PDFVALUE& key, const char* label);
// The same with a built-in key of a dictionary owner.
void check_action_chain(PDFDOC& doc, PDFVALUE& owner, int32_t key, const char* label);
// The owner's /AA under PDF/A, PDF/E and PDF/X (under PDF/A-4 check_additional_actions_a4).
void check_additional_actions(PDFDOC& doc, PDFVALUE& owner, const char* label);
// PDF/A-4: the triggers /E, /X, /D, /U, /Fo and /Bl are checked, any other is removed (fix
// 468) unless the owner is a widget annotation; an empty /AA goes.
void check_additional_actions_a4(PDFDOC& doc, PDFVALUE& owner, const char* label);
// Sets the document's JavaScript flag when a trigger of the owner's /AA runs JavaScript.
void note_aa_javascript(PDFDOC& doc, const PDFVALUE& owner);
// PDF/UA-2: a destination array whose first element is no structure element (532).
void check_structure_destination(PDFDOC& doc, const PDFVALUE& destination, const char* label);

} // namespace varnel

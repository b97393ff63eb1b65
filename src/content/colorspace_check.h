// Colour-space roles and the entry points of the colour-space checks that the interpreter
// calls for every colour it meets.
#pragma once

#include <cstdint>

#include "core/values.h"

namespace varnel {

struct PDFDOC;

// COLORROLE bits: in which role a colour space is used.
using COLORROLE = uint32_t;
inline constexpr COLORROLE CSROLE_PAINT = 0x1;
inline constexpr COLORROLE CSROLE_IMAGE = 0x2;
inline constexpr COLORROLE CSROLE_SHADING = 0x4;
inline constexpr COLORROLE CSROLE_SEPARATION_ALT = 0x8;
inline constexpr COLORROLE CSROLE_DEVICEN_ALT = 0x10;
inline constexpr COLORROLE CSROLE_INLINE_IMAGE = 0x100;
inline constexpr COLORROLE CSROLE_PATTERN = 0x200;
inline constexpr COLORROLE CSROLE_ANNOTATION = 0x400;
inline constexpr COLORROLE CSROLE_GLYPH_D0 = 0x800;
inline constexpr COLORROLE CSROLE_GLYPH_D1 = 0x1000;
inline constexpr COLORROLE CSROLE_FORM_GROUP = 0x2000;
inline constexpr COLORROLE CSROLE_PAGE_GROUP = 0x4000;
inline constexpr COLORROLE CSROLE_COLOR_OPERATOR = 0x8000;

// Checks a colour space (consumed) used in the given roles (ORed with content_roles).
void check_colorspace(PDFDOC& doc, PDFVALUE& colorspace, COLORROLE roles);
// Checks the rendering intent on top of the operand stack and pops it.
void check_rendering_intent(PDFDOC& doc);
// Pushes the transparency-group colour space of a page or form (consumed).
void push_group_colorspace(PDFDOC& doc, PDFVALUE& owner);
// Pops the group colour-space stack down to depth entries.
void pop_group_colorspaces(PDFDOC& doc, int32_t depth);

// Observer of every colour-space check (the test suite watches the interpreter through it);
// returns the previous one.
using COLORSPACE_OBSERVER = void (*)(PDFDOC& doc, const PDFVALUE& colorspace, COLORROLE roles);
COLORSPACE_OBSERVER set_colorspace_observer(COLORSPACE_OBSERVER fn);
// True while an observer is set.
bool colorspace_observed();

} // namespace varnel

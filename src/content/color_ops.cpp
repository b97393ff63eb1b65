/*
 * Moves colour spaces and colour operands from the operand stack into a COLORSTATE, and checks the
 * stored colour when it is used to paint. The component count worked out from the stored space
 * decides how many operands a colour takes off the stack, so the space has to be set before its
 * components. Painting with a pattern also runs the tiling pattern or checks the colour space of
 * its shading.
 */
#include "content/color_ops.h"

#include <cmath>

#include "content/interpreter.h"
#include "content/xobjects.h"
#include "core/checked.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/names.h"
#include "core/opstack.h"
#include "core/resolve.h"
#include "core/value_access.h"

namespace varnel {

namespace {

// An unknown name counts 0, so set_color_components takes no operands for it.
int32_t name_components(int32_t id) {
  switch (id) {
  case N_DeviceGray:
  case N_G:
  case N_Pattern:
    return 1;
  case N_DeviceRGB:
  case N_RGB:
    return 3;
  case N_DeviceCMYK:
  case N_CMYK:
    return 4;
  default:
    return 0;
  }
}

// Counts the operands a colour in this space takes; depth grows with each nested pattern base, so
// a space that contains itself still ends.
int32_t components_at(const PDFVALUE& colorspace, int depth) {
  Value cs(colorspace);
  resolve_ref(cs);
  if (cs.type() == PDF_NAME) return name_components(name_id(cs));
  if (cs.type() != PDF_ARRAY) return 0;
  Value family = array_get(cs, 0);
  switch (name_id(family)) {
  case N_DeviceGray:
  case N_G:
  case N_CalGray:
  case N_Indexed:
  case N_I:
  case N_Separation:
    return 1;
  case N_DeviceRGB:
  case N_RGB:
  case N_CalRGB:
  case N_Lab:
    return 3;
  case N_DeviceCMYK:
  case N_CMYK:
    return 4;
  case N_DeviceN: {
    Value names = array_get(cs, 1);
    return value_length(names);
  }
  // The count is whatever integer /N holds; without one this is a TYPECHECK, not 0.
  case N_ICCBased: {
    Value stream = array_get(cs, 1);
    Value n = dict_get(stream, N_N);
    int32_t count;
    if (!value_as_int(n, count)) throw_typecheck();
    return count;
  }
  case N_Pattern: {
    if (value_length(cs) < 2) return 1;
    // A pattern space over a pattern space is no colour space: the nesting ends it.
    if (depth >= 8) return 1;
    Value base = array_get(cs, 1);
    int32_t n = components_at(base, depth + 1);
    // One more for the pattern itself: [/Pattern /DeviceRGB] gives 3 + 1 = 4. The largest /N is
    // left alone so that the sum cannot overflow.
    return n < 0x7fffffff ? n + 1 : n;
  }
  default:
    return 0;
  }
}

} // namespace

void set_colorspace(COLORSTATE& c) {
  Value cs;
  opstack_pop_into(cs.get());
  resolve_ref(cs);
  // [/DeviceGray] is stored as plain /DeviceGray, the form paint_check_repeats_nothing looks for.
  if (cs.type() == PDF_ARRAY && value_length(cs) == 1) {
    Value only = array_get(cs, 0);
    cs = only;
  }
  assign_value(c.colorspace, cs);
}

bool is_pattern_space(const COLORSTATE& c) {
  Value cs(c.colorspace);
  resolve_ref(cs);
  if (cs.type() == PDF_NAME) return name_id(cs) == N_Pattern;
  if (cs.type() == PDF_ARRAY) {
    Value family = array_get(cs, 0);
    return family.type() == PDF_NAME && name_id(family) == N_Pattern;
  }
  return false;
}

int32_t colorspace_components(const PDFVALUE& colorspace) { return components_at(colorspace, 0); }

bool is_cmyk_space(const PDFVALUE& colorspace) {
  Value cs(colorspace);
  resolve_ref(cs);
  int32_t id = -1;
  if (cs.type() == PDF_NAME) {
    id = name_id(cs);
  } else if (cs.type() == PDF_ARRAY) {
    Value family = array_get(cs, 0);
    if (family.type() == PDF_NAME) id = name_id(family);
    if (id == N_ICCBased) {
      Value stream = array_get(cs, 1);
      Value n = dict_get(stream, N_N);
      int32_t count;
      if (!value_as_int(n, count)) throw_typecheck();
      return count == 4;
    }
  }
  return id == N_DeviceCMYK || id == N_CMYK;
}

void set_color_components(COLORSTATE& c) {
  int32_t n = colorspace_components(c.colorspace);
  if (is_pattern_space(c)) {
    if (opp <= 0) throw_stackunderflow();
    assign_value(c.pattern, opstack_operand(1));
    Value paint_type = dict_get(c.pattern, N_PaintType);
    int32_t pt;
    // A pattern without a /PaintType, such as a shading pattern, takes no colour components, so
    // only the pattern is popped.
    if (!value_as_int(paint_type, pt)) {
      opstack_pop(1);
      return;
    }
    // A coloured tiling pattern brings its own colours. With any other paint type the base
    // components are popped too, 5 operands over /DeviceCMYK.
    if (pt == 1) n = 1;
  }
  opstack_pop(n);
}

// The other conditions rule out further work in check_paint_color: the overprint test needs
// pdfa2plus, and a pattern has to be followed at each paint. A space held as a reference gives
// false, even if it leads to a name.
bool paint_check_repeats_nothing(const PDFDOC& doc, const COLORSTATE& c) {
  // A space given by name has no profile to check.
  return c.colorspace.type == PDF_NAME && !colorspace_observed() && !doc.targets.pdfa_e_or_x &&
         !doc.targets.pdfa2plus && !is_pattern_space(c);
}

void check_paint_color(PDFDOC& doc, COLORSTATE& c, COLORROLE roles) {
  {
    Value cs(c.colorspace);
    check_colorspace(doc, cs, roles);
  }
  GSTATE& gs = doc.gstate;
  if (doc.targets.pdfa2plus && gs.opm != 0 && c.overprint == 1 && is_cmyk_space(c.colorspace)) {
    // The change is made in the graphics state dictionary itself, when there is one; the message
    // is reported either way.
    if (resolved_type(gs.extgstate) == PDF_DICT) dict_put(gs.extgstate, N_OPM, int_value(0));
    report_check_msg(doc, kMsgFixable, 237);
  }
  if (!is_pattern_space(c)) return;
  Value cs(c.colorspace);
  resolve_ref(cs);
  if (cs.type() == PDF_ARRAY && value_length(cs) > 1) {
    Value base = array_get(cs, 1);
    check_colorspace(doc, base, roles);
  }
  Value pattern(c.pattern);
  resolve_ref(pattern);
  // A pattern that is not a dictionary is passed over, but a dictionary without an integer
  // /PatternType is a TYPECHECK.
  if (pattern.type() != PDF_DICT) return;
  Value type = dict_get(pattern, N_PatternType);
  int32_t pattern_type;
  if (!value_as_int(type, pattern_type)) throw_typecheck();
  if (pattern_type == 1) {
    run_tiling_pattern(doc, pattern);
  } else if (pattern_type == 2) {
    Value shading = dict_get(pattern, N_Shading);
    Value space = dict_get(shading, N_ColorSpace);
    check_colorspace(doc, space, CSROLE_SHADING);
  }
}

} // namespace varnel

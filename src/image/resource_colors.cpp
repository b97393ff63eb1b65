#include "image/resource_colors.h"

#include "content/color_ops.h"
#include "content/colour_objects.h"
#include "content/gstate.h"
#include "content/interpreter.h"
#include "core/check_msg.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/names.h"
#include "core/resolve.h"
#include "core/value_access.h"
#include "image/content_colors.h"
#include "image/form_colors.h"
#include "image/image_colors.h"
#include "image/replaced_spaces.h"
#include "image/shading_colors.h"

namespace varnel {

namespace {

// An indirect category dictionary is converted once per walk (its object's stamp); a direct
// one with the resources that hold it. True when this one is to be converted now.
bool first_visit(PDFDOC& doc, const PDFVALUE& entry) {
  XREFENTRY* x = find_ref_entry(entry);
  if (!x) return true;
  if (x->pass_stamp == doc.pass_stamp) return false;
  x->pass_stamp = doc.pass_stamp;
  return true;
}

// The category's dictionary of the resources, or null when it is none or was converted in
// this walk already.
Value category(PDFDOC& doc, const PDFVALUE& resources, BUILTIN_NAME key) {
  Value entry = dict_get(resources, key);
  if (!first_visit(doc, entry)) return Value();
  resolve_ref(entry);
  return entry.type() == PDF_DICT ? entry : Value();
}

BUILTIN_NAME device_space_of(int32_t components) {
  return components == 4 ? N_DeviceCMYK : components == 3 ? N_DeviceRGB : N_DeviceGray;
}

void convert_colorspaces(PDFDOC& doc, const PDFVALUE& resources) {
  Value spaces = category(doc, resources, N_ColorSpace);
  if (spaces.type() != PDF_DICT) return;
  const bool pdfx1a = doc.targets.pdfx1a != 0;
  if (pdfx1a) {
    dict_remove(spaces, N_DefaultGray);
    dict_remove(spaces, N_DefaultRGB);
    dict_remove(spaces, N_DefaultCMYK);
  }
  for (int32_t i = 0; i < dict_slot_count(spaces); ++i) {
    Value entry = array_get(spaces, i);
    Value space(entry);
    resolve_ref(space);
    if (space.type() != PDF_ARRAY) continue;
    convert_colorspace(doc, space);
    if (!pdfx1a) continue;
    Value family = array_get(space, 0);
    if (family.type() != PDF_NAME || name_id(family) != N_ICCBased) continue;
    PDFNAME* key = get_dict(spaces)->slots[i].key;
    if (!key) continue;
    Value name;
    set_name_value(name, key);
    // Content of later pages that share these resources is still written in the profile's
    // space.
    remember_replaced_space(doc, spaces, name, entry);
    Value device = builtin_name_value(device_space_of(colorspace_components(space)));
    dict_put(spaces, key, device);
  }
}

void convert_patterns(PDFDOC& doc, const PDFVALUE& resources) {
  Value patterns = category(doc, resources, N_Pattern);
  if (patterns.type() != PDF_DICT) return;
  for (int32_t i = 0; i < dict_slot_count(patterns); ++i) {
    Value pattern = array_get(patterns, i);
    resolve_ref(pattern);
    if (pattern.type() != PDF_DICT) continue;
    int32_t type;
    if (!value_as_int(dict_get(pattern, N_PatternType), type)) throw_typecheck();
    if (type == 1) {
      convert_form(doc, pattern);
    } else if (type == 2) {
      Value shading = dict_get(pattern, N_Shading);
      convert_shading(doc, shading);
    }
  }
}

void convert_fonts(PDFDOC& doc, const PDFVALUE& resources) {
  Value fonts = category(doc, resources, N_Font);
  if (fonts.type() != PDF_DICT) return;
  for (int32_t i = 0; i < dict_slot_count(fonts); ++i) {
    Value font = array_get(fonts, i);
    resolve_ref(font);
    if (font.type() != PDF_DICT) continue;
    if (name_id(dict_get(font, N_Subtype)) == N_Type3) convert_type3_glyphs(doc, font);
  }
}

// The location for messages, parked while glyph procedures run (their elements are not
// counted) and given back afterwards.
class LocationScope {
public:
  explicit LocationScope(PDFDOC& doc) : doc_(doc), saved_(doc.loc) {
    doc.loc.element = kElementParked;
  }
  ~LocationScope() { doc_.loc = saved_; }
  LocationScope(const LocationScope&) = delete;
  LocationScope& operator=(const LocationScope&) = delete;

private:
  PDFDOC& doc_;
  CHECKLOC saved_;
};

} // namespace

void convert_resources(PDFDOC& doc) {
  Value resources(doc.current_resources);
  resolve_ref(resources);
  if (resources.type() != PDF_DICT) return;
  PDFDICT* body = resources->u.dict;
  if (body->pass_stamp == doc.pass_stamp) return;
  body->pass_stamp = doc.pass_stamp;
  convert_colorspaces(doc, resources);
  convert_patterns(doc, resources);
  convert_fonts(doc, resources);
}

void convert_type3_glyphs(PDFDOC& doc, const PDFVALUE& font) {
  Value procs = dict_get(font, N_CharProcs);
  resolve_ref(procs);
  // A font met again inside its own resources (directly or through other fonts) is nested
  // no deeper than forms are.
  if (procs.type() != PDF_DICT || doc.scope_depth >= kMaxContentNesting) return;
  Value resources = dict_get(font, N_Resources);
  ResourceScope scope(doc, resources, font);
  LocationScope location(doc);
  for (int32_t i = 0; i < dict_slot_count(procs); ++i) {
    Value glyph = array_get(procs, i);
    resolve_ref(glyph);
    if (glyph.type() != PDF_DICT) continue;
    // Each glyph is drawn on its own copy of the graphics state, with its own operands.
    GStateScope state(doc);
    rewrite_content_colors(doc, glyph);
    drop_stack_leftovers(doc);
  }
  // What the glyphs draw through the font's resources (Type 3 fonts, patterns) is converted
  // there, as a form's resources are.
  convert_resources(doc);
}

} // namespace varnel

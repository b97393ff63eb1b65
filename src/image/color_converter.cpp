#include "image/color_converter.h"

#include <lcms2.h>

#include <memory>

#include "content/colour_objects.h"
#include "content/icc_profile.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/filter.h"
#include "core/names.h"
#include "core/opstack.h"
#include "core/parser.h"
#include "core/resolve.h"
#include "core/value_access.h"
#include "image/replaced_spaces.h"
#include "writer/serialise.h"

namespace varnel {

namespace {

constexpr char kGrayTargetText[] = "[/CalGray<</WhitePoint[0.9505 1 1.089]/Gamma 2.2>>]";

struct ProfileCloser {
  void operator()(void* p) const noexcept { cmsCloseProfile(p); }
};
using ProfilePtr = std::unique_ptr<void, ProfileCloser>;

void drop_transform(COLORCONVERTER& c) {
  c.transform = nullptr;
  c.in_channels = 0;
  c.out_channels = 0;
}

// The device space an output intent's profile stands for: DeviceGray for a grey profile with
// /N 1, DeviceCMYK for a CMYK profile with /N 4, else none (-1). TYPECHECK when /N is not a
// number.
int32_t intent_space(const PDFVALUE& stream, void* profile) {
  Value nv = dict_get(stream, N_N);
  int32_t n = 0;
  if (!value_as_int(nv, n)) throw_typecheck();
  const cmsColorSpaceSignature cs = cmsGetColorSpace(profile);
  if (n == 1 && cs == cmsSigGrayData) return N_DeviceGray;
  if (n == 4 && cs == cmsSigCmykData) return N_DeviceCMYK;
  return -1;
}

// An output intent's profile stream as the target: it becomes the profile of the device space
// it stands for, which becomes the target; one that stands for none counts as no profile (the
// first source then makes the target DeviceGray).
void set_intent_target(COLORCONVERTER& c, const PDFVALUE& stream) {
  PDFDOC& doc = *c.document;
  ProfilePtr profile(build_profile(doc, stream));
  const int32_t space = profile ? intent_space(stream, profile.get()) : -1;
  if (space < 0) {
    release_value(c.target);
    return;
  }
  Value name = builtin_name_value(BUILTIN_NAME(space));
  assign_value(c.target, name);
  if (!find_profile(doc.profiles, c.target)) add_profile(doc.profiles, c.target, profile.release());
}

bool is_lab_array(const PDFVALUE& space) {
  Value s(space);
  if (resolve_ref(s) != PDF_ARRAY) return false;
  Value first = array_get(s, 0);
  return name_id(first) == N_Lab;
}

} // namespace

void converter_set_target(COLORCONVERTER& c, PDFVALUE& value) {
  Value v = Value::adopt(value);
  value = PDFVALUE{};
  if (values_equal(v, c.target)) return;
  drop_transform(c);
  assign_value(c.target, v);
  Value resolved(c.target);
  resolve_ref(resolved);
  if (value_is_stream(resolved)) {
    set_intent_target(c, resolved);
    return;
  }
  PDFDOC& doc = *c.document;
  if (find_profile(doc.profiles, c.target)) return;
  // A target without a profile stays set: nothing converts to it.
  if (void* profile = build_profile(doc, c.target)) add_profile(doc.profiles, c.target, profile);
}

void* converter_set_source(COLORCONVERTER& c, PDFVALUE& value) {
  Value v = Value::adopt(value);
  value = PDFVALUE{};
  if (c.transform && values_equal(v, c.source)) return c.transform;
  if (c.target.type == PDF_NULL) {
    Value gray = builtin_name_value(N_DeviceGray);
    converter_set_target(c, gray);
  }
  assign_value(c.source, v);
  drop_transform(c);
  c.lab_source = is_lab_array(c.source) ? 1 : 0;
  PDFDOC& doc = *c.document;
  // What a grey conversion wrote is grey already: its space counts as DeviceGray, so shared
  // objects and second walks are not converted again.
  if (is_gray_target_space(doc, c.source)) {
    c.lab_source = 0;
    Value gray = builtin_name_value(N_DeviceGray);
    c.transform = get_color_transform(doc, gray, c.target);
  } else {
    c.transform = get_color_transform(doc, c.source, c.target);
  }
  if (c.transform) {
    c.in_channels = transform_channels(cmsGetTransformInputFormat(c.transform));
    c.out_channels = transform_channels(cmsGetTransformOutputFormat(c.transform));
  }
  return c.transform;
}

uint16_t component_sample(double x) {
  if (!(x > 0)) return 0; // NaN too
  if (x >= 1) return 65535;
  return uint16_t(x * 65535.0);
}

void converter_convert(COLORCONVERTER& c) {
  cmsUInt16Number in[4] = {};
  cmsUInt16Number out[4] = {};
  for (int32_t i = 0; i < c.in_channels && i < 4; ++i)
    in[i] = component_sample(c.input[i]);
  if (!c.transform) return;
  cmsDoTransform(c.transform, in, out, 1);
  for (int32_t i = 0; i < c.out_channels && i < 4; ++i)
    // Rounded as a computed value, so that what is written of it stays short.
    c.output[i] = round_computed(out[i] / 65535.0);
}

void converter_convert_operands(COLORCONVERTER& c, FILTER& out, int32_t depth) {
  const int32_t n = c.in_channels;
  if (n <= 0 || depth < 0 || opp < n + depth) return;
  double components[4];
  for (int32_t i = 0; i < n; ++i) {
    // A copy: following a reference may load objects, which can move the stack.
    Value operand(opstack.ptr[opp - n - depth + i]);
    components[i] = value_to_number(operand);
  }
  if (c.lab_source && n == 3) {
    components[0] /= 100.0;
    components[1] = (components[1] + 128.0) / 255.0;
    components[2] = (components[2] + 128.0) / 255.0;
  }
  for (int32_t i = 0; i < n; ++i)
    c.input[i] = components[i];
  converter_convert(c);
  for (int32_t i = 0; i < c.out_channels; ++i) {
    write_real(c.output[i], out);
    out.write(" ", 1);
  }
}

PDFVALUE& gray_target_space(PDFDOC& doc, PDFVALUE& out) {
  if (doc.targets.pdfx1a) {
    Value gray = builtin_name_value(N_DeviceGray);
    return assign_value(out, gray);
  }
  if (doc.gray_target.type == PDF_NULL) {
    Value space = parse_text_value(doc, kGrayTargetText);
    Value ref = add_new_object(doc, space);
    assign_value(doc.gray_target, ref);
  }
  return assign_value(out, doc.gray_target);
}

bool is_gray_target_space(PDFDOC& doc, const PDFVALUE& colorspace) {
  if (doc.gray_target.type == PDF_NULL) return false;
  if (values_equal(colorspace, doc.gray_target)) return true;
  Value a(colorspace);
  if (resolve_ref(a) != PDF_ARRAY) return false;
  Value b(doc.gray_target);
  resolve_ref(b);
  return values_equal(a, b);
}

void reset_color_conversion(PDFDOC& doc) {
  COLORCONVERTER& c = doc.converter;
  drop_transform(c);
  release_value(c.source);
  release_value(c.target);
  c.lab_source = 0;
  release_value(doc.gray_target);
  forget_replaced_spaces(doc);
  clear_transform_cache(doc.transforms);
  clear_profile_cache(doc.profiles);
}

} // namespace varnel

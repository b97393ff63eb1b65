#include "pdfa/image_xobject.h"

#include "content/colorspace_check.h"
#include "content/inline_image.h"
#include "core/document.h"
#include "core/resolve.h"
#include "core/value_access.h"
#include "image/color_convert.h"
#include "image/image_draws.h"
#include "pdfa/check_services.h"
#include "pdfa/fix_gate.h"
#include "pdfa/rule_values.h"

namespace varnel {

namespace {

// Codes of the image rules.
constexpr int32_t kMsgAlternates = 40;  // /Alternates
constexpr int32_t kMsgIntent = 41;      // /Intent not one of the four rendering intents
constexpr int32_t kMsgInterpolate = 42; // /Interpolate true
constexpr int32_t kMsgOpi = 43;         // /OPI
constexpr int32_t kMsgSoftMask = 171;   // /SMask where transparency is forbidden

bool is_rendering_intent(int32_t id) {
  return id == N_AbsoluteColorimetric || id == N_RelativeColorimetric || id == N_Saturation ||
         id == N_Perceptual;
}

// Removes the key when the fix gate allows; a key removed from an inline image's dictionary
// is noted so that the content stream is rewritten without it.
void remove_fixed(PDFDOC& doc, const PDFVALUE& dict, BUILTIN_NAME key, int32_t fix,
                  bool inline_image) {
  if (!may_fix(doc, fix)) return;
  dict_remove(dict, key);
  if (inline_image) note_inline_key_removed(doc, key);
}

// A soft mask where transparency is forbidden: made a stencil mask when it means one,
// otherwise reported (X-1a, X-3) or removed (PDF/A-1).
void check_soft_mask(PDFDOC& doc, PDFVALUE& image, bool inline_image) {
  const TARGETFLAGS& t = doc.targets;
  if (!t.no_transparency) {
    ++doc.checks.page_transparency;
    return;
  }
  smask_to_mask(image);
  if (!has_key(image, N_SMask))
    report_check_msg(doc, kMsgFixable, kMsgSoftMask);
  else if (t.pdfx1a_or_x3)
    report_check_msg(doc, kMsgError, kMsgSoftMask);
  else
    remove_fixed(doc, image, N_SMask, kMsgSoftMask, inline_image);
}

void check_image_rules(PDFDOC& doc, PDFVALUE& image, bool inline_image) {
  const TARGETFLAGS& t = doc.targets;
  if ((t.pdfa || t.no_transparency) && has_key(image, N_SMask))
    check_soft_mask(doc, image, inline_image);
  if (has_key(image, N_Alternates)) {
    if (t.pdfa) {
      remove_fixed(doc, image, N_Alternates, kMsgAlternates, inline_image);
    } else if (t.pdfe1) {
      check_image_oc(doc, image);
      Value alternates = dict_get(image, N_Alternates);
      if (resolve_ref(alternates) == PDF_ARRAY) {
        const int32_t n = value_length(alternates);
        for (int32_t i = 0; i < n; ++i)
          check_image_oc(doc, array_get(alternates, i));
      }
    }
  }
  if (has_key(image, N_OPI)) remove_fixed(doc, image, N_OPI, kMsgOpi, inline_image);
  if (t.pdfa_e_or_x4) {
    if (is_true(dict_get(image, N_Interpolate)))
      remove_fixed(doc, image, N_Interpolate, kMsgInterpolate, inline_image);
    Value smask = dict_get(image, N_SMask);
    if (is_true(dict_get(smask, N_Interpolate)))
      remove_fixed(doc, smask, N_Interpolate, kMsgInterpolate, false);
  }
  if (!t.pdfa4 && t.pdfa_e_or_x4 && has_key(image, N_Intent) &&
      !is_rendering_intent(entry_name(image, N_Intent)))
    remove_fixed(doc, image, N_Intent, kMsgIntent, inline_image);
  if (entry_name(image, N_Filter) == N_JPXDecode) {
    if (t.pdfa2plus) check_jpx_stream(doc, image, 0);
    if (t.pdfx4_family) check_jpx_stream(doc, image, 1);
  }
}

// The first two numbers of a /Decode array, when it has two numbers there.
bool decode_pair(const PDFVALUE& decode, double& d0, double& d1) {
  Value a(decode);
  if (resolve_ref(a) != PDF_ARRAY || value_length(a) < 2) return false;
  Value e0 = array_get(a, 0), e1 = array_get(a, 1);
  const int t0 = resolve_ref(e0), t1 = resolve_ref(e1);
  auto number = [](int type) {
    return type == PDF_INTEGER || type == PDF_INTEGER2 || type == PDF_REAL;
  };
  if (!number(t0) || !number(t1)) return false;
  d0 = value_to_number(e0);
  d1 = value_to_number(e1);
  return true;
}

} // namespace

void check_image_xobject(PDFDOC& doc, PDFVALUE& image_in) {
  Value image = Value::adopt(image_in);
  image_in = PDFVALUE{};
  Value body(image);
  if (resolve_ref(body) != PDF_DICT) return;
  dict_remove(body, N_Name);
  // The optimiser re-encodes each image once the page pass has gathered every draw.
  note_image_draw(doc, image);
  check_image_rules(doc, body, (doc.color.content_roles & CSROLE_INLINE_IMAGE) != 0);
}

void smask_to_mask(PDFVALUE& image) {
  Value smask = dict_get(image, N_SMask);
  if (entry_name(smask, N_Subtype) != N_Image) return;
  int32_t bits;
  if (value_as_int(dict_get(smask, N_BitsPerComponent), bits) && bits != 1) return;
  if (entry_name(smask, N_ColorSpace) != N_DeviceGray) {
    if (is_true(dict_get(smask, N_ImageMask))) {
      dict_put(image, N_Mask, smask);
      dict_remove(image, N_SMask);
    }
    return;
  }
  // A soft mask paints where its samples are 1, a stencil mask where they decode to 0.
  Value decode = dict_get(smask, N_Decode);
  double d0 = 0, d1 = 0;
  if (resolved_type(decode) != PDF_ARRAY) {
    d0 = 0;
    d1 = 1;
  } else if (!decode_pair(decode, d0, d1)) {
    return;
  }
  if (d0 == 1 && d1 == 0) {
    dict_remove(smask, N_Decode);
  } else if (d0 == 0 && d1 == 1) {
    Value inverted;
    new_array_value(inverted, 2);
    array_put(inverted, 0, int_value(1));
    array_put(inverted, 1, int_value(0));
    dict_put(smask, N_Decode, inverted);
  } else {
    return;
  }
  dict_put(smask, N_ImageMask, bool_value(true));
  dict_remove(smask, N_ColorSpace);
  dict_put(image, N_Mask, smask);
  dict_remove(image, N_SMask);
}

} // namespace varnel

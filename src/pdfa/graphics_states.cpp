// The extended graphics state rule (check_extgstate, check_services.h): transfer functions,
// halftones, constant alpha, blend modes and soft masks by target. Under PDF/A the interpreter
// calls it where gs sets a state; for the other targets the resource rules call it for every
// state a resource dictionary lists.
#include <cmath>
#include <cstring>

#include "core/document.h"
#include "core/resolve.h"
#include "core/value_access.h"
#include "pdfa/check_services.h"
#include "pdfa/fix_gate.h"
#include "pdfa/rule_values.h"

namespace varnel {

namespace {

// Codes of the graphics-state rules.
constexpr int32_t kMsgTransfer2 = 165;        // /TR2 other than /Default (any /TR2 under X-1a, X-3)
constexpr int32_t kMsgBlendMode = 166;        // a blend mode where transparency is forbidden
constexpr int32_t kMsgStrokeAlpha = 167;      // /CA where transparency is forbidden
constexpr int32_t kMsgFillAlpha = 168;        // /ca where transparency is forbidden
constexpr int32_t kMsgSoftMask = 170;         // /SMask where transparency is forbidden
constexpr int32_t kMsgTransfer = 172;         // /TR
constexpr int32_t kMsgHalftonePhase = 238;    // /HTP
constexpr int32_t kMsgHalftoneName = 281;     // /HalftoneName of a halftone
constexpr int32_t kMsgHalftoneTransfer = 282; // /TransferFunction where none may be
constexpr int32_t kMsgHalftoneType = 283;     // a halftone the target does not allow
constexpr int32_t kMsgBlendArray = 440;       // PDF 2.0: /BM as an array
constexpr int32_t kMsgBlendCompatible = 441;  // PDF 2.0: /BM /Compatible
constexpr int32_t kMsgHalftoneOrigin = 472;   // PDF/A-4: /HTO
constexpr int32_t kMsgBlendUnknown = 473;     // PDF/A-2 and later: a blend mode not listed

constexpr double kOpaqueTolerance = 1e-5;

// The blend modes of ISO 32000-1, table 136.
bool is_listed_blend_mode(int32_t id) {
  switch (id) {
  case N_Normal:
  case N_Compatible:
  case N_Multiply:
  case N_Screen:
  case N_Overlay:
  case N_Darken:
  case N_Lighten:
  case N_ColorDodge:
  case N_ColorBurn:
  case N_HardLight:
  case N_SoftLight:
  case N_Difference:
  case N_Exclusion:
  case N_Hue:
  case N_Saturation:
  case N_Color:
  case N_Luminosity:
    return true;
  default:
    return false;
  }
}

// A fix asked of the gate and, when allowed, the key removed.
void remove_if_allowed(PDFDOC& doc, const PDFVALUE& dict, BUILTIN_NAME key, int32_t fix) {
  if (may_fix(doc, fix)) dict_remove(dict, key);
}

// Transparency: reported under X-1a and X-3, removed under PDF/A-1 (when the gate allows);
// every other target notes it for the page's transparency group.
void judge_transparency(PDFDOC& doc, const PDFVALUE& gs, BUILTIN_NAME key, int32_t code) {
  const TARGETFLAGS& t = doc.targets;
  if (!t.no_transparency)
    ++doc.checks.page_transparency;
  else if (t.pdfx1a_or_x3)
    report_check_msg(doc, kMsgError, code);
  else
    remove_if_allowed(doc, gs, key, code);
}

// A constant alpha (absent or not a number: opaque).
void check_alpha(PDFDOC& doc, const PDFVALUE& gs, BUILTIN_NAME key, int32_t code) {
  double alpha = 1;
  if (!entry_number(gs, key, alpha)) alpha = 1;
  if (std::fabs(alpha - 1) > kOpaqueTolerance) judge_transparency(doc, gs, key, code);
}

// PDF/A-2 and later: a blend mode by name from the list, or an array of them; anything else
// is reported and replaced by the first listed mode of an array, else /Normal.
void check_blend_mode_listed(PDFDOC& doc, PDFVALUE& gs) {
  Value bm = dict_get(gs, N_BM);
  if (resolve_ref(bm) == PDF_NULL) return;
  if (is_listed_blend_mode(name_of(bm))) return;
  int32_t replacement = N_Normal;
  if (bm.type() == PDF_ARRAY) {
    const int32_t n = value_length(bm);
    int32_t first_listed = -1;
    bool all_listed = n > 0;
    for (int32_t i = 0; i < n; ++i) {
      const int32_t id = name_of(array_get(bm, i));
      const bool listed = is_listed_blend_mode(id);
      if (listed && first_listed < 0) first_listed = id;
      all_listed = all_listed && listed;
    }
    if (all_listed) return;
    if (first_listed >= 0) replacement = first_listed;
  }
  report_check_msg(doc, kMsgFixable, kMsgBlendUnknown, name_text_of(bm));
  dict_put_name(gs, N_BM, BUILTIN_NAME(replacement));
}

// PDF 2.0: an array of blend modes becomes its first element, /Compatible becomes /Normal.
void check_blend_mode_pdf20(PDFDOC& doc, PDFVALUE& gs) {
  Value bm = dict_get(gs, N_BM);
  if (resolve_ref(bm) == PDF_ARRAY) {
    report_check_msg(doc, kMsgFixable, kMsgBlendArray);
    Value first = array_get(bm, 0);
    if (first.type() == PDF_NULL)
      dict_remove(gs, N_BM);
    else
      dict_put(gs, N_BM, first);
  }
  if (entry_name(gs, N_BM) == N_Compatible) {
    report_check_msg(doc, kMsgFixable, kMsgBlendCompatible);
    dict_put_name(gs, N_BM, N_Normal);
  }
}

// The process colorants, whose screens of a type 5 halftone use the state's transfer.
bool is_process_colorant(const PDFNAME* key) {
  for (const char* colorant : {"Cyan", "Magenta", "Yellow", "Black"})
    if (key->text && std::strcmp(key->text, colorant) == 0) return true;
  return false;
}

// The colorant screens of a type 5 halftone: process colorants lose their own transfer
// function; any other colorant but /Default must have one, else the halftone goes.
void check_halftone_components(PDFDOC& doc, PDFVALUE& gs, const PDFVALUE& halftone) {
  bool remove_halftone = false;
  for_each_slot(halftone, [&](PDFNAME* key, Value& component) {
    switch (key->id) {
    case N_Type:
    case N_HalftoneType:
    case N_HalftoneName:
    case N_Default:
      return;
    default:
      break;
    }
    if (resolved_type(component) != PDF_DICT) return;
    if (is_process_colorant(key)) {
      if (has_key(component, N_TransferFunction))
        remove_if_allowed(doc, component, N_TransferFunction, kMsgHalftoneTransfer);
    } else if (!has_key(component, N_TransferFunction)) {
      remove_halftone = true;
    }
  });
  if (remove_halftone) remove_if_allowed(doc, gs, N_HT, kMsgHalftoneType);
}

void check_halftone(PDFDOC& doc, PDFVALUE& gs) {
  Value halftone = dict_get(gs, N_HT);
  if (resolved_type(halftone) != PDF_DICT) return;
  if (has_key(halftone, N_HalftoneName))
    remove_if_allowed(doc, halftone, N_HalftoneName, kMsgHalftoneName);
  Value type = dict_get(halftone, N_HalftoneType);
  resolve_ref(type);
  if (values_equal(type, int_value(1))) {
    if (has_key(halftone, N_TransferFunction))
      remove_if_allowed(doc, halftone, N_TransferFunction, kMsgHalftoneTransfer);
  } else if (values_equal(type, int_value(5))) {
    check_halftone_components(doc, gs, halftone);
  } else {
    remove_if_allowed(doc, gs, N_HT, kMsgHalftoneType);
  }
}

} // namespace

void check_extgstate(PDFDOC& doc, PDFVALUE& gs_in) {
  Value gs = Value::adopt(gs_in);
  gs_in = PDFVALUE{};
  if (resolve_ref(gs) != PDF_DICT) return;
  const TARGETFLAGS& t = doc.targets;
  if (has_key(gs, N_TR)) remove_if_allowed(doc, gs, N_TR, kMsgTransfer);
  if ((t.any_pdfx || t.pdfa2plus) && has_key(gs, N_HTP))
    remove_if_allowed(doc, gs, N_HTP, kMsgHalftonePhase);
  if (t.pdfa4 && has_key(gs, N_HTO)) remove_if_allowed(doc, gs, N_HTO, kMsgHalftoneOrigin);
  if (has_key(gs, N_TR2) && (entry_name(gs, N_TR2) != N_Default || t.pdfx1a_or_x3))
    remove_if_allowed(doc, gs, N_TR2, kMsgTransfer2);
  check_alpha(doc, gs, N_CA, kMsgStrokeAlpha);
  check_alpha(doc, gs, N_ca, kMsgFillAlpha);
  if (has_key(gs, N_BM)) {
    const int32_t bm = entry_name(gs, N_BM);
    if (bm != N_Normal && bm != N_Compatible) judge_transparency(doc, gs, N_BM, kMsgBlendMode);
  }
  if (t.pdf20) check_blend_mode_pdf20(doc, gs);
  if (t.pdfa2plus) check_blend_mode_listed(doc, gs);
  if (has_key(gs, N_SMask) && entry_name(gs, N_SMask) != N_None)
    judge_transparency(doc, gs, N_SMask, kMsgSoftMask);
  if (t.any_pdfx || t.pdfa2plus) check_halftone(doc, gs);
}

} // namespace varnel

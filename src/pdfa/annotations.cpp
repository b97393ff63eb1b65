#include "pdfa/annotations.h"

#include <cmath>
#include <unordered_set>
#include <vector>

#include "content/colorspace_check.h"
#include "core/debug.h"
#include "core/document.h"
#include "core/document_ops.h"
#include "core/errors.h"
#include "core/memstream.h"
#include "core/object_load.h"
#include "core/resolve.h"
#include "core/stream_open.h"
#include "core/value_access.h"
#include "pdfa/acroform.h"
#include "pdfa/actions.h"
#include "pdfa/check_services.h"
#include "pdfa/fix_gate.h"
#include "pdfa/form_xobjects.h"
#include "pdfa/page_rules.h"
#include "pdfa/rule_values.h"
#include "tagged/tagging.h"

namespace varnel {

namespace {

// Codes of the annotation rules.
constexpr int32_t kMsgUnlistedType = 5;         // an annotation type no standard lists
constexpr int32_t kMsgForbiddenType = 7;        // multimedia and types the target forbids
constexpr int32_t kMsgAlpha = 8;                // PDF/A-1: /CA other than 1
constexpr int32_t kMsgNoFlags = 9;              // no /F
constexpr int32_t kMsgHidden = 10;              // the Hidden flag
constexpr int32_t kMsgInvisible = 11;           // the Invisible flag
constexpr int32_t kMsgNoView = 12;              // the NoView flag
constexpr int32_t kMsgNoPrint = 13;             // the Print flag clear
constexpr int32_t kMsgTextRotates = 14;         // a Text annotation without NoRotate
constexpr int32_t kMsgTextZooms = 15;           // a Text annotation without NoZoom
constexpr int32_t kMsgNoNormalAppearance = 16;  // /AP without /N
constexpr int32_t kMsgOtherAppearance = 17;     // /AP with /R, /D or another key
constexpr int32_t kMsgAppearanceNotStream = 18; // /N that is not a stream
constexpr int32_t kMsgColorIntent = 181;        // PDF/A-1, E: /C with an output intent
constexpr int32_t kMsgColorNoIntent = 182;      // ... without one
constexpr int32_t kMsgInteriorIntent = 183;     // /IC with an output intent
constexpr int32_t kMsgInteriorNoIntent = 184;   // ... without one
constexpr int32_t kMsgStateNotStream = 277;     // a state appearance that is not a stream
constexpr int32_t kMsgStatesExpected = 278;     // one appearance where one per state is due
constexpr int32_t kMsgEmptyAppearance = 279;    // an empty appearance made
constexpr int32_t kMsgTooltip = 303;            // a field without a tool tip
constexpr int32_t kMsgMedia = 304;              // accessibility: Sound, Movie, Screen
constexpr int32_t kMsgRendition = 323;          // accessibility: a Rendition action
constexpr int32_t kMsgPrinterMarkMoved = 366;   // PDF/X: a printer's mark on the trim box
constexpr int32_t kMsgAnnotationMoved = 365;    // PDF/X: an annotation on the bleed box
constexpr int32_t kMsg3dFormat = 384;           // PDF/E: 3D data that is not U3D
constexpr int32_t kMsg3dResources = 385;        // PDF/E: 3D data with /Resources
constexpr int32_t kMsgDeprecatedType = 431;     // PDF 2.0: Movie, Sound, TrapNet
constexpr int32_t kMsgSmallAnnotation = 452;    // accessibility: smaller than 33 units
constexpr int32_t kMsg3dFormatA4e = 467;        // PDF/A-4e: 3D data neither U3D nor PRC
constexpr int32_t kMsgToggleNoView = 476;       // PDF/A-4: the ToggleNoView flag
constexpr int32_t kMsgSubmitTrigger = 535;      // accessibility: a form submitted on a trigger

// Annotation flags (/F).
constexpr int32_t kFlagInvisible = 1;
constexpr int32_t kFlagHidden = 2;
constexpr int32_t kFlagPrint = 4;
constexpr int32_t kFlagNoZoom = 8;
constexpr int32_t kFlagNoRotate = 0x10;
constexpr int32_t kFlagNoView = 0x20;
constexpr int32_t kFlagToggleNoView = 0x100;
constexpr int32_t kDefaultFlags = kFlagPrint | kFlagNoZoom | kFlagNoRotate;

constexpr double kPlacementTolerance = 0.9; // PDF/X: distance that counts as touching
constexpr double kMinAccessibleSize = 33;   // accessibility: width and height of a target

PDFNAME* off_name() { return intern_name("Off"); }

Value off_value() {
  Value v;
  set_name_value(v, off_name());
  return v;
}

// A widget of a push button, check box or radio button.
bool is_button_widget(const PDFVALUE& annotation) {
  return entry_name(annotation, N_Subtype) == N_Widget &&
         name_of(get_inherited_attr(annotation, builtin_name(N_FT))) == N_Btn;
}

bool is_stream_value(const PDFVALUE& v) {
  Value copy(v);
  resolve_ref(copy);
  return value_is_stream(copy);
}

// What one annotation walk of a page keeps: the elements to drop and the links counted.
struct PAGEANNOTS {
  Value annots; // the /Annots array (resolved)
  int32_t dropped = 0;
  int32_t links = 0;
};

void remove_annotation(PAGEANNOTS& pa, int32_t j) {
  array_put(pa.annots, j, null_value());
  ++pa.dropped;
}

// /Annots without the elements that went: kept as stored (references stay references); none
// left removes /Annots.
void rebuild_annots(PDFVALUE& page, PAGEANNOTS& pa) {
  std::vector<Value> kept;
  const int32_t n = value_length(pa.annots);
  for (int32_t j = 0; j < n; ++j) {
    Value e = array_get(pa.annots, j);
    if (resolved_type(e) == PDF_DICT) kept.push_back(std::move(e));
  }
  if (kept.empty()) {
    dict_remove(page, N_Annots);
    return;
  }
  Value rebuilt;
  new_array_value(rebuilt, int32_t(kept.size()));
  for (size_t i = 0; i < kept.size(); ++i)
    array_put(rebuilt, int64_t(i), kept[i]);
  Value stored = dict_get(page, N_Annots);
  XREFENTRY* e = stored.type() == PDF_REF ? load_object(stored) : nullptr;
  if (e && resolved_type(stored) == PDF_ARRAY)
    assign_value(e->value, rebuilt);
  else
    dict_put(page, N_Annots, rebuilt);
}

// The accessibility branch.
void check_annotation_access(PDFDOC& doc, PDFVALUE& annot, int32_t subtype, PAGEANNOTS& pa) {
  Value action = dict_get(annot, N_A);
  switch (entry_name(action, N_S)) {
  case N_JavaScript:
    doc.checks.javascript = 1;
    break;
  case N_Rendition:
    report_check_msg(doc, kMsgError, kMsgRendition);
    break;
  default:
    break;
  }
  if (subtype == N_Widget) check_field_tooltip(doc, annot);
  check_annotation_size(doc, annot);
  if (subtype == N_Sound || subtype == N_Movie || subtype == N_Screen)
    report_check_msg(doc, kMsgError, kMsgMedia);
  note_aa_javascript(doc, annot);
  check_appearance_streams(doc, annot);
  if (subtype == N_Link) {
    ++pa.links;
    check_annot_contents(doc, annot);
  }
  check_submit_triggers(doc, annot);
}

// The PDF 2.0 branch outside PDF/A-4: the deprecated types go.
void check_annotation_pdf20(PDFDOC& doc, PDFVALUE& annot, int32_t subtype, PAGEANNOTS& pa,
                            int32_t j) {
  if ((subtype == N_Movie || subtype == N_Sound || subtype == N_TrapNet) &&
      may_fix(doc, kMsgDeprecatedType, name_text_of(dict_get(annot, N_Subtype))))
    remove_annotation(pa, j);
  check_appearance_streams(doc, annot);
}

// The annotation flags: printed, never hidden; Text annotations neither zoom nor rotate.
// Returns whether /F must be written.
bool check_flags(PDFDOC& doc, const PDFVALUE& annot, int32_t subtype, int32_t& f) {
  const TARGETFLAGS& t = doc.targets;
  bool changed = false;
  if (!value_as_int(dict_get(annot, N_F), f)) {
    if (has_key(annot, N_F)) {
      f = 0; // not a number: judged as no flag set
    } else if (subtype == N_Popup && t.pdfa2plus) {
      f = kDefaultFlags; // a popup may go without flags; none is written
      return false;
    } else {
      report_check_msg(doc, kMsgFixable, kMsgNoFlags);
      f = kDefaultFlags;
      changed = true;
    }
  }
  const struct {
    int32_t flag;
    bool wanted;
    int32_t code;
  } rules[] = {{kFlagPrint, true, kMsgNoPrint},
               {kFlagHidden, false, kMsgHidden},
               {kFlagInvisible, false, kMsgInvisible},
               {kFlagNoView, false, kMsgNoView}};
  for (const auto& r : rules) {
    if (((f & r.flag) != 0) == r.wanted) continue;
    report_check_msg(doc, kMsgFixable, r.code);
    f ^= r.flag;
    changed = true;
  }
  if (t.pdfa4 && (f & kFlagToggleNoView)) {
    report_check_msg(doc, kMsgFixable, kMsgToggleNoView);
    f &= ~kFlagToggleNoView;
    changed = true;
  }
  if (subtype == N_Text) {
    if (!(f & kFlagNoZoom)) {
      report_check_msg(doc, kMsgFixable, kMsgTextZooms);
      f |= kFlagNoZoom;
      changed = true;
    }
    if (!(f & kFlagNoRotate)) {
      report_check_msg(doc, kMsgFixable, kMsgTextRotates);
      f |= kFlagNoRotate;
      changed = true;
    }
  }
  return changed;
}

// PDF/A-1 and PDF/E: annotation colours are device RGB; the RGB colour pass reports them.
void check_annotation_colors(PDFDOC& doc, const PDFVALUE& annot) {
  COLORUSE& c = doc.color;
  const bool intent = c.intent_components != 0;
  const struct {
    BUILTIN_NAME key;
    int32_t with_intent, without_intent;
  } colours[] = {{N_C, kMsgColorIntent, kMsgColorNoIntent},
                 {N_IC, kMsgInteriorIntent, kMsgInteriorNoIntent}};
  for (const auto& k : colours) {
    if (!has_key(annot, k.key)) continue;
    c.rgb_usage |= CSROLE_ANNOTATION;
    if (c.rerun_mask & 2)
      report_check_msg(doc, kMsgFixable, intent ? k.with_intent : k.without_intent);
  }
}

// The types a target allows; a type that must go is removed (fix 7 or 5).
void check_annotation_type(PDFDOC& doc, PDFVALUE& annot, int32_t subtype, PAGEANNOTS& pa,
                           int32_t j) {
  const TARGETFLAGS& t = doc.targets;
  const char* name = name_text_of(dict_get(annot, N_Subtype));
  bool multimedia = false;
  switch (subtype) {
  case N_Text:
    return;
  case N_Widget:
    if (t.pdfe1) check_signature_field(doc, annot);
    [[fallthrough]];
  case N_Circle:
  case N_FreeText:
  case N_Highlight:
  case N_Ink:
  case N_Line:
  case N_Link:
  case N_Popup:
  case N_PrinterMark:
  case N_Square:
  case N_Squiggly:
  case N_Stamp:
  case N_StrikeOut:
  case N_TrapNet:
  case N_Underline:
    if (t.pdfa1 || t.pdfe1) check_annotation_colors(doc, annot);
    return;
  case N_Caret:
  case N_FileAttachment:
  case N_PolyLine:
  case N_Polygon:
  case N_Redact:
  case N_Watermark:
    if (t.pdfa2plus && !t.pdfa4) return;
    if (t.pdfa4 && subtype != N_FileAttachment) return;
    multimedia = true;
    break;
  case N_3D:
  case N_Movie:
  case N_RichMedia:
  case N_Screen:
  case N_Sound:
    multimedia = true;
    break;
  case N_Projection:
    if (t.pdfa4) return;
    break;
  default:
    break;
  }
  if (multimedia) {
    if (subtype == N_3D && t.pdfe1) {
      check_3d_annotation(doc, annot);
      return;
    }
    if (subtype == N_3D && t.pdfa4e) {
      check_3d_stream_format(doc, annot);
      return;
    }
    if ((subtype == N_RichMedia && t.pdfa4e) || (subtype == N_FileAttachment && t.pdfa4f)) return;
    if (may_fix(doc, kMsgForbiddenType, name)) remove_annotation(pa, j);
    return;
  }
  if (may_fix(doc, kMsgUnlistedType, name)) remove_annotation(pa, j);
}

// The normal appearance under /N: one stream, or one per state for a button widget (PDF/A)
// or an annotation with /AS.
void check_normal_appearance(PDFDOC& doc, PDFVALUE& annot, PDFVALUE& ap, const PDFVALUE& n) {
  const TARGETFLAGS& t = doc.targets;
  const bool per_state = t.pdfa ? is_button_widget(annot) : has_key(annot, N_AS);
  Value value(n);
  resolve_ref(value);
  if (!per_state) {
    if (value_is_stream(value))
      check_appearance_stream(doc, value);
    else
      report_check_msg(doc, kMsgError, kMsgAppearanceNotStream);
    return;
  }
  if (value_is_stream(value)) {
    if (t.pdfa) {
      dict_put(annot, N_AS, off_value());
      Value states;
      new_dict_value(states, 1);
      dict_put(states, off_name(), n);
      dict_put(ap, N_N, states);
      report_check_msg(doc, kMsgFixable, kMsgStatesExpected);
    } else {
      report_check_msg(doc, kMsgError, kMsgStatesExpected);
    }
    check_appearance_stream(doc, value);
    return;
  }
  if (value.type() != PDF_DICT) {
    report_check_msg(doc, kMsgError, kMsgStatesExpected);
    return;
  }
  for_each_slot(value, [&](PDFNAME*, Value& state) {
    if (is_stream_value(state))
      check_appearance_stream(doc, state);
    else
      report_check_msg(doc, kMsgError, kMsgStateNotStream);
  });
}

// A rectangle of zero width and height: an annotation that shows nothing.
bool is_point_rect(const PDFVALUE& annot) {
  Value rect = dict_get(annot, N_Rect);
  PDFRECT r;
  return read_rect(rect, r) && r.x1 == r.x2 && r.y1 == r.y2;
}

// The appearance dictionary: /N judged, every other key removed (fix 17); an annotation that
// needs an appearance and has none gets an empty one.
void check_appearance_dictionary(PDFDOC& doc, PDFVALUE& annot, int32_t subtype) {
  const TARGETFLAGS& t = doc.targets;
  Value ap = dict_get(annot, N_AP);
  if (resolve_ref(ap) != PDF_DICT) {
    if (t.pdfa2plus && subtype != N_Popup && subtype != N_Link && !is_point_rect(annot)) {
      if (resolved_type(dict_get(annot, N_Rect)) == PDF_ARRAY)
        add_empty_appearance(doc, annot);
      else
        report_check_msg(doc, kMsgError, kMsgNoNormalAppearance);
    }
    return;
  }
  bool normal = false;
  for_each_slot(ap, [&](PDFNAME* key, Value& value) {
    set_msg_object(doc, annot);
    if (key->id == N_N) {
      normal = true;
      check_normal_appearance(doc, annot, ap, value);
    } else if (may_fix(doc, kMsgOtherAppearance, name_record_text(key))) {
      dict_remove(ap, key);
    }
  });
  if (normal) return;
  if (t.pdfa2plus)
    report_check_msg(doc, kMsgError, kMsgNoNormalAppearance);
  else if (may_fix(doc, kMsgNoNormalAppearance))
    dict_remove(annot, N_AP);
}

// PDF/A-2 and later: constant alpha or a blend mode makes the page use transparency.
bool uses_transparency(const PDFVALUE& annot) {
  for (BUILTIN_NAME key : {N_CA, N_ca}) {
    double alpha;
    if (entry_number(annot, key, alpha) && std::fabs(alpha - 1) > 1e-5) return true;
  }
  if (!has_key(annot, N_BM)) return false;
  const int32_t bm = entry_name(annot, N_BM);
  return bm != N_Normal && bm != N_Compatible;
}

// The main branch: PDF/A and PDF/E (PDF/UA-1 keeps only the tool tip and the appearances).
void check_annotation_main(PDFDOC& doc, PDFVALUE& annot, int32_t subtype, PAGEANNOTS& pa,
                           int32_t j) {
  const TARGETFLAGS& t = doc.targets;
  if (t.pdfua1 && !t.pdfa_or_e) {
    if (subtype == N_Widget) check_field_tooltip(doc, annot);
    check_appearance_streams(doc, annot);
    return;
  }
  int32_t f = 0;
  const bool write_flags = check_flags(doc, annot, subtype, f);
  check_annotation_type(doc, annot, subtype, pa, j);
  if (write_flags) dict_put(annot, N_F, int_value(f));
  if (t.pdfa1) {
    double alpha = 1;
    if (entry_number(annot, N_CA, alpha) && alpha != 1 && may_fix(doc, kMsgAlpha))
      dict_remove(annot, N_CA);
  } else if (t.pdfa2plus && uses_transparency(annot)) {
    ++doc.checks.page_transparency;
  }
  check_appearance_dictionary(doc, annot, subtype);
  check_action_chain(doc, annot, N_A, "annotation");
  check_additional_actions(doc, annot, "annotation");
  if (t.pdfa3) {
    Value copy(annot);
    collect_af_entries(doc, copy);
  }
}

// PDF/X: one annotation's actions and appearances, and its place against the page's boxes.
void place_pdfx_annotation(PDFDOC& doc, PDFVALUE& annot, const PDFRECT* bleed,
                           const PDFRECT* trim) {
  set_msg_object(doc, annot);
  note_aa_javascript(doc, annot);
  check_action_chain(doc, annot, N_A, "annotation");
  check_additional_actions(doc, annot, "annotation");
  check_appearance_streams(doc, annot);
  const int32_t subtype = entry_name(annot, N_Subtype);
  if (subtype == N_TrapNet) return;
  const bool mark = subtype == N_PrinterMark;
  const PDFRECT* box = mark ? trim : bleed;
  PDFRECT r;
  if (!box || !read_rect(dict_get(annot, N_Rect), r)) return;
  const double d = kPlacementTolerance;
  if (box->x2 >= r.x1 - d && box->x1 <= r.x2 + d && box->y2 >= r.y1 - d && box->y1 <= r.y2 + d) {
    set_msg_object(doc, annot);
    report_check_msg(doc, kMsgFixable, mark ? kMsgPrinterMarkMoved : kMsgAnnotationMoved);
    const double x = box->x2 + 1;
    dict_put(annot, N_Rect, rect_value({x, r.y1, x + (r.x2 - r.x1), r.y2}));
  }
}

} // namespace

void check_annotations(PDFDOC& doc, PDFVALUE& page) {
  const TARGETFLAGS& t = doc.targets;
  if (!(t.pdfa_e_or_x || t.pdfua1 || t.access || t.pdf20)) return;
  PAGEANNOTS pa;
  pa.annots = dict_get(page, N_Annots);
  if (resolve_ref(pa.annots) != PDF_ARRAY) return;
  const int32_t n = value_length(pa.annots);
  for (int32_t j = 0; j < n; ++j) {
    Value annot = array_get(pa.annots, j);
    if (resolve_ref(annot) != PDF_DICT) {
      ++pa.dropped;
      continue;
    }
    if (!has_key(annot, N_Subtype)) {
      // An annotation of no type is of no type PDF/A lists: it goes as an unlisted one would.
      if (t.pdfa) {
        set_msg_object(doc, annot);
        if (may_fix(doc, kMsgUnlistedType, "NotAName")) remove_annotation(pa, j);
      }
      continue;
    }
    set_msg_object(doc, annot);
    const int32_t subtype = entry_name(annot, N_Subtype);
    if (t.access)
      check_annotation_access(doc, annot, subtype, pa);
    else if (t.pdf20 && !t.pdfa4)
      check_annotation_pdf20(doc, annot, subtype, pa, j);
    else
      check_annotation_main(doc, annot, subtype, pa, j);
  }
  if (pa.links > 1) ++doc.checks.link_pages;
  doc.loc.object = 0;
  doc.loc.generation = 0;
  if (pa.dropped > 0) rebuild_annots(page, pa);
}

void check_pdfx_annotations(PDFDOC& doc, PDFVALUE& page) {
  Value annots = dict_get(page, N_Annots);
  if (resolve_ref(annots) != PDF_ARRAY) return;
  PDFRECT trim, bleed;
  const bool has_trim =
      read_rect(dict_get(page, N_TrimBox), trim) || read_rect(dict_get(page, N_ArtBox), trim);
  bool has_bleed = read_rect(dict_get(page, N_BleedBox), bleed);
  if (!has_bleed && has_trim) {
    bleed = trim;
    has_bleed = true;
  }
  // Each annotation once on the page, its popups included (a /Popup cycle ends).
  std::unordered_set<const PDFDICT*> seen;
  const int32_t n = value_length(annots);
  for (int32_t j = 0; j < n; ++j) {
    Value annot = array_get(annots, j);
    while (resolve_ref(annot) == PDF_DICT && has_key(annot, N_Subtype) &&
           seen.insert(annot->u.dict).second) {
      place_pdfx_annotation(doc, annot, has_bleed ? &bleed : nullptr, has_trim ? &trim : nullptr);
      if (entry_name(annot, N_Subtype) == N_TrapNet) break;
      annot = dict_get(annot, N_Popup);
    }
  }
  doc.loc.object = 0;
  doc.loc.generation = 0;
}

void check_appearance_streams(PDFDOC& doc, const PDFVALUE& annotation) {
  for_each_slot(dict_get(annotation, N_AP), [&](PDFNAME*, Value& appearance) {
    if (resolve_ref(appearance) != PDF_DICT) return;
    if (value_is_stream(appearance)) {
      check_form_content(doc, appearance);
      return;
    }
    for_each_slot(appearance, [&](PDFNAME*, Value& state) {
      if (is_stream_value(state)) check_form_content(doc, state);
    });
  });
}

void check_field_tooltip(PDFDOC& doc, const PDFVALUE& widget) {
  if (name_of(get_inherited_attr(widget, builtin_name(N_FT))) < 0) return;
  if (resolved_type(get_inherited_attr(widget, builtin_name(N_TU))) != PDF_STRING)
    report_check_msg(doc, kMsgError, kMsgTooltip);
}

void check_annotation_size(PDFDOC& doc, const PDFVALUE& annotation) {
  const int32_t subtype = entry_name(annotation, N_Subtype);
  if (subtype != N_Widget && subtype != N_Popup && !has_key(annotation, N_Popup)) return;
  set_msg_object(doc, annotation);
  PDFRECT r;
  if (!read_rect(dict_get(annotation, N_Rect), r)) return;
  if (r.x2 - r.x1 < kMinAccessibleSize || r.y2 - r.y1 < kMinAccessibleSize)
    report_check_msg(doc, kMsgError, kMsgSmallAnnotation);
}

void check_submit_triggers(PDFDOC& doc, const PDFVALUE& annotation) {
  for_each_slot(dict_get(annotation, N_AA), [&](PDFNAME* trigger, Value& action) {
    if (trigger->id == N_D || trigger->id == N_U) return;
    if (entry_name(action, N_S) == N_SubmitForm)
      report_object_msg(doc, annotation, kMsgError, kMsgSubmitTrigger, name_record_text(trigger));
  });
}

void check_3d_annotation(PDFDOC& doc, const PDFVALUE& annotation) {
  Value data = dict_get(annotation, N_3DD);
  if (entry_name(data, N_Subtype) != N_U3D) report_check_msg(doc, kMsgError, kMsg3dFormat);
  if (has_key(data, N_Resources)) report_check_msg(doc, kMsgError, kMsg3dResources);
}

void check_3d_stream_format(PDFDOC& doc, const PDFVALUE& annotation) {
  const int32_t format = entry_name(dict_get(annotation, N_3DD), N_Subtype);
  if (format != N_U3D && format != N_PRC) report_check_msg(doc, kMsgError, kMsg3dFormatA4e);
}

void add_empty_appearance(PDFDOC& doc, PDFVALUE& annotation) {
  Value rect = dict_get(annotation, N_Rect);
  resolve_ref(rect);
  double c[4];
  for (int i = 0; i < 4; ++i) {
    Value e = array_get(rect, i);
    switch (resolve_ref(e)) {
    case PDF_INTEGER:
    case PDF_INTEGER2:
    case PDF_REAL:
      c[i] = value_to_number(e);
      break;
    default:
      throw_typecheck();
    }
  }
  Value form;
  new_dict_value(form, 5);
  dict_put_name(form, N_Type, N_XObject);
  dict_put_name(form, N_Subtype, N_Form);
  {
    Value resources;
    new_dict_value(resources, 0);
    dict_put(form, N_Resources, resources);
  }
  dict_put(form, N_BBox, rect_value({0, 0, c[2] - c[0], c[3] - c[1]}));
  {
    PDFOSTREAM* data = new PDFOSTREAM;
    data->write("q Q", 3);
    set_stream_memory_data(form, data);
  }
  Value ref = add_new_object(doc, form);
  const bool button = is_button_widget(annotation);
  debug_print("multiple_AP: %d\n", button ? 1 : 0);
  Value ap;
  new_dict_value(ap, 1);
  if (button) {
    Value states;
    new_dict_value(states, 1);
    dict_put(states, off_name(), ref);
    dict_put(ap, N_N, states);
    dict_put(annotation, N_AS, off_value());
  } else {
    dict_put(ap, N_N, ref);
  }
  dict_put(annotation, N_AP, ap);
  report_check_msg(doc, kMsgFixable, kMsgEmptyAppearance);
}

void check_outlines(PDFDOC& doc, const PDFVALUE& first, int32_t depth) {
  Value item(first);
  while (!stamped_this_pass(doc, item) && resolved_type(item) == PDF_DICT) {
    set_msg_object(doc, item);
    if (doc.targets.pdfua2) check_structure_destination(doc, dict_get(item, N_Dest), "outline");
    check_action_chain(doc, item, N_A, "outline");
    if (depth <= 100) check_outlines(doc, dict_get(item, N_First), depth + 1);
    item = dict_get(item, N_Next);
  }
  doc.loc.object = 0;
  doc.loc.generation = 0;
}

} // namespace varnel

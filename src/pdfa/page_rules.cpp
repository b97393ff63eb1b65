#include "pdfa/page_rules.h"

#include <algorithm>

#include "content/colorspace_check.h"
#include "content/gstate.h"
#include "content/interpreter.h"
#include "content/output_intent.h"
#include "core/c_locale.h"
#include "core/debug.h"
#include "core/document.h"
#include "core/document_ops.h"
#include "core/errors.h"
#include "core/host_callbacks.h"
#include "core/page_walk.h"
#include "core/resolve.h"
#include "core/value_access.h"
#include "core/value_text.h"
#include "image/image_draws.h"
#include "pdfa/acroform.h"
#include "pdfa/actions.h"
#include "pdfa/annotations.h"
#include "pdfa/check_services.h"
#include "pdfa/fix_gate.h"
#include "pdfa/rule_values.h"
#include "tagged/tagging.h"

namespace varnel {

namespace {

// Codes of the page rules.
constexpr int32_t kMsgTransparencyGroup = 169;  // page /Group where transparency is forbidden
constexpr int32_t kMsgPageActions = 241;        // page /AA (PDF/A-1 to -3)
constexpr int32_t kMsgPresSteps = 243;          // page /PresSteps (PDF/A-2 and later)
constexpr int32_t kMsgNoFonts = 312;            // accessibility: images and no font at all
constexpr int32_t kMsgManyLinks = 317;          // accessibility: most pages crowded with links
constexpr int32_t kMsgTrimBoxAdded = 343;       // PDF/X: neither TrimBox nor ArtBox
constexpr int32_t kMsgArtBoxRemoved = 344;      // PDF/X: TrimBox and ArtBox
constexpr int32_t kMsgBoxNesting = 393;         // PDF/X: a box outside the box that holds it
constexpr int32_t kMsgSeparationInfo = 445;     // PDF 2.0: page /SeparationInfo
constexpr int32_t kMsgResourcesInherited = 469; // PDF/A-2 and later: page resources inherited
constexpr int32_t kMsgBoxSize = 482;            // PDF/A: a page box out of 3 to 14,400 units

constexpr double kMinBoxSize = 3;
constexpr double kMaxBoxSize = 14400;

double rect_number(const PDFVALUE& element) {
  Value e(element);
  switch (resolve_ref(e)) {
  case PDF_INTEGER:
  case PDF_INTEGER2:
  case PDF_REAL:
    return value_to_number(e);
  default:
    throw_typecheck();
  }
}

// A value as a rectangle, when it is one.
bool rect_of(const PDFVALUE& v, PDFRECT& r) { return read_rect(v, r) != 0; }

// What a page changes in the interpreter's state, put back also when a rule throws: the
// resources, their owner and the nesting depth, and the group colour spaces pushed.
class PageScope {
public:
  PageScope(PDFDOC& doc, const PDFVALUE& page)
      : doc_(doc), groups_(doc.color.group_count), resources_(doc, doc.inherited_resources, page) {}
  ~PageScope() {
    if (doc_.targets.pdfa4) pop_group_colorspaces(doc_, groups_);
  }
  PageScope(const PageScope&) = delete;
  PageScope& operator=(const PageScope&) = delete;

private:
  PDFDOC& doc_;
  int32_t groups_;
  ResourceScope resources_;
};

// PDF/A-4: a page's own output intents are in force while it runs, else the document's.
void set_page_output_intent(PDFDOC& doc, PDFVALUE& page) {
  COLORUSE& c = doc.color;
  if (has_key(page, N_OutputIntents)) {
    check_output_intent_array(doc, page);
    return;
  }
  assign_value(c.intent_profile, c.doc_intent_profile);
  c.intent_components = c.doc_intent_components;
}

// The page's content: each stream of a /Contents array in order, or the one stream; operands
// and graphics state carry over from one stream to the next.
void run_page_contents(PDFDOC& doc, const PDFVALUE& contents_in) {
  Value contents(contents_in);
  resolve_ref(contents);
  if (contents.type() == PDF_ARRAY) {
    const int32_t n = value_length(contents);
    for (int32_t k = 0; k < n; ++k) {
      Value element = array_get(contents, k);
      if (resolved_type(element) != PDF_DICT) continue;
      Value resolved(element);
      resolve_ref(resolved);
      if (value_is_stream(resolved)) interpret_content(doc, element);
    }
  } else if (value_is_stream(contents)) {
    interpret_content(doc, contents);
  }
}

// The colour space of the page's transparency group, assumed from the output intent and the
// CMYK use when the group names none.
void check_page_group_colorspace(PDFDOC& doc, const PDFVALUE& page, int32_t p) {
  Value cs = dict_get(dict_get(page, N_Group), N_CS);
  const COLORUSE& c = doc.color;
  if (debug_bit(0x40)) {
    log_info(doc.log, "Transparency in page %d, outputintent cololors: %d", p + 1,
             c.intent_components);
    log_info(doc.log, "Page Group Colorspace: %s", value_to_text(cs));
  }
  if (cs.type() == PDF_NULL) {
    const bool rgb =
        c.intent_components == 3 || ((c.intent_components & 0xF) != 4 && c.cmyk_usage == 0);
    cs = builtin_name_value(rgb ? N_DeviceRGB : N_DeviceCMYK);
  }
  check_colorspace(doc, cs, CSROLE_PAGE_GROUP);
}

// The page-dictionary rules after the content and the annotations.
void check_page_dictionary(PDFDOC& doc, PDFVALUE& page) {
  const TARGETFLAGS& t = doc.targets;
  if (t.pdfa && has_key(page, N_AA)) {
    if (t.pdfa4)
      check_additional_actions_a4(doc, page, "page");
    else if (may_fix(doc, kMsgPageActions))
      dict_remove(page, N_AA);
  }
  if (t.pdfa2plus && has_key(page, N_PresSteps) && may_fix(doc, kMsgPresSteps))
    dict_remove(page, N_PresSteps);
  if (t.pdfa3) {
    Value copy(page);
    collect_af_entries(doc, copy);
  }
  if (t.pdf20 && has_key(page, N_SeparationInfo) && may_fix(doc, kMsgSeparationInfo))
    dict_remove(page, N_SeparationInfo);
}

// One page of the walk, a dictionary.
void check_page(PDFDOC& doc, PDFVALUE& page, int32_t p) {
  const TARGETFLAGS& t = doc.targets;
  if (t.pdfa4) set_page_output_intent(doc, page);
  Value contents = dict_get(page, N_Contents);
  ++doc.pass_stamp;
  doc.checks.page_transparency = 0;
  {
    Value inherited = get_inherited_attr(page, builtin_name(N_Resources));
    assign_value(doc.inherited_resources, inherited);
  }
  if (t.pdfa2plus && !values_equal(dict_get(page, N_Resources), doc.inherited_resources)) {
    report_check_msg(doc, kMsgFixable, kMsgResourcesInherited);
    dict_put(page, N_Resources, doc.inherited_resources);
  }
  {
    PageScope scope(doc, page);
    if (t.pdfa4) {
      Value owner(page);
      push_group_colorspace(doc, owner);
    }
    {
      Value resources(doc.inherited_resources);
      check_resources(doc, resources);
    }
    if (t.pdfa) check_page_box_sizes(doc, page);
    if (t.any_pdfx) check_pdfx_page_boxes(doc, page);
    reset_gstate(doc);
    begin_page_marked_content(doc);
    doc.loc.element = -1;
    doc.loc.element_kind = -1;
    if (t.tagged) {
      Value owner(page);
      lookup_struct_parents(doc, owner);
    }
    run_page_contents(doc, contents);
    release_value(doc.tags.mcid_table);
    doc.loc.element = -1;
    doc.loc.element_kind = -1;
    drop_stack_leftovers(doc);
    if (t.any_pdfx)
      check_pdfx_annotations(doc, page);
    else
      check_annotations(doc, page);
    if (t.tagged) check_page_structure(doc, page);
    if ((t.pdfe1 || t.pdfa2plus) && doc.checks.page_transparency != 0)
      check_page_group_colorspace(doc, page, p);
    if (t.no_transparency && has_key(page, N_Group)) {
      if (t.pdfx1a_or_x3)
        report_check_msg(doc, kMsgError, kMsgTransparencyGroup);
      else if (may_fix(doc, kMsgTransparencyGroup))
        dict_remove(page, N_Group);
    }
  }
  check_page_dictionary(doc, page);
}

// The rules at the end of a walk that need its counts.
void check_walk_counts(PDFDOC& doc) {
  const CHECKSTATE& s = doc.checks;
  if (doc.targets.access) {
    if (s.fonts_found == 0 && (s.images_found > 0 || doc.images_drawn > 0))
      report_check_msg(doc, kMsgError, kMsgNoFonts);
    if (doc.page_count > 1 && 3LL * doc.page_count < 5LL * s.link_pages)
      report_check_msg(doc, kMsgError, kMsgManyLinks);
  }
  if (doc.targets.pdfe1) check_signature_flags(doc);
}

} // namespace

int32_t read_rect(const PDFVALUE& value, PDFRECT& r) {
  Value v(value);
  if (resolve_ref(v) != PDF_ARRAY || value_length(v) != 4) return 0;
  double c[4];
  for (int i = 0; i < 4; ++i)
    c[i] = rect_number(array_get(v, i));
  r = {std::min(c[0], c[2]), std::min(c[1], c[3]), std::max(c[0], c[2]), std::max(c[1], c[3])};
  return 1;
}

int32_t rect_inside(const PDFVALUE& a_in, const PDFVALUE& b_in) {
  PDFRECT a, b;
  if (!rect_of(a_in, a) || !rect_of(b_in, b)) return 0;
  return a.x1 >= b.x1 && a.x2 <= b.x2 && a.y1 >= b.y1 && a.y2 <= b.y2 ? 1 : 0;
}

int32_t box_size_out_of_range(const PDFVALUE& value) {
  PDFRECT r;
  if (!rect_of(value, r)) return 0;
  const double w = r.x2 - r.x1, h = r.y2 - r.y1;
  return w < kMinBoxSize || h < kMinBoxSize || w > kMaxBoxSize || h > kMaxBoxSize ? 1 : 0;
}

Value rect_value(const PDFRECT& r) {
  Value a;
  new_array_value(a, 4);
  const double c[4] = {r.x1, r.y1, r.x2, r.y2};
  for (int i = 0; i < 4; ++i)
    array_put(a, i, real_value(c[i]));
  return a;
}

void check_page_box_sizes(PDFDOC& doc, const PDFVALUE& page) {
  const Value boxes[] = {
      dict_get(page, N_ArtBox),
      dict_get(page, N_BleedBox),
      get_inherited_attr(page, builtin_name(N_CropBox)),
      get_inherited_attr(page, builtin_name(N_MediaBox)),
      dict_get(page, N_TrimBox),
  };
  for (const Value& box : boxes) {
    if (box_size_out_of_range(box)) {
      report_check_msg(doc, kMsgError, kMsgBoxSize);
      return;
    }
  }
}

void check_pdfx_page_boxes(PDFDOC& doc, PDFVALUE& page) {
  Value media = get_inherited_attr(page, builtin_name(N_MediaBox));
  PDFRECT m;
  if (!rect_of(media, m)) {
    report_check_msg(doc, kMsgError, kMsgBoxNesting);
    return;
  }
  Value crop = get_inherited_attr(page, builtin_name(N_CropBox));
  if (resolved_type(crop) != PDF_ARRAY) crop = media;
  const bool has_trim = resolved_type(dict_get(page, N_TrimBox)) == PDF_ARRAY;
  const bool has_art = resolved_type(dict_get(page, N_ArtBox)) == PDF_ARRAY;
  if (!has_trim && !has_art) {
    report_check_msg(doc, kMsgFixable, kMsgTrimBoxAdded);
    dict_put(page, N_TrimBox, crop);
  } else if (has_trim && has_art) {
    report_check_msg(doc, kMsgFixable, kMsgArtBoxRemoved);
    dict_remove(page, N_ArtBox);
  }
  if (!rect_inside(crop, media)) {
    // The visible area is cut to the medium; the medium itself never grows.
    report_check_msg(doc, kMsgFixable, kMsgBoxNesting);
    PDFRECT c;
    PDFRECT cut = m;
    if (rect_of(crop, c)) {
      cut = {std::max(c.x1, m.x1), std::max(c.y1, m.y1), std::min(c.x2, m.x2),
             std::min(c.y2, m.y2)};
      if (cut.x1 >= cut.x2 || cut.y1 >= cut.y2) cut = m;
    }
    crop = rect_value(cut);
    dict_put(page, N_CropBox, crop);
  }
  Value bleed = dict_get(page, N_BleedBox);
  if (resolved_type(bleed) != PDF_ARRAY) bleed = crop;
  if (!rect_inside(bleed, crop)) {
    report_check_msg(doc, kMsgFixable, kMsgBoxNesting);
    dict_put(page, N_BleedBox, crop);
    bleed = crop;
  }
  // The finished size: the TrimBox, or the ArtBox of a page that has no TrimBox.
  const BUILTIN_NAME finished =
      resolved_type(dict_get(page, N_TrimBox)) == PDF_ARRAY ? N_TrimBox : N_ArtBox;
  if (!rect_inside(dict_get(page, finished), bleed)) {
    report_check_msg(doc, kMsgFixable, kMsgBoxNesting);
    dict_put(page, finished, bleed);
  }
}

void report_page_not_dictionary(PDFDOC& doc, int32_t index) {
  char number[16];
  c_snprintf(number, sizeof number, "%d", index + 1);
  report_check_msg(doc, kMsgError, kMsgPageNotDictionary, number);
}

void check_pages(PDFDOC& doc) {
  CHECKSTATE& s = doc.checks;
  s.fonts_found = s.images_found = s.link_pages = s.signature_fields = 0;
  doc.images_drawn = 0;
  begin_page_walk(doc);
  for (int32_t p = 0; p < doc.page_count; ++p) {
    doc.scope_depth = 0;
    doc.loc.page = p;
    host_callbacks().on_progress(doc.pages_done + p, doc.progress_total);
    Value page = get_page(doc, p);
    resolve_ref(page);
    if (page.type() != PDF_DICT) {
      // A damaged page tree: the page is reported and the walk goes on with the next.
      report_page_not_dictionary(doc, p);
      continue;
    }
    check_page(doc, page, p);
  }
  // Every draw is known now: each image is optimised once, for its largest draw (the reruns
  // find them done).
  optimize_drawn_images(doc);
  end_page_walk(doc);
  check_walk_counts(doc);
}

} // namespace varnel

/*
 * Checks a page's /Tabs and its annotations against the rules of the targets set in doc.targets,
 * and puts /Tabs where the target allows a fix. The page walk handles the tab order first, then
 * points doc.loc at each annotation before checking it, because the findings are reported at that
 * location. Most annotation rules rest on the same path: /StructParent is looked up in the
 * ParentTree, and from the element found there a bounded climb through /P looks for a type or an
 * /Alt. An index over the ParentTree lives for the length of the annotation loop, so the tree must
 * not change during it.
 */
#include "tagged/page_structure.h"

#include <algorithm>

#include "core/check_msg.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/document_ops.h"
#include "core/limits.h"
#include "core/names.h"
#include "core/resolve.h"
#include "core/value_access.h"
#include "pdfa/fix_gate.h"
#include "tagged/marked_content.h"
#include "tagged/number_tree.h"
#include "tagged/struct_types.h"
#include "tagged/tagging.h"
#include "tagged/ua2_rules.h"

namespace varnel {

namespace {

// Within this distance of the page box an annotation still counts as on the page.
constexpr double kOnPageTolerance = 0.9;

// The built-in id of a name entry (references followed), -1 for anything else.
int32_t entry_id(const PDFVALUE& dict, BUILTIN_NAME key) {
  Value v = dict_get(dict, key);
  resolve_ref(v);
  return v.type() == PDF_NAME ? name_id(v) : -1;
}

// The entry is not resolved, so a reference counts as present even when it leads to null.
bool has_entry(const PDFVALUE& dict, BUILTIN_NAME key) {
  return dict_get(dict, key).type() != PDF_NULL;
}

// The location's object and generation, put back when the scope ends.
class LocationObject {
public:
  explicit LocationObject(CHECKLOC& loc) : loc_(loc), object_(loc.object), gen_(loc.generation) {}
  ~LocationObject() {
    loc_.object = object_;
    loc_.generation = gen_;
  }
  LocationObject(const LocationObject&) = delete;
  LocationObject& operator=(const LocationObject&) = delete;

private:
  CHECKLOC& loc_;
  int32_t object_, gen_;
};

// check_text_entry, keeping the location's object of the annotation being checked (its report
// of private-use text clears it).
bool has_text(PDFDOC& doc, const PDFVALUE& dict, BUILTIN_NAME key) {
  LocationObject saved(doc.loc);
  return check_text_entry(doc, dict, key) != 0;
}

// The type alone decides: an empty string passes as well.
bool has_string(const PDFVALUE& dict, BUILTIN_NAME key) {
  Value v = dict_get(dict, key);
  return resolve_ref(v) == PDF_STRING;
}

// The page's /Annots when it is an array (references followed), else null.
Value page_annots(const PDFVALUE& page) {
  Value annots = dict_get(page, N_Annots);
  if (resolve_ref(annots) != PDF_ARRAY) return Value();
  return annots;
}

void put_tabs_s(PDFVALUE& page) { dict_put_name(page, N_Tabs, N_S); }

// The structure element of the struct parent value (an integer), references followed.
Value struct_parent_element(PDFDOC& doc, const PDFVALUE& struct_parent) {
  Value key(struct_parent);
  if (resolve_ref(key) != PDF_INTEGER) return Value();
  Value tree = dict_get(struct_tree_root(doc), N_ParentTree);
  // The result can be something other than an element, such as null or the array a page's
  // /StructParents key leads to, so callers test for a dictionary before they use it.
  Value element = lookup_number_tree(tree, key->u.i);
  resolve_ref(element);
  return element;
}

// The PDF/UA-1 rules of an annotation with /StructParent.
void check_ua1_annotation(PDFDOC& doc, const PDFVALUE& annot, int32_t subtype,
                          const PDFVALUE& struct_parent, const PAGEBOX* box) {
  switch (subtype) {
  case N_Link:
    if (!check_annot_struct_parent(doc, struct_parent, N_Link))
      report_check_msg(doc, kMsgError, kMsgLinkOutsideLink);
    if (!has_text(doc, annot, N_Contents)) report_check_msg(doc, kMsgError, kMsgLinkNoContents);
    break;
  case N_PrinterMark:
    break;
  case N_TrapNet:
    report_check_msg(doc, kMsgError, kMsgTrapNet);
    break;
  case N_Widget:
    if (!check_annot_struct_parent(doc, struct_parent, N_Form))
      report_check_msg(doc, kMsgError, kMsgWidgetOutsideForm);
    break;
  // Also takes a /Subtype that is present but no name: entry_id gives -1 for it, which matches
  // none of the cases above.
  default:
    if (!check_annot_struct_parent(doc, struct_parent, N_Annot))
      report_check_msg(doc, kMsgError, kMsgAnnotOutsideAnnot);
    check_visible_annot_contents(doc, annot, box);
    break;
  }
}

// The accessibility rules of an annotation with /StructParent.
void check_access_annotation(PDFDOC& doc, const PDFVALUE& annot, int32_t subtype,
                             const PDFVALUE& struct_parent, const PAGEBOX* box) {
  switch (subtype) {
  case N_Link:
    if (!check_annot_struct_parent(doc, struct_parent, N_Link))
      report_check_msg(doc, kMsgError, kMsgLinkOutsideLink);
    if (!has_text(doc, annot, N_Contents)) {
      // Milder than the PDF/UA-1 rule for links: an /Alt on the element itself makes up for the
      // missing text. Ancestors are not asked, unlike in check_annot_alt.
      Value element = annot_struct_element(doc, annot);
      if (!(element.type() == PDF_DICT && has_string(element, N_Alt)))
        report_check_msg(doc, kMsgError, kMsgLinkNoContents);
    }
    break;
  case N_PrinterMark:
  case N_TrapNet:
  case N_Widget:
    break;
  default:
    check_visible_annot_contents(doc, annot, box);
    break;
  }
}

// One annotation of the page (b to f): located at the annotation by the caller.
void check_page_annotation(PDFDOC& doc, const PDFVALUE& annot, const PAGEBOX* box) {
  const TARGETFLAGS& f = doc.targets;
  // Runs ahead of the early returns below, so the PDF/UA-2 rules also see popups and annotations
  // without a /Subtype.
  if (f.pdfua2) check_ua2_annotation(doc, annot, box);
  const int32_t subtype = entry_id(annot, N_Subtype);
  if (!has_entry(annot, N_Subtype) || subtype == N_Popup) return;
  Value struct_parent = dict_get(annot, N_StructParent);
  if (struct_parent.type() == PDF_NULL) {
    // At most one of the two findings is reported. Under the accessibility target a widget with an
    // /FT name of its own gives 302; one without it falls through to the second test and gives 6,
    // unless the target is PDF 2.0 or PDF/A-4.
    if (f.access && subtype == N_Widget && entry_id(annot, N_FT) >= 0)
      report_check_msg(doc, kMsgError, kMsgWidgetNotTagged);
    else if (!f.pdf20 && !f.pdfa4)
      report_check_msg(doc, kMsgError, kMsgAnnotNotTagged);
    return;
  }
  // PDF/UA-1 wins here when both targets are set, whereas check_page_tabs asks for the
  // accessibility target first.
  if (f.pdfua1)
    check_ua1_annotation(doc, annot, subtype, struct_parent, box);
  else if (f.access)
    check_access_annotation(doc, annot, subtype, struct_parent, box);
}

} // namespace

bool read_box(const PDFVALUE& value, PAGEBOX& box) {
  Value v(value);
  if (resolve_ref(v) != PDF_ARRAY || value_length(v) != 4) return false;
  double c[4];
  for (int i = 0; i < 4; ++i) {
    Value e = array_get(v, i);
    const int type = resolve_ref(e);
    if (type != PDF_INTEGER && type != PDF_INTEGER2 && type != PDF_REAL) return false;
    c[i] = value_to_number(e);
  }
  // Built only after all four numbers are read, which keeps box untouched on failure. [100 700 50
  // 600] becomes x1 50, y1 600, x2 100, y2 700.
  box = {std::min(c[0], c[2]), std::min(c[1], c[3]), std::max(c[0], c[2]), std::max(c[1], c[3])};
  return true;
}

bool page_box(const PDFVALUE& page, PAGEBOX& box) {
  if (resolved_type(page) != PDF_DICT) return false;
  return read_box(get_inherited_attr(page, builtin_name(N_CropBox)), box) ||
         read_box(get_inherited_attr(page, builtin_name(N_MediaBox)), box);
}

bool annotation_visible(const PDFVALUE& annot, const PAGEBOX* box) {
  int32_t flags = 0;
  if (value_as_int(dict_get(annot, N_F), flags) && (flags & 2)) return false;
  PAGEBOX r;
  if (!box || !read_box(dict_get(annot, N_Rect), r)) return true;
  constexpr double t = kOnPageTolerance;
  // The two rectangles must overlap in both directions, give or take the tolerance. With a page
  // box ending at x2 = 612, a /Rect starting at 612.5 still counts (612 >= 611.6), but one
  // starting at 613 does not (612 < 612.1).
  return box->x2 >= r.x1 - t && r.x2 + t >= box->x1 && box->y2 >= r.y1 - t && r.y2 + t >= box->y1;
}

void check_page_structure(PDFDOC& doc, const PDFVALUE& page_in) {
  Value page(page_in);
  if (resolve_ref(page) != PDF_DICT) return;
  // Comes before the /Annots test because a page without annotations has a tab order rule too.
  check_page_tabs(doc, page);
  Value annots = page_annots(page);
  if (annots.type() != PDF_ARRAY) return;
  PAGEBOX box;
  const bool has_box = page_box(page, box);
  const int32_t n = value_length(annots);
  // Each tagged annotation looks up the ParentTree, which these checks leave as it is.
  NumberTreeIndex parent_tree_index;
  for (int32_t i = 0; i < n; ++i) {
    Value annot = array_get(annots, i);
    if (resolve_ref(annot) != PDF_DICT) continue;
    set_msg_object(doc, annot);
    check_page_annotation(doc, annot, has_box ? &box : nullptr);
  }
  // Keeps later messages from being located at the last annotation.
  doc.loc.object = 0;
  doc.loc.generation = 0;
}

void check_page_tabs(PDFDOC& doc, PDFVALUE& page) {
  const TARGETFLAGS& f = doc.targets;
  const bool tabs_s = entry_id(page, N_Tabs) == N_S;
  // This target only reports; the two branches below may change the page.
  if (f.access) {
    if (!tabs_s) report_check_msg(doc, kMsgError, kMsgTabOrder);
  } else if (f.pdfua1) {
    if (tabs_s) return;
    // PDF/UA-1 asks for the structure order on pages with annotations; elsewhere the entry is
    // put all the same and the finding is only a notice.
    Value annots = page_annots(page);
    const bool with_annots = annots.type() == PDF_ARRAY && value_length(annots) > 0;
    put_tabs_s(page);
    report_check_msg(doc, with_annots ? kMsgFixable : kMsgNotCounted, kMsgTabOrder);
  } else if (f.pdfua2) {
    fix_page_tabs(doc, page);
  }
}

void fix_page_tabs(PDFDOC& doc, PDFVALUE& page) {
  Value annots = page_annots(page);
  if (annots.type() != PDF_ARRAY || value_length(annots) == 0) return;
  const int32_t tabs = entry_id(page, N_Tabs);
  if (tabs == N_A || tabs == N_W || tabs == N_S) return;
  put_tabs_s(page);
  report_check_msg(doc, kMsgFixable, kMsgTabOrderWithAnnots);
}

Value annot_struct_element(PDFDOC& doc, const PDFVALUE& annotation) {
  return struct_parent_element(doc, dict_get(annotation, N_StructParent));
}

int32_t check_annot_struct_parent(PDFDOC& doc, const PDFVALUE& struct_parent, BUILTIN_NAME type) {
  Value element = struct_parent_element(doc, struct_parent);
  // Step 0 is the element itself, so a Span inside a Link matches N_Link at step 1. The step limit
  // ends the climb when /P entries form a loop; otherwise it ends with 0 above the tree root,
  // where /P gives no dictionary.
  for (int32_t step = 0; step < limits::kMaxStructParentSteps; ++step) {
    if (element.type() != PDF_DICT) return 0;
    // A role-mapped type counts as the standard type it maps to.
    Value s = dict_get(element, N_S);
    resolve_ref(s);
    resolve_role(doc, s);
    if (s.type() == PDF_NAME && name_id(s) == type) return 1;
    Value parent = dict_get(element, N_P);
    resolve_ref(parent);
    element = std::move(parent);
  }
  return 0;
}

void check_annot_alt(PDFDOC& doc, const PDFVALUE& annotation, bool locate) {
  LocationObject saved(doc.loc);
  Value element = annot_struct_element(doc, annotation);
  if (element.type() == PDF_DICT) {
    // The location is set once, at the annotation's own element, and does not follow the climb.
    // Without an element it stays where the caller put it, and the finding below is reported
    // there.
    if (locate) set_msg_object(doc, element);
    for (int32_t step = 0; step < limits::kMaxStructParentSteps; ++step) {
      if (element.type() != PDF_DICT) break;
      if (has_string(element, N_Alt)) return;
      Value parent = dict_get(element, N_P);
      resolve_ref(parent);
      element = std::move(parent);
    }
  }
  report_check_msg(doc, kMsgError, kMsgAnnotNoAlt);
}

void check_visible_annot_contents(PDFDOC& doc, const PDFVALUE& annotation, const PAGEBOX* box) {
  // Any /Contents string will do here; the link rules go through has_text instead.
  if (has_string(annotation, N_Contents)) return;
  if (annotation_visible(annotation, box)) check_annot_alt(doc, annotation, false);
}

void check_annot_contents(PDFDOC& doc, const PDFVALUE& annotation_in) {
  Value annotation(annotation_in);
  if (resolve_ref(annotation) != PDF_DICT) return;
  // Unlike check_visible_annot_contents, this asks for no visibility, so hidden annotations need a
  // text too, and the finding is located at the structure element.
  if (!has_string(annotation, N_Contents)) check_annot_alt(doc, annotation, true);
}

} // namespace varnel

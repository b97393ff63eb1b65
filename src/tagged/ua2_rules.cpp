#include "tagged/ua2_rules.h"

#include <string>

#include "core/check_msg.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/filter.h"
#include "core/memstream.h"
#include "core/names.h"
#include "core/resolve.h"
#include "core/string_pool.h"
#include "core/value_access.h"
#include "pdfa/embedded_files.h"
#include "pdfa/fix_gate.h"
#include "tagged/element_rules.h"
#include "tagged/marked_content.h"
#include "tagged/namespaces.h"
#include "tagged/number_tree.h"
#include "tagged/struct_types.h"
#include "xmp/pdf_text.h"
#include "xmp/xml_parser.h"
#include "xmp/xmpdoc.h"

namespace varnel {

namespace {

// /F of an annotation that is neither an integer nor a real: Print, NoZoom and NoRotate, which
// set none of the bits the hidden-annotation rule reads.
constexpr int32_t kDefaultAnnotFlags = 28;
constexpr int32_t kFlagInvisible = 0x1;
constexpr int32_t kFlagNoView = 0x20;
constexpr int32_t kFlagToggleNoView = 0x100;
// The role of an annotation without a structure element, or whose element's /S is no name.
constexpr int32_t kNoRole = -1;

// The built-in id of the entry when it is a name (references followed), else -1.
int32_t name_entry(const PDFVALUE& dict, BUILTIN_NAME key) {
  Value v = dict_get(dict, key);
  resolve_ref(v);
  return v.type() == PDF_NAME ? name_id(v) : -1;
}

bool has_string(const PDFVALUE& dict, BUILTIN_NAME key) {
  Value v = dict_get(dict, key);
  return resolve_ref(v) == PDF_STRING;
}

// The ParentTree element of a /StructParent key (references followed), null when none.
Value parent_tree_element(PDFDOC& doc, int64_t key) {
  Value tree = dict_get(struct_tree_root(doc), N_ParentTree);
  Value element = lookup_number_tree(tree, key);
  resolve_ref(element);
  return element;
}

// The /StructParent as a number-tree key: an integer as it is, a real rounded; false for
// anything else.
bool struct_parent_key(const PDFVALUE& annotation, int64_t& key) {
  Value v = dict_get(annotation, N_StructParent);
  const int type = resolve_ref(v);
  if (type == PDF_INTEGER) {
    key = v->u.i;
    return true;
  }
  int32_t rounded = 0;
  if (type != PDF_REAL || !value_as_int(v, rounded)) return false;
  key = rounded;
  return true;
}

// The role of a tagged annotation: the built-in id (or interned id) of its element's /S, or
// kNoRole. A /StructParent that cannot be a key throws TYPECHECK.
int32_t tagged_role(PDFDOC& doc, const PDFVALUE& annotation) {
  int64_t key = 0;
  if (!struct_parent_key(annotation, key)) throw_typecheck();
  Value element = parent_tree_element(doc, key);
  if (element.type() != PDF_DICT) return kNoRole;
  const int32_t role = name_entry(element, N_S);
  return role >= 0 ? role : kNoRole;
}

// The subtypes whose annotations must be tagged as Annot elements.
bool needs_annot_role(int32_t subtype) {
  switch (subtype) {
  case N_3D:
  case N_Caret:
  case N_Circle:
  case N_FileAttachment:
  case N_FreeText:
  case N_Highlight:
  case N_Ink:
  case N_Line:
  case N_PolyLine:
  case N_Polygon:
  case N_Projection:
  case N_Redact:
  case N_RichMedia:
  case N_Screen:
  case N_Square:
  case N_Squiggly:
  case N_Stamp:
  case N_StrikeOut:
  case N_Text:
  case N_Underline:
  case N_Watermark:
    return true;
  default:
    return false;
  }
}

// Hidden tagged annotations: Invisible (512), NoView without ToggleNoView (513); nothing for
// an annotation marked as an artifact.
void check_hidden(PDFDOC& doc, const PDFVALUE& annotation, int32_t role) {
  if (role == N_Artifact) return;
  int32_t flags = kDefaultAnnotFlags;
  if (!value_as_int(dict_get(annotation, N_F), flags)) flags = kDefaultAnnotFlags;
  if (flags & kFlagInvisible) report_check_msg(doc, kMsgError, kMsgTaggedInvisible);
  if ((flags & (kFlagNoView | kFlagToggleNoView)) == kFlagNoView)
    report_check_msg(doc, kMsgError, kMsgTaggedNoView);
}

// The element a subtype must be tagged as (408, 410, 529).
void check_role(PDFDOC& doc, int32_t subtype, int32_t role) {
  if (needs_annot_role(subtype)) {
    if (role != N_Annot) report_check_msg(doc, kMsgError, kMsgAnnotOutsideAnnot);
  } else if (subtype == N_Link) {
    if (role != N_Link && role != N_Reference)
      report_check_msg(doc, kMsgError, kMsgLinkOutsideLink);
  } else if (subtype == N_PrinterMark) {
    if (role != kNoRole && role != N_Artifact)
      report_check_msg(doc, kMsgError, kMsgPrinterMarkTagged);
  }
}

// A Widget: tagged as Form (520) with a size (526); a description in /Contents (514 with
// actions, 515 without a label either).
void check_widget(PDFDOC& doc, const PDFVALUE& annotation, int32_t role) {
  if (role != N_Artifact) {
    if (role != N_Form) report_check_msg(doc, kMsgError, kMsgWidgetOutsideFormUA2);
    PAGEBOX r;
    if (read_box(dict_get(annotation, N_Rect), r) && (r.x1 == r.x2 || r.y1 == r.y2))
      report_check_msg(doc, kMsgError, kMsgWidgetZeroSize);
  }
  if (has_string(annotation, N_Contents)) return;
  if (dict_get(annotation, N_AA).type() != PDF_NULL) {
    report_check_msg(doc, kMsgError, kMsgWidgetActionsNoContents);
    report_check_msg(doc, kMsgError, kMsgWidgetNoContents);
  } else if (!widget_has_label(doc, annotation)) {
    report_check_msg(doc, kMsgError, kMsgWidgetNoContents);
  }
}

// The rules of single subtypes (510, 511, 517, 518, 519, the file specification, Widgets).
void check_subtype(PDFDOC& doc, const PDFVALUE& annotation, int32_t subtype, int32_t role) {
  switch (subtype) {
  case N_3D:
    report_check_msg(doc, kMsgError, kMsg3DAnnotation);
    break;
  case N_RichMedia:
    report_check_msg(doc, kMsgError, kMsgRichMediaAnnotation);
    break;
  case N_FileAttachment: {
    Value fs = dict_get(annotation, N_FS);
    if (fs.type() != PDF_NULL) check_af_relationship(doc, fs);
    break;
  }
  case N_Ink:
  case N_Screen:
    if (!has_string(annotation, N_Contents)) report_check_msg(doc, kMsgError, kMsgMediaNoContents);
    break;
  case N_Popup:
    if (resolved_type(dict_get(annotation, N_StructParent)) == PDF_INTEGER)
      report_check_msg(doc, kMsgError, kMsgTaggedPopup);
    break;
  case N_Stamp:
    if (!has_string(annotation, N_Contents) && name_entry(annotation, N_Name) < 0)
      report_check_msg(doc, kMsgError, kMsgStampNoContents);
    break;
  case N_Widget:
    check_widget(doc, annotation, role);
    break;
  default:
    break;
  }
}

// A stand-alone XMP object for one reading of rich text: its findings are counted only.
class ScratchXmp {
public:
  explicit ScratchXmp(PDFDOC& doc) { xmp_create(xmp, &doc); }
  ~ScratchXmp() { xmp_destroy(xmp); }
  ScratchXmp(const ScratchXmp&) = delete;
  ScratchXmp& operator=(const ScratchXmp&) = delete;
  XMPDOC xmp;
};

// The texts the tokens of the XML carry, from the first token the parse stops at to the end of
// the input or the first error.
std::string xml_token_text(XMPDOC& xmp, const PDFSTRING& data) {
  std::string text;
  FilterPtr<> in(new_memory_filter(data.data, size_t(data.length)));
  if (parse_xmp(xmp, in.get()) == 0) return text;
  for (int32_t kind = xmp.last_kind; kind >= 0 && kind != XML_EOF; kind = xml_next_token(xmp))
    if (const char* value = xml_current(xmp).value) text += value;
  return text;
}

// An /OBJR dictionary kid whose /Obj is a Widget annotation.
bool is_widget_objr(const PDFVALUE& kid_in) {
  Value kid(kid_in);
  if (resolve_ref(kid) != PDF_DICT || name_entry(kid, N_Type) != N_OBJR) return false;
  Value obj = dict_get(kid, N_Obj);
  return resolve_ref(obj) == PDF_DICT && name_entry(obj, N_Subtype) == N_Widget;
}

// A Lbl element kid: its /S is Lbl and it is no content reference.
bool is_label_kid(const PDFVALUE& kid) {
  if (kid.type != PDF_DICT || name_entry(kid, N_S) != N_Lbl) return false;
  const int32_t type = name_entry(kid, N_Type);
  return type != N_OBJR && type != N_MCR;
}

} // namespace

void check_ua2_annotation(PDFDOC& doc, const PDFVALUE& annotation_in, const PAGEBOX*) {
  Value annotation(annotation_in);
  if (resolve_ref(annotation) != PDF_DICT) return;
  Value subtype_value = dict_get(annotation, N_Subtype);
  if (resolve_ref(subtype_value) == PDF_NULL) return;
  const int32_t subtype = subtype_value.type() == PDF_NAME ? name_id(subtype_value) : -1;
  const bool tagged = resolved_type(dict_get(annotation, N_StructParent)) != PDF_NULL;
  const int32_t role = tagged ? tagged_role(doc, annotation) : int32_t(N_Artifact);
  if (tagged) check_hidden(doc, annotation, role);
  if (!rc_matches_contents(doc, dict_get(annotation, N_Contents), dict_get(annotation, N_RC)))
    report_check_msg(doc, kMsgError, kMsgRichTextMismatch);
  check_role(doc, subtype, role);
  check_subtype(doc, annotation, subtype, role);
}

bool rc_matches_contents(PDFDOC& doc, const PDFVALUE& contents_in, const PDFVALUE& rich_in) {
  Value contents(contents_in), rich(rich_in);
  if (resolve_ref(contents) != PDF_STRING || resolve_ref(rich) != PDF_STRING) return true;
  ScratchXmp scratch(doc);
  XMPDOC& x = scratch.xmp;
  const char* rich_text = pool_intern(x.pool, xml_token_text(x, *rich->u.string).c_str());
  // The conversion rewrites control characters in the string it reads: it reads a copy.
  Value copy;
  new_string_value(copy, contents->u.string->data, contents->u.string->length);
  return text_to_utf8(x, copy) == rich_text;
}

void check_ua2_element_alt(PDFDOC& doc, const PDFVALUE& element) {
  if (kids_have_contents(doc, element)) return;
  Value subtype = objr_annotation_subtype(element);
  switch (subtype.type() == PDF_NAME ? name_id(subtype) : -1) {
  case N_3D:
    report_object_msg(doc, element, kMsgError, kMsg3DAnnotation);
    return;
  case N_RichMedia:
    report_object_msg(doc, element, kMsgError, kMsgRichMediaAnnotation);
    return;
  case N_Popup:
  case N_Text:
  case N_Stamp:
    return;
  default:
    break;
  }
  if (check_text_entry(doc, element, N_Alt) || has_string(element, N_ActualText) ||
      name_entry(element, N_S) == N_Formula)
    return;
  report_object_msg(doc, element, kMsgError, kMsgNoAltText);
}

void check_form_element(PDFDOC& doc, const PDFVALUE& element) {
  Value kids = dict_get(element, N_K);
  if (resolve_ref(kids) != PDF_ARRAY) return;
  const int32_t n = value_length(kids);
  int32_t widgets = 0;
  for (int32_t i = 0; i < n && widgets < 2; ++i)
    if (is_widget_objr(array_get(kids, i))) ++widgets;
  if (widgets > 1) report_object_msg(doc, element, kMsgError, kMsgFormWidgets);
}

void check_li_element(PDFDOC& doc, const PDFVALUE& element) {
  if (has_labelled_content(element)) {
    Value list = dict_get(element, N_P);
    resolve_ref(list);
    Value numbering = find_struct_attribute(doc, list, N_List, N_ListNumbering);
    resolve_ref(numbering);
    if (numbering.type() != PDF_NAME || name_id(numbering) == N_None)
      report_object_msg(doc, list, kMsgError, kMsgLabelledListNoNumbering);
  }
  if (element_has_content(element)) report_object_msg(doc, element, kMsgError, kMsgListItemContent);
}

bool widget_has_label(PDFDOC& doc, const PDFVALUE& annotation) {
  int64_t key = 0;
  if (!struct_parent_key(annotation, key)) return false;
  Value element = parent_tree_element(doc, key);
  return element.type() == PDF_DICT && has_labelled_content(element);
}

bool has_labelled_content(const PDFVALUE& element) {
  Value kids = dict_get(element, N_K);
  const int type = resolve_ref(kids);
  if (type != PDF_ARRAY && type != PDF_DICT) return false;
  const int32_t n = type == PDF_ARRAY ? value_length(kids) : 1;
  for (int32_t i = 0; i < n; ++i) {
    Value kid = type == PDF_ARRAY ? array_get(kids, i) : kids;
    resolve_ref(kid);
    if (!is_label_kid(kid)) continue;
    Value label_kids = dict_get(kid, N_K);
    if (resolve_ref(label_kids) != PDF_ARRAY) return is_content_item(label_kids);
    const int32_t m = value_length(label_kids);
    for (int32_t j = 0; j < m; ++j)
      if (is_content_item(array_get(label_kids, j))) return true;
  }
  return false;
}

bool is_content_item(const PDFVALUE& value_in) {
  Value value(value_in);
  const int type = resolve_ref(value);
  if (type == PDF_INTEGER) return true;
  if (type != PDF_DICT) return false;
  const int32_t t = name_entry(value, N_Type);
  return t == N_OBJR || t == N_MCR;
}

Value objr_annotation_subtype(const PDFVALUE& element) {
  Value kids = dict_get(element, N_K);
  const int type = resolve_ref(kids);
  Value obj;
  if (type == PDF_DICT) {
    obj = dict_get(kids, N_Obj);
  } else if (type == PDF_ARRAY) {
    const int32_t n = value_length(kids);
    for (int32_t i = 0; i < n && obj.type() == PDF_NULL; ++i) {
      Value kid = array_get(kids, i);
      if (resolve_ref(kid) == PDF_DICT) obj = dict_get(kid, N_Obj);
    }
  }
  if (resolve_ref(obj) != PDF_DICT) return Value();
  Value subtype = dict_get(obj, N_Subtype);
  resolve_ref(subtype);
  return subtype;
}

} // namespace varnel

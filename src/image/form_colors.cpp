#include "image/form_colors.h"

#include <cmath>

#include "content/gstate.h"
#include "content/interpreter.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/resolve.h"
#include "core/value_access.h"
#include "image/content_colors.h"
#include "image/resource_colors.h"
#include "writer/serialise.h"

namespace varnel {

namespace {

double clamped_component(PDFVALUE& v) {
  const double x = value_to_number(v);
  return x > 1 ? 1 : x > 0 ? x : 0;
}

// The streams of an appearance entry: the stream itself, or each stream of its states.
void convert_appearance_entry(PDFDOC& doc, PDFVALUE& entry) {
  resolve_ref(entry);
  if (value_is_stream(entry)) {
    convert_form(doc, entry);
    return;
  }
  if (entry.type != PDF_DICT) return;
  for (int32_t i = 0; i < dict_slot_count(entry); ++i) {
    Value state = array_get(entry, i);
    resolve_ref(state);
    if (value_is_stream(state)) convert_form(doc, state);
  }
}

} // namespace

void convert_form(PDFDOC& doc, const PDFVALUE& form_in) {
  Value form(form_in);
  resolve_ref(form);
  if (form.type() != PDF_DICT) return;
  // The rewrite stamps the form for this walk as soon as it starts, so content that draws the
  // form again (itself included) does not enter it twice.
  if (form->u.dict->pass_stamp == doc.pass_stamp || doc.scope_depth >= kMaxContentNesting) return;
  Value resources = dict_get(form, N_Resources);
  ResourceScope scope(doc, resources, form);
  // Drawing a form saves and restores the graphics state around it.
  GStateScope state(doc);
  rewrite_content_colors(doc, form);
  drop_stack_leftovers(doc);
  convert_resources(doc);
}

void convert_annotation_appearances(PDFDOC& doc, const PDFVALUE& annotation) {
  Value ap = dict_get(annotation, N_AP);
  resolve_ref(ap);
  if (ap.type() != PDF_DICT) return;
  // Slots by index: converting a stream may store into dictionaries, never grow this one.
  for (int32_t i = 0; i < dict_slot_count(ap); ++i) {
    Value entry = array_get(ap, i);
    convert_appearance_entry(doc, entry);
  }
}

void gray_annotation_color(const PDFVALUE& annotation_in, BUILTIN_NAME key) {
  Value annotation(annotation_in);
  PDFVALUE key_value = builtin_name_value(key).release();
  Value colour = value_get(annotation, key_value);
  resolve_ref(colour);
  if (colour.type() != PDF_ARRAY) return;
  const int32_t n = value_length(colour);
  if (n < 3) return;
  const bool cmyk = n == 4;
  double c[4] = {};
  for (int32_t i = 0; i < (cmyk ? 4 : 3); ++i) {
    Value e = array_get(colour, i);
    c[i] = clamped_component(e);
  }
  double gray;
  if (cmyk) {
    const double ink = 0.3 * c[0] + 0.59 * c[1] + 0.11 * c[2] + c[3];
    gray = 1 - (ink < 1 ? ink : 1);
  } else {
    gray = 0.59 * c[1] + 0.3 * c[0] + 0.11 * c[2];
  }
  gray = std::floor(gray * 10000 + 0.5) * 0.0001;
  Value triple;
  new_array_value(triple, 3);
  for (int32_t i = 0; i < 3; ++i)
    array_put(triple, i, real_value(round_computed(gray)));
  key_value = builtin_name_value(key).release();
  value_put(annotation, key_value, triple);
}

void convert_page_annotations(PDFDOC& doc, const PDFVALUE& page) {
  Value annots = dict_get(page, N_Annots);
  resolve_ref(annots);
  if (annots.type() != PDF_ARRAY) return;
  for (int32_t i = 0; i < value_length(annots); ++i) {
    Value annotation = array_get(annots, i);
    resolve_ref(annotation);
    if (annotation.type() != PDF_DICT) continue;
    convert_annotation_appearances(doc, annotation);
    gray_annotation_color(annotation, N_C);
    gray_annotation_color(annotation, N_IC);
  }
}

} // namespace varnel

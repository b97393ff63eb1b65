// convert_document_colors (declared with the image entry points in image/color_convert.h).
#include "content/gstate.h"
#include "content/interpreter.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/document_ops.h"
#include "core/names.h"
#include "core/page_walk.h"
#include "core/resolve.h"
#include "core/value_access.h"
#include "image/color_convert.h"
#include "image/color_converter.h"
#include "image/content_colors.h"
#include "image/form_colors.h"
#include "image/replaced_spaces.h"
#include "image/resource_colors.h"
#include "xmp/metadata_streams.h"

namespace varnel {

namespace {

// The page's content, its annotations, then its resources (which the content may have given a
// /DefaultGray).
void convert_page(PDFDOC& doc, const PDFVALUE& page) {
  Value contents = dict_get(page, N_Contents);
  resolve_ref(contents);
  Value resources = get_inherited_attr(page, builtin_name(N_Resources));
  assign_value(doc.inherited_resources, resources);
  ResourceScope scope(doc, resources, page);
  reset_gstate(doc);
  if (contents.type() == PDF_ARRAY) {
    for (int32_t k = 0; k < value_length(contents); ++k) {
      Value element = array_get(contents, k);
      rewrite_content_colors(doc, element);
    }
  } else if (value_is_stream(contents)) {
    rewrite_content_colors(doc, contents);
  }
  // Operands the last stream left are no colour of what follows.
  drop_stack_leftovers(doc);
  convert_page_annotations(doc, page);
  convert_resources(doc);
}

} // namespace

void convert_document_colors(PDFDOC& doc) {
  VARNEL_OPTIONS& o = doc.options;
  if (o.convert_to_gray)
    o.images_to_gray = 1;
  else if (doc.targets.pdfx1a)
    o.images_to_cmyk = 1;
  // A new walk: every resource dictionary and form is converted once in it.
  ++doc.pass_stamp;
  forget_replaced_spaces(doc);
  Value target;
  if (o.convert_to_gray)
    target = builtin_name_value(N_DeviceGray);
  else
    target = Value(doc.color.intent_profile);
  PDFVALUE consumed = target.release();
  converter_set_target(doc.converter, consumed);

  // Every page index the document counts: an entry of the page tree that is no dictionary is
  // skipped, and the pages after it are converted.
  for_each_page_with_progress(doc, [&](Value& page) { convert_page(doc, page); });
  sync_metadata_for_write(doc);
}

} // namespace varnel

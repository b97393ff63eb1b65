#include "pdfa/check_services.h"

#include "content/output_intent.h"
#include "core/document.h"
#include "core/filter.h"
#include "image/color_convert.h"

namespace varnel {

// The rule passes are not in the library yet. Until they are, a check run checks the output
// intents and runs the colour conversion step, the rules release the values they are given,
// and fix_and_recheck only takes over its stream.
void run_checks(PDFDOC& doc) {
  const TARGETFLAGS& t = doc.targets;
  if (t.pdfx4p || t.pdfx5pg)
    check_output_intents_ref(doc);
  else
    check_output_intents(doc);
  // The colour step, before the pages are checked: grey under ConvertToGray, else a PDF/X-1a
  // document that is going to be written becomes CMYK (a check alone converts nothing).
  if (doc.options.convert_to_gray) {
    if (t.pdfx1a) fix_pdfx_output_intent(doc);
    convert_document_colors(doc);
  } else if (t.pdfx1a && doc.output_requested) {
    fix_pdfx_output_intent(doc);
    convert_document_colors(doc);
  }
}

void fix_and_recheck(PDFDOC& doc, FILTER* output) {
  if (doc.output && doc.output != output) {
    // The stream held before is cut from its file (the file stays open), closed and deleted.
    doc.output->detach_descriptor();
    try {
      filter_release(&doc.output);
    } catch (...) {
      doc.output = nullptr;
    }
  }
  doc.output = output;
}

void reset_check_run(PDFDOC& doc) { ++doc.pass_stamp; }
void check_pages(PDFDOC&) {}
void check_form(PDFDOC&, PDFVALUE& form) { release_value(form); }
void check_form_content(PDFDOC&, PDFVALUE& form) { release_value(form); }
void check_annotations(PDFDOC&, PDFVALUE& page) { release_value(page); }
void check_resources(PDFDOC&, PDFVALUE& resources) { release_value(resources); }
void check_image_xobject(PDFDOC&, PDFVALUE& image) { release_value(image); }
void check_extgstate(PDFDOC&, PDFVALUE& extgstate) { release_value(extgstate); }
void check_font(PDFDOC&, PDFVALUE& font, int32_t) { release_value(font); }
void check_inline_image_filters(PDFDOC&, PDFVALUE& dict) { release_value(dict); }
void collect_af_entries(PDFDOC&, PDFVALUE& value) { release_value(value); }

} // namespace varnel

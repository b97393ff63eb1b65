#include "pdfa/check_services.h"

#include "core/document.h"
#include "core/filter.h"

namespace varnel {

// The rule passes are not in the library yet. Until they are, a check run finds nothing, the
// rules release the values they are given, and fix_and_recheck only takes over its stream.
void run_checks(PDFDOC&) {}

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
void check_extgstate(PDFDOC&, PDFVALUE& extgstate) { release_value(extgstate); }
void check_font(PDFDOC&, PDFVALUE& font, int32_t) { release_value(font); }
void check_inline_image_filters(PDFDOC&, PDFVALUE& dict) { release_value(dict); }
void collect_af_entries(PDFDOC&, PDFVALUE& value) { release_value(value); }

} // namespace varnel

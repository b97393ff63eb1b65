#include "pdfa/recheck.h"

#include "api/options.h"
#include "core/builtin_names.h"
#include "core/debug.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/filter.h"
#include "core/host_callbacks.h"
#include "core/memstream.h"
#include "core/object_load.h"
#include "core/stream_open.h"
#include "fonts/font_services.h"
#include "pdfa/check_driver.h"
#include "pdfa/check_services.h"
#include "pdfa/fix_gate.h"
#include "tagged/tagging.h"
#include "writer/linear_layout.h"
#include "writer/output_owner.h"
#include "writer/output_security.h"
#include "writer/plain_writer.h"
#include "writer/prepasses.h"
#include "writer/write_order.h"
#include "writer/xref_write.h"
#include "xmp/identification.h"
#include "xmp/info_sync.h"
#include "xmp/metadata_streams.h"
#include "xmp/triple_store.h"
#include "xmp/xmp_writer.h"
#include "xmp/xmpdoc.h"

namespace varnel {

namespace {

// Makes out the output slot's stream; a stream held there before is cut from its file (which
// stays open), closed and deleted.
void take_output(PDFDOC& doc, FILTER* out) {
  if (doc.output && doc.output != out) {
    FILTER* old = doc.output;
    doc.output = nullptr;
    old->detach_descriptor();
    try {
      filter_release(&old);
    } catch (...) {
    }
  }
  doc.output = out;
}

// The repairs that need every page checked: fonts, CMaps, widths and CIDSets.
void repair_before_writing(PDFDOC& doc) {
  prepare_objects_for_write(doc);
  subset_type0_cmaps(doc);
  convert_fonts_to_cid(doc);
  if (doc.options.subset_fonts) subset_fonts(doc);
  fix_font_widths(doc);
  write_font_cidsets(doc);
  clear_fontusage_table(doc.fonts);
  doc.fonts.current_usage = nullptr;
}

void clear_separation_list(COLORUSE& c) {
  for (int32_t i = 0; i < c.separation_count && i < int32_t(c.separation_list.cap); ++i)
    release_value(c.separation_list.ptr[i]);
  c.separation_count = 0;
}

// Every counter and the set of reported messages start again, so that what the rules find now
// is what the written file holds.
void clear_reports(PDFDOC& doc) {
  pool_clear(doc.log.keys);
  doc.xmp.errors = 0;
  doc.errors = 0;
  doc.fixable = 0;
  doc.delivered = 0;
  doc.loc.page = -1;
  doc.loc.object = 0;
  doc.loc.generation = 0;
}

// The rules again, without the first pass's one-time steps (target, version, tagging, colour
// conversion and rerun, Unicode maps, font embedding).
void recheck_rules(PDFDOC& doc) {
  const TARGETFLAGS& t = doc.targets;
  check_trailer(doc);
  check_catalog(doc);
  if (t.pdfua1) check_accessibility(doc);
  check_all_objects(doc, 0);
  check_output_intents_for_target(doc);
  check_pages(doc);
  check_embedded_files(doc);
  check_acroform(doc);
  check_device_colour_for_target(doc);
  if (t.tagged) check_tags(doc);
  update_xmp_identification(doc, 1);
  reset_check_run(doc);
  check_values_read_before(doc);
  fix_font_widths(doc);
}

void write_plain(PDFDOC& doc, FILTER& out) {
  (void)out;
  setup_output_security(doc);
  order_objects_plain(doc);
  write_header(doc);
  write_xref_table(doc);
}

// The conformance letter of the PDF/A target; none for plain PDF/A-4.
const char* pdfa_letter(const TARGETFLAGS& t) {
  if (t.pdfa4) return t.pdfa4e ? "E" : t.pdfa4f ? "F" : nullptr;
  if (t.level_a) return "A";
  return t.unicode ? "U" : "B";
}

} // namespace

void write_output_identification(PDFDOC& doc) {
  XMPDOC& x = doc.xmp;
  const TARGETFLAGS& t = doc.targets;
  const bool force = debug_bit(kConformanceForcePDFA);
  // The identification claims conformance: nothing may be left, fixable findings included.
  const bool clean = doc.errors == 0 && doc.fixable == 0 && x.errors == 0;
  if (t.pdfa) {
    const char* part = t.pdfa4 ? "4" : t.pdfa3 ? "3" : t.pdfa2plus ? "2" : "1";
    const char* letter = pdfa_letter(t);
    if (clean || force) {
      if (x.stated_part == part[0] - '0' && x.stated_letter == (letter ? letter[0] : 0) &&
          x.changes == 0)
        return;
      xmp_set_pdfa_id(x, part, letter);
    } else if (x.stated_letter != 0 || x.stated_part == 4) {
      xmp_remove_property(x, "pdfaid:part");
      xmp_remove_property(x, "pdfaid:conformance");
    }
  }
  if (!clean && !force) {
    Value info = doc.xref ? dict_get(doc.xref->trailer, N_Info) : Value();
    if (t.any_pdfx) {
      xmp_remove_property(x, "pdfxid:GTS_PDFXVersion");
      dict_remove(info, N_GTS_PDFXVersion);
    } else if (t.pdfe1) {
      xmp_remove_property(x, "pdfe:ISO_PDFEVersion");
      dict_remove(info, N_ISO_PDFEVersion);
    } else if (t.pdfua1) {
      xmp_remove_property(x, "pdfuaid:part");
    }
  }
  if (x.changes == 0) return;
  write_catalog_metadata(doc);
}

void fix_and_recheck(PDFDOC& doc, FILTER* output) {
  take_output(doc, output);
  if (!doc.output) return;
  repair_before_writing(doc);
  sync_metadata_for_write(doc);
  const int32_t errors_before = doc.errors;
  clear_separation_list(doc.color);
  if (debug_word() & kConformanceTraceBits) debug_print("Recheck after fix\n");
  clear_reports(doc);
  recheck_rules(doc);
  if (errors_before == 0 && (doc.errors != 0 || doc.fixable != 0))
    log_info(doc.log, "??? Autofix should work BUG: AFS=%d, ERR=%d, AFERR=%d", 1, doc.errors,
             doc.fixable);
  write_output_identification(doc);
  give_output_buffer(*doc.output);
  if (doc.options.linearize) {
    FILTER* out = doc.output;
    doc.output = nullptr;
    if (doc.targets.level_a) doc.options.remove_tags = 0;
    doc.options.retag = 0;
    write_linearized_file(doc, out);
  } else {
    write_to_output(doc, doc.output, write_plain);
  }
  host_callbacks().on_progress(doc.progress_total, doc.progress_total);
}

} // namespace varnel

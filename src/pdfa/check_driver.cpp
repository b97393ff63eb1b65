#include "pdfa/check_driver.h"

#include "content/colorspace_check.h"
#include "content/interpreter.h"
#include "content/output_intent.h"
#include "core/builtin_names.h"
#include "core/check_msg.h"
#include "core/dict.h"
#include "core/document.h"
#include "core/streamrec.h"
#include "core/targets.h"
#include "fonts/font_services.h"
#include "image/color_convert.h"
#include "pdfa/check_services.h"
#include "pdfa/fix_gate.h"
#include "tagged/tagging.h"
#include "xmp/identification.h"
#include "xmp/metadata_streams.h"
#include "xmp/xmp_writer.h"
#include "xmp/xmpdoc.h"

namespace varnel {

namespace {

// Codes of the driver's own findings.
constexpr int32_t kMsgXrefStream = 235;    // cross-reference stream under PDF/A-1, X-1a, X-3
constexpr int32_t kMsgJavaScript = 301;    // JavaScript under the accessibility target
constexpr int32_t kMsgHeaderVersion = 483; // header above 1.7 under PDF/A

constexpr int32_t kHighestPdf1Version = 7; // 1.7

// The newest trailer read from a cross-reference stream keeps only the trailer keys: the
// stream's data and its stream keys go.
void strip_xref_stream_trailer(PDFDOC& doc) {
  if (!doc.xref || doc.xref->trailer.type != PDF_DICT || !doc.xref->trailer.u.dict) return;
  PDFVALUE& trailer = doc.xref->trailer;
  PDFDICT* d = trailer.u.dict;
  if (d->stream) {
    STREAMREC* rec = d->stream;
    d->stream = nullptr;
    streamrec_free(rec);
  }
  for (BUILTIN_NAME key : {N_Type, N_Index, N_W, N_Filter, N_DecodeParms, N_Length})
    dict_remove(trailer, key);
}

// One more pass over the pages: the progress total counts it.
void rerun_pages(PDFDOC& doc) {
  doc.progress_total += doc.page_count;
  check_pages(doc);
}

// The device usage words (the other-usage word stays).
void clear_usage_words(COLORUSE& c) { c.rgb_usage = c.cmyk_usage = c.gray_usage = 0; }

// Device RGB and CMYK in one role: default spaces or a CMYK profile are chosen and the pages
// run again, so that the colour checks repair each use.
void decide_rgb_and_cmyk(PDFDOC& doc) {
  COLORUSE& c = doc.color;
  if ((c.intent_components & 0xF) != 4) c.rgb_usage |= c.cmyk_usage;
  if ((c.rgb_usage & c.cmyk_usage) == 0) return;
  log_warning(doc.log, "RGB & CMYK used");
  const TARGETFLAGS& t = doc.targets;
  if (t.pdfa_or_e) {
    if (!(c.rgb_usage & CSROLE_ANNOTATION) && find_cmyk_output_intent(doc))
      c.default_space_mode = 1;
    else
      c.cmyk_profile_choice = (c.cmyk_usage & CSROLE_PAGE_GROUP) ? 1 : 2;
  } else if (t.any_pdfx) {
    c.default_space_mode = 1;
  }
  clear_usage_words(c);
  rerun_pages(doc);
  check_acroform(doc);
  check_output_intents_for_target(doc);
}

} // namespace

void check_output_intents_for_target(PDFDOC& doc) {
  if (doc.targets.pdfx4p || doc.targets.pdfx5pg)
    check_output_intents_ref(doc);
  else
    check_output_intents(doc);
}

void check_device_colour_for_target(PDFDOC& doc) {
  doc.loc.object = 0;
  doc.loc.generation = 0;
  const TARGETFLAGS& t = doc.targets;
  if (t.pdfa)
    check_pdfa_output_intent(doc);
  else if (t.any_pdfx)
    fix_pdfx_output_intent(doc);
  else if (t.pdfe1)
    check_pdfe_output_intent(doc);
}

int32_t xmp_target_mode(int32_t part, int32_t letter) {
  if (letter >= 'a' && letter <= 'z') letter -= 'a' - 'A';
  switch (part) {
  case 1:
    return letter == 'A' ? 0x01 : 0x00;
  case 2:
    return letter == 'A' ? 0x06 : letter == 'U' ? 0x04 : 0x05;
  case 3:
    return letter == 'A' ? 0x16 : letter == 'U' ? 0x14 : 0x15;
  case 4:
    return letter == 'E' ? 0x81 : letter == 'F' ? 0x82 : 0x80;
  default:
    return -1;
  }
}

void take_target_from_xmp(PDFDOC& doc) {
  const int32_t mode = xmp_target_mode(doc.xmp.stated_part, doc.xmp.stated_letter);
  if (mode < 0) return;
  // set_target keeps the PDF/A-4 switches; a target taken from the XMP replaces them too.
  doc.targets.pdfa4 = doc.targets.pdfa4e = doc.targets.pdfa4f = 0;
  set_target(doc, uint32_t(mode));
}

uint32_t color_rerun_mask(const PDFDOC& doc) {
  const COLORUSE& c = doc.color;
  const TARGETFLAGS& t = doc.targets;
  uint32_t mask = 0;
  if (c.gray_usage && c.intent_components < 1) mask |= 1;
  if (c.rgb_usage && c.intent_components != 3) mask |= 2;
  if (c.cmyk_usage && (c.intent_components & 0xF) != 4) mask |= 4;
  if (c.other_usage && (t.pdfx1a || (t.pdfx3 && c.intent_components != 4))) mask |= 8;
  return mask;
}

void run_checks(PDFDOC& doc) {
  reset_check_run(doc);
  const TARGETFLAGS& t = doc.targets;
  if (t.content_only) {
    check_page_contents(doc);
    return;
  }

  // The identification is read quietly here; it is checked and reported near the end.
  doc.xmp.reporter = nullptr;
  doc.xmp.validation_mode = 0;
  load_xmp_metadata(doc, 0);
  check_pdfa_id(doc.xmp);
  doc.xmp.reporter = report_check_msg;

  if (doc.xref_is_stream) strip_xref_stream_trailer(doc);
  if (t.from_xmp) {
    take_target_from_xmp(doc);
    reset_check_run(doc);
  }
  if (doc.xref_is_stream && (t.pdfa1 || t.pdfx1a_or_x3))
    report_check_msg(doc, kMsgFixable, kMsgXrefStream);

  check_trailer(doc);
  if (t.pdf20) {
    check_pdf_2_0_rules(doc);
  } else if ((t.pdfa2plus || t.pdfa1) && doc.version_index > kHighestPdf1Version) {
    // PDF/A-2 and later rest on PDF 1.7 and allow every header from 1.0 to 1.7; PDF/A-1 asks
    // for a 1.x header too, so a PDF 2.0 input is not written with its own.
    report_check_msg(doc, kMsgFixable, kMsgHeaderVersion);
    doc.version_index = kHighestPdf1Version;
  }
  if (t.retag)
    autotag_document(doc);
  else if (doc.options.remove_tags)
    untag_document(doc);
  check_catalog(doc);
  if (t.access || t.pdfua1 || t.pdfua2) check_accessibility(doc);
  check_all_objects(doc, 1);
  check_output_intents_for_target(doc);
  if (doc.options.convert_to_gray) {
    if (t.pdfx1a) fix_pdfx_output_intent(doc);
    convert_document_colors(doc);
  } else if (t.pdfx1a && doc.output_requested) {
    fix_pdfx_output_intent(doc);
    convert_document_colors(doc);
  }
  if (t.pdf20) walk_content_streams(doc);
  check_pages(doc);
  check_acroform(doc);
  check_embedded_files(doc);
  if (t.pdfa3) report_unassociated_files(doc);

  // Colour pass: the device families the output intent does not cover are reported by role.
  COLORUSE& c = doc.color;
  c.rerun_mask = color_rerun_mask(doc);
  if (c.rerun_mask != 0) {
    clear_usage_words(c);
    c.other_usage = 0;
    rerun_pages(doc);
    check_acroform(doc);
    c.rerun_mask = 0;
  }

  check_device_colour_for_target(doc);
  decide_rgb_and_cmyk(doc);

  if (t.tagged) check_tags(doc);
  fix_tounicode(doc);
  if (t.access && doc.checks.javascript) report_check_msg(doc, kMsgError, kMsgJavaScript);
  update_xmp_identification(doc, 0);
  if (doc.fonts.embed_count > 0) {
    embed_missing_fonts(doc);
    rerun_pages(doc);
  }
}

} // namespace varnel

// Entry points of the checking framework and its document rules that the reader, the writers,
// the interpreter and the drivers call.
#pragma once

#include <cstdint>

#include "core/values.h"

namespace varnel {

struct PDFDOC;
struct FILTER;

// The check driver: every rule pass for the target; leaves the counts for the driver.
void run_checks(PDFDOC& doc);
// Takes the output stream, applies the recorded fixes, re-checks and writes the document.
void fix_and_recheck(PDFDOC& doc, FILTER* output);
// Starts a new check run: order fields cleared, pass stamp raised, reachability marked.
void reset_check_run(PDFDOC& doc);
// Marks everything reachable from the value for the writer's order, with the size limits.
void mark_reachable_objects(PDFDOC& doc, PDFVALUE& root);
// The limits the lexer reports as it reads (numbers, names, PDF/A-1 strings) over every value
// of the objects the last reset_check_run marked and of the written trailer: a conversion's
// check of what it writes, whose objects were read, and reported, before the repairs.
void check_values_read_before(PDFDOC& doc);

// Document rules: trailer, catalog and version, PDF 2.0, accessibility.
void check_trailer(PDFDOC& doc);
void check_catalog(PDFDOC& doc);
void check_pdf_2_0_rules(PDFDOC& doc);
void check_accessibility(PDFDOC& doc);
// Every reachable object: streams, filters, sizes (first_pass 1 in the first check pass).
void check_all_objects(PDFDOC& doc, int32_t first_pass);
// Interactive forms: NeedAppearances, XFA and, for PDF/A, the top-level fields.
void check_acroform(PDFDOC& doc);
// Embedded files; under PDF/A-3 the files no object associates.
void check_embedded_files(PDFDOC& doc);
void report_unassociated_files(PDFDOC& doc);
// The EmbeddedFiles name tree from a node (the catalog rules call it).
void check_embedded_files_tree(PDFDOC& doc, const PDFVALUE& node);
// Optional content, called by the catalog rules: the catalog's /OCProperties (PDF/A-2 and
// later, PDF/X but X-1a and X-3), its configurations under PDF/UA-2, and the usage of one
// configuration under PDF/E.
void check_oc_properties(PDFDOC& doc);
void check_oc_configs(PDFDOC& doc);
void check_oc_usage(PDFDOC& doc, const PDFVALUE& config);

// Output intents, before the pages (content/output_intent.cpp).
void check_output_intents(PDFDOC& doc);
void check_output_intents_ref(PDFDOC& doc);
// The page walk: every page's resources, boxes, content, annotations and page dictionary,
// then the rules on what the walk counted.
void check_pages(PDFDOC& doc);
// Rules for what content uses; each takes (and releases) its value. A form checked on its own
// (check_form_content) runs its content too, with its resources.
void check_form(PDFDOC& doc, PDFVALUE& form);
void check_form_content(PDFDOC& doc, PDFVALUE& form);
void check_resources(PDFDOC& doc, PDFVALUE& resources);
void check_image_xobject(PDFDOC& doc, PDFVALUE& image);
void check_extgstate(PDFDOC& doc, PDFVALUE& extgstate);
void check_font(PDFDOC& doc, PDFVALUE& font, int32_t from_interpreter);
void check_inline_image_filters(PDFDOC& doc, PDFVALUE& dict);
void collect_af_entries(PDFDOC& doc, PDFVALUE& value);
// PDF/E: the optional content of an image and of each of its alternates.
void check_image_oc(PDFDOC& doc, const PDFVALUE& image);
// The JPEG 2000 data of a JPXDecode image (strict 1 for the PDF/X-4 family).
void check_jpx_stream(PDFDOC& doc, const PDFVALUE& image, int32_t strict);

} // namespace varnel

#include "core/document.h"

#include <cstring>
#include <new>

#include "core/decode_budget.h"
#include "core/errors.h"
#include "core/filter.h"
#include "core/host_callbacks.h"
#include "core/names.h"
#include "core/secure_wipe.h"

namespace varnel {

namespace {

void release_lexer_buffers(PDFDOC& doc) {
  release_value(doc.token);
  dynarray_free(doc.token_text);
  doc.token_text_length = 0;
  dynarray_free(doc.string_buffer);
  doc.string_length = 0;
  doc.token_delimiter = 0;
  doc.whitespace_word = -1;
  doc.lexer_flags = 0;
  std::memset(doc.number_buffer, 0, sizeof doc.number_buffer);
}

// Closes and deletes the stream in the slot; a failure while closing is dropped here (writers
// that must see write errors close their output themselves before the document is closed).
void release_stream_quietly(FILTER*& slot) {
  try {
    filter_release(&slot);
  } catch (...) {
    slot = nullptr;
  }
}

} // namespace

void reset_run_state(PDFDOC& doc) {
  // Graphics state and interpreter values.
  reset_gstate(doc);
  assign_value(doc.current_resources, int_value(0));
  assign_value(doc.resource_owner, int_value(0));
  assign_value(doc.inherited_resources, int_value(0));
  doc.scope_depth = 0;
  doc.compat_depth = 0;
  doc.images_drawn = 0;
  doc.lzw_inline_images = 0;
  doc.inline_edits = INLINEEDITS{};
  reset_tag_state(doc.tags);
  // Colour use, fonts, checks.
  reset_color_use(doc.color);
  reset_font_state(doc.fonts);
  reset_check_state(doc.checks);
  reset_image_draws(doc.image_draws);
}

void document_reset(PDFDOC& doc) {
  // Cross-reference state (document_close frees the chain first).
  doc.xref = nullptr;
  doc.startxref = 0;
  doc.object_count = 0;
  std::memset(doc.load_ring, 0, sizeof doc.load_ring);
  doc.load_ring_index = 0;
  doc.load_ring_count = 0;
  doc.alloc_section = nullptr;
  doc.next_object_number = 0;
  doc.xref_is_stream = 0;
  doc.repair_counter = 0;
  doc.stream_ends.clear();
  doc.decode_budget = decode_budget_for(0);
  forget_page_list(doc);

  // Streams: cleared, not closed.
  doc.pdffile = nullptr;
  doc.lexer_input = nullptr;
  doc.output = nullptr;
  release_lexer_buffers(doc);

  // Reader values.
  release_value(doc.catalog);
  release_value(doc.root);
  release_value(doc.file_id);
  doc.version_index = kResetVersionIndex;

  // Security.
  secure_wipe(doc.user_password, sizeof doc.user_password);
  secure_wipe(doc.owner_password, sizeof doc.owner_password);
  wipe_crypt_key(doc.string_key);
  wipe_crypt_key(doc.stream_key);
  wipe_crypt_key(doc.file_key);
  doc.owner_authenticated = 0;
  release_value(doc.input_encrypt);
  doc.input_encrypt_object = 0;

  // Writer, linearizer and split working state.
  reset_writer_state(doc.writer);
  reset_split_state(doc.split);
  doc.page_count = 0;

  // Targets and report.
  reset_targets(doc.targets);
  doc.errors = 0;
  doc.fixable = 0;
  doc.delivered = 0;
  reset_check_loc(doc.loc);

  reset_run_state(doc);
  doc.pages_done = 0;
  doc.progress_total = 0;

  // Back-pointers.
  doc.xmp.doc = &doc;
  doc.xmp.reporter = report_check_msg;
  doc.converter.document = &doc;
  release_value(doc.gray_target);

  // Driver switches and options. DoNotFix entries are kept.
  reset_options(doc.options);
  doc.output_requested = 0;
  doc.magic_comment = nullptr;
}

PDFDOC* document_create() {
  intern_builtin_names();
  PDFDOC* doc = new (std::nothrow) PDFDOC;
  if (!doc) throw_limitcheck();
  xmp_create(doc->xmp, doc);
  // Log texts go to the host's callback installed for this call.
  doc->log.callback = host_callbacks().on_log_text;
  reset_options(doc->options);
  // The graphics-state stack starts with null values; the reset gives the current state its
  // start values.
  document_reset(*doc);
  return doc;
}

void document_close(PDFDOC& doc) {
  xref_chain_free(doc.xref);
  if (doc.output) {
    // An input that shares the output's descriptor must not close it a second time.
    if (doc.pdffile && doc.pdffile->fd >= 0 && doc.pdffile->fd == doc.output->fd)
      doc.pdffile->detach_descriptor();
    release_stream_quietly(doc.output);
  }
  release_stream_quietly(doc.pdffile);
  document_reset(doc);
}

void document_destroy(PDFDOC& doc) {
  document_close(doc);
  objwalk_free(doc.walk);
  release_lexer_buffers(doc);
  release_value(doc.catalog);
  release_value(doc.root);
  release_value(doc.file_id);
  pool_destroy(doc.log.keys);
  free_writer_state(doc.writer);
  free_split_state(doc.split);
  free_color_use(doc.color);
  for (GSTATE& gs : doc.gstack)
    release_gstate(gs);
  release_gstate(doc.gstate);
  release_value(doc.current_resources);
  release_value(doc.resource_owner);
  release_value(doc.inherited_resources);
  free_font_state(doc.fonts);
  xmp_destroy(doc.xmp);
  free_check_state(doc.checks);
  reset_color_conversion(doc); // transforms before the profiles they were made from
  free_tag_state(doc.tags);
  dynarray_free(doc.do_not_fix);
  doc.do_not_fix_length = 0;
}

void document_delete(PDFDOC* doc) {
  if (!doc) return;
  document_destroy(*doc);
  delete doc;
}

} // namespace varnel

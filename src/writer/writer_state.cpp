/*
 * Empties or frees the working state of the writer and the splitter. Each free function runs its
 * reset first, so that values are released while their arrays still exist, and then gives up the
 * storage. A reset alone keeps the arrays for the next run.
 */
#include "writer/writer_state.h"

#include "core/secure_wipe.h"

namespace varnel {

void reset_writer_state(WRITERSTATE& w) {
  w.slot_count = 0;
  w.main_count = 0;
  w.first_page_count = 0;
  w.current_section = 0;
  w.next_sequence = 0;
  w.objects_written = 0;
  w.objstm_count = 0;
  w.jpx_streams = 0;
  w.jbig2_streams = 0;
  release_counted(w.page_refs, w.page_ref_count);
  w.hint_offset = w.hint_length = w.first_page_end = w.main_xref_offset = 0;
  release_value(w.output_id);
  wipe_crypt_key(w.out_string_key);
  wipe_crypt_key(w.out_stream_key);
  release_value(w.out_encrypt);
  w.out_revision = 0;
  w.separator = 0;
  w.raw_references = 0;
  w.string_crypt_num = 0;
  w.stream_crypt_num = 0;
  secure_wipe(&w.iv_generator, sizeof w.iv_generator);
  secure_wipe(w.iv_state, sizeof w.iv_state);
}

void free_writer_state(WRITERSTATE& w) {
  reset_writer_state(w);
  // A reset leaves this cache alone; only the final free drops it.
  w.scan_cache.clear();
  dynarray_free(w.slots);
  dynarray_free(w.renumber);
  dynarray_free(w.offsets);
  free_value_array(w.page_refs);
}

void reset_split_state(SPLITSTATE& s) {
  // Both page arrays share one count, so the first release works on a copy and the second still
  // sees the full number.
  int32_t count = s.page_list_count;
  release_counted(s.page_list, count);
  release_counted(s.page_dicts, s.page_list_count);
  release_value(s.saved_labels);
  s.selected_first = 0;
  s.page_size_count = 0;
  s.base_size = 0;
}

void free_split_state(SPLITSTATE& s) {
  reset_split_state(s);
  free_value_array(s.page_list);
  free_value_array(s.page_dicts);
  dynarray_free(s.page_sizes);
}

} // namespace varnel

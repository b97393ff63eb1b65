/*
 * Empties the document's colour-use record, or empties it and frees its buffers. Both trust the
 * counts as the number of live entries, so each count returns to zero once its entries are
 * released.
 */
#include "content/color_use.h"

namespace varnel {

namespace {
void release_first(DYNARRAY<PDFVALUE>& a, int32_t& count) {
  // The test against cap stops the loop at the storage's end should count exceed it.
  for (int32_t i = 0; i < count && static_cast<uint32_t>(i) < a.cap; ++i)
    release_value(a.ptr[i]);
  count = 0;
}
} // namespace

void reset_color_use(COLORUSE& c) {
  release_value(c.output_intents);
  release_value(c.intent_profile);
  release_value(c.doc_intent_profile);
  c.intent_components = 0;
  c.doc_intent_components = 0;
  c.gray_usage = c.rgb_usage = c.cmyk_usage = c.other_usage = 0;
  c.rerun_mask = 0;
  c.default_space_mode = 0;
  c.cmyk_profile_choice = 0;
  c.content_roles = 0;
  release_first(c.separation_list, c.separation_count);
  release_first(c.group_spaces, c.group_count);
  c.group_accept_mask = 0;
  for (int32_t i = 0; i < c.profile_id_count && static_cast<uint32_t>(i) < c.profile_id_cache.cap;
       ++i) {
    release_value(c.profile_id_cache.ptr[i].key);
    release_value(c.profile_id_cache.ptr[i].result);
  }
  c.profile_id_count = 0;
  release_value(c.intent_cmyk_identity);
  release_value(c.default_rgb_space);
  release_value(c.default_cmyk_space);
}

void free_color_use(COLORUSE& c) {
  // Must come first: the entries' held values can only be released while the buffers still exist.
  reset_color_use(c);
  free_value_array(c.separation_list);
  free_value_array(c.group_spaces);
  dynarray_free(c.profile_id_cache);
}

} // namespace varnel

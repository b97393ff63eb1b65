/*
 * Gives the engine a full set of basic callback slots whatever the host passes, null table
 * included, so callers need no null test for them. The file slots take a separate, tagged path
 * without defaults.
 */
#include "api/callbacks.h"

#include "core/debug.h"
#include "core/host_callbacks.h"
#include "core/host_files.h"

namespace varnel {

namespace {
// Both arguments must deduce the same F, so a default whose signature differs from its slot does
// not compile.
template <typename F> F or_default(F slot, F fallback) { return slot ? slot : fallback; }
} // namespace

void install_callbacks(const VARNEL_CALLBACKS* table) {
  static const VARNEL_CALLBACKS kEmpty{};
  const VARNEL_CALLBACKS& t = table ? *table : kEmpty;
  // A null debug sink discards the text, which is the no-op default.
  set_debug_text_sink(t.on_debug_text);
  HostCallbackSlots& slots = host_callbacks();
  slots.on_progress = or_default(t.on_progress, default_on_progress);
  slots.locate_font_file = or_default(t.locate_font_file, default_locate_font_file);
  slots.get_profile_path = or_default(t.get_profile_path, default_get_profile_path);
  slots.get_cmap_path = or_default(t.get_cmap_path, default_get_cmap_path);
  slots.on_log_text = or_default(t.on_log_text, default_on_log_text);
  slots.on_check_message = or_default(t.on_check_message, default_on_check_message);
  slots.get_page_structure = or_default(t.get_page_structure, default_get_page_structure);
  // The tag vouches for the six file slots; an empty one is stored as null.
  if (table && table->ext_tag == VARNEL_EXT_TAG) {
    HostFileSlots& files = host_file_slots();
    files.read = table->file_read;
    files.write = table->file_write;
    files.seek = table->file_seek;
    files.length = table->file_length;
    files.open = table->file_open;
    files.close = table->file_close;
  }
}

} // namespace varnel

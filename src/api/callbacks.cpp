#include "api/callbacks.h"

#include "core/debug.h"
#include "core/host_files.h"

namespace varnel {

void install_callbacks(const VARNEL_CALLBACKS* table) {
  // A null debug sink discards the text, which is the no-op default.
  set_debug_text_sink(table ? table->on_debug_text : nullptr);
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

#include "core/streamrec.h"

namespace varnel {

namespace {
// Process-wide: installed once by the stream layer.
STREAMSOURCE_FREE source_free = nullptr;
} // namespace

void set_streamrec_source_free(STREAMSOURCE_FREE fn) { source_free = fn; }

void streamrec_free(STREAMREC* rec) {
  if (!rec) return;
  if (rec->data_offset < 0 && rec->source && source_free) source_free(rec->source);
  delete rec;
}

} // namespace varnel

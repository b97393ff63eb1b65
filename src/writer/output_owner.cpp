#include "writer/output_owner.h"

#include "core/document.h"
#include "core/filter.h"

namespace varnel {

namespace {

void release_output(PDFDOC& doc) {
  if (!doc.output) return;
  FILTER* f = doc.output;
  doc.output = nullptr;
  filter_release(&f);
}

} // namespace

void write_to_output(PDFDOC& doc, FILTER* out, void (*write)(PDFDOC& doc, FILTER& out)) {
  if (doc.output && doc.output != out) {
    FILTER* old = doc.output;
    doc.output = nullptr;
    old->write_mode = false;
    old->fd = -1; // its file is not touched
    filter_release(&old);
  }
  doc.output = out;
  if (!out) return;
  try {
    write(doc, *out);
  } catch (...) {
    doc.writer.slot_count = 0;
    // The bytes not yet flushed are dropped: a failed write must not reach a file it has not
    // touched yet (the export removes what it created).
    if (out->write_mode) out->dend = out->buf_start;
    try {
      release_output(doc);
    } catch (...) {
    }
    throw;
  }
  doc.writer.slot_count = 0;
  release_output(doc);
}

} // namespace varnel

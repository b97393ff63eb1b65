/*
 * Writes a whole document to one output in a single forward run. The passes that change objects
 * come first, then output security and the write order, and only then does write_header send out
 * the header together with the ordered objects. The cross-reference data follows last, once the
 * objects have been written. The helpers for buffering and padding work on the output alone.
 */
#include "writer/plain_writer.h"

#include <cstdlib>
#include <cstring>

#include "core/alloc.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/filter.h"
#include "core/object_load.h"
#include "core/page_list.h"
#include "core/targets.h"
#include "core/xref.h"
#include "fonts/font_services.h"
#include "image/color_convert.h"
#include "tagged/tagging.h"
#include "writer/object_streams.h"
#include "writer/output_owner.h"
#include "writer/output_security.h"
#include "writer/page_pass.h"
#include "writer/prepasses.h"
#include "writer/serialise.h"
#include "writer/trailer_id.h"
#include "writer/write_order.h"
#include "writer/xref_write.h"
#include "xmp/metadata_streams.h"

namespace varnel {

namespace {

constexpr int kOutputBuffer = 65536;
constexpr uint32_t kProfileNoTarget = 214;

void write_body(PDFDOC& doc) {
  FILTER& out = *doc.output;
  const VARNEL_OPTIONS& o = doc.options;
  set_target(doc, kProfileNoTarget);
  // Readers' pages, and no loop or repeated node in the tree written.
  mend_page_tree(doc);
  if (o.retag)
    autotag_document(doc);
  else if (o.remove_tags)
    untag_document(doc);
  if (o.convert_to_gray) convert_document_colors(doc);
  clear_write_fields(doc);
  prepare_objects_for_write(doc);
  prepass_streams(doc);
  prepass_pages(doc);
  subset_type0_cmaps(doc);
  convert_fonts_to_cid(doc);
  if (o.subset_fonts) subset_fonts(doc);
  sync_metadata_for_write(doc);
  doc.writer.hint_length = 0;
  setup_output_security(doc);
  // Objects inside object streams can only be located through a cross-reference stream, so
  // compress_objects alone also takes this branch.
  if (o.xref_stream || o.compress_objects) {
    int32_t num = 0;
    XREFENTRY* x = new_object_number(doc, num);
    x->section = kSectionXrefStream;
    x->kind = kKindXrefStream;
    x->sequence = 0;
    assign_value(x->value, int_value(0));
    order_objects_plain(doc);
    if (o.compress_objects) build_object_streams(doc, false);
    // The entry carries the free generation only while write_header sends out the other objects.
    // It gets 0 back before it is written itself, behind them, at the position out.tell() gives.
    x->generation = kFreeGeneration;
    write_header(doc);
    x->generation = 0;
    write_xref_stream(doc, *x, 0, doc.writer.main_count, out.tell(), 0);
    write_indirect_object(doc, *x, out, kWriteStreamData);
    out.printf("startxref\n%lld\n%%%%EOF\n", static_cast<long long>(x->offset));
    doc.startxref = x->offset;
  } else {
    order_objects_plain(doc);
    write_header(doc);
    write_xref_table(doc);
  }
}

} // namespace

void give_output_buffer(FILTER& out) {
  if (out.fd < 0) return;
  // Pending bytes still sit in the old buffer, so they must go out before it is replaced.
  out.flush();
  auto* block = static_cast<uint8_t*>(checked_malloc(kOutputBuffer));
  if (out.owns_buffer && out.buf_start != out.buf_end) std::free(out.buf_start);
  out.buf_start = out.dend = block;
  out.buf_end = out.rptr = block + kOutputBuffer;
  out.saved_end = nullptr;
  out.owns_buffer = true;
}

void pad_with_spaces(FILTER& out, int64_t p) {
  int64_t at = out.tell();
  if (at >= p) return;
  static const char kSpaces[64] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                   ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                   ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                   ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                   ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  // One byte is kept for the newline: from 10 to 20 this writes 9 spaces and the newline, ending
  // exactly at 20. At p - 1 only the newline is written.
  for (int64_t left = p - 1 - at; left > 0;) {
    unsigned n = unsigned(left < 64 ? left : 64);
    out.write(kSpaces, n);
    left -= n;
  }
  out.write("\n", 1);
}

void write_header(PDFDOC& doc) {
  if (doc.alloc_section) {
    // Closes the section that new object numbers were counted into: with first 50 and next number
    // 53 its count is 3.
    doc.alloc_section->count = doc.next_object_number - doc.alloc_section->first;
    doc.alloc_section = nullptr;
  }
  FILTER& out = *doc.output;
  if (out.tell() != 0) out.seek(0);
  clamp_output_version(doc);
  int32_t v = doc.version_index;
  // Index 7 prints 1.7 and index 10 prints 2.0. The bytes above 127 in the second line mark the
  // file as binary for transfer tools.
  out.printf("%%PDF-%d.%d\n%%\xC2\x98\xDF\x96\n", v / 10 + 1, v % 10);
  if (doc.magic_comment) out.printf("%%%s\n", doc.magic_comment);
  WRITERSTATE& w = doc.writer;
  for (int32_t p = 0; p < w.slot_count; ++p) {
    XREFENTRY& e = *w.slots.ptr[p];
    // An entry is written only from the slot that matches its write_position, so one found in a
    // second slot is not written twice. Entries with a sequence from kSequenceInObjStm up are
    // passed over.
    if (e.sequence < kSequenceInObjStm && e.write_position == p)
      write_indirect_object(doc, e, out, kWriteStreamData);
  }
}

void write_document(PDFDOC& doc, FILTER* out) {
  // The buffer is exchanged before write_body produces its first byte.
  write_to_output(doc, out, [](PDFDOC& d, FILTER& o) {
    give_output_buffer(o);
    write_body(d);
  });
}

} // namespace varnel

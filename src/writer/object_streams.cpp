/*
 * Packs small objects into object streams in two passes over the write order. The first pass gives
 * each eligible object a stream and stores that stream's number in the object's sequence;
 * renumbering then settles the final order, and the second pass serialises the members into header
 * and body buffers. A single builder serves both passes, its current stream meaning first the one
 * being assigned, then the one being written. Members of one stream must therefore stand together
 * after renumbering.
 */
#include "writer/object_streams.h"

#include "core/dict.h"
#include "core/document.h"
#include "core/errors.h"
#include "core/filter.h"
#include "core/memstream.h"
#include "core/names.h"
#include "core/object_load.h"
#include "core/resolve.h"
#include "core/stream_open.h"
#include "core/value_access.h"
#include "core/xref.h"
#include "writer/serialise.h"
#include "writer/write_order.h"

namespace varnel {

namespace {

constexpr int32_t kKindPageObject = 4;

bool eligible(const XREFENTRY& e) {
  const PDFVALUE& v = e.value;
  if (v.type == PDF_NULL || v.type == PDF_MISSING || e.pass_stamp == 0) return false;
  // Values other than dictionaries pass whatever their kind; the kind and /Type tests below
  // concern dictionaries.
  if (v.type != PDF_DICT) return true;
  if (v.u.dict->stream || e.kind <= 2) return false;
  Value type = dict_get(v, N_Type);
  resolve_ref(type);
  if (type.type() != PDF_NAME) return true;
  const PDFNAME* n = type->u.name;
  return n != builtin_name(N_Page) && n != builtin_name(N_Catalog) && n != builtin_name(N_ObjStm);
}

// The caller's pointer is cleared before the release, so a failure inside it cannot lead to a
// second release.
void release_stream(PDFOSTREAM*& s) {
  FILTER* f = s;
  s = nullptr;
  filter_release(&f);
}

} // namespace

void objstm_builder_release(OBJSTMBUILDER& b) {
  if (b.header) release_stream(b.header);
  if (b.body) release_stream(b.body);
  b.current = nullptr;
  b.members = 0;
}

void objstm_assign(PDFDOC& doc, OBJSTMBUILDER& b, XREFENTRY& e) {
  if (b.current && (b.current->section != e.section || (b.linearised && b.current->kind != e.kind)))
    b.current = nullptr;
  if (!b.current) {
    int32_t num = 0;
    XREFENTRY* s = new_object_number(doc, num);
    Value d;
    new_dict_value(d, 6);
    Value type;
    set_name_value(type, builtin_name(N_ObjStm));
    dict_put(d, N_Type, type);
    dict_put(d, N_N, int_value(0));
    dict_put(d, N_First, int_value(0));
    assign_value(s->value, d);
    s->pass_stamp = doc.pass_stamp;
    s->section = e.section;
    s->kind = b.linearised ? e.kind : kKindObjectZero;
    s->sequence = 0;
    b.current = s;
    b.number = num;
    b.members = 0;
  }
  // The sequence carries the stream's number until objstm_write_member subtracts the base again.
  e.sequence = kSequenceInObjStm + b.number;
  if (++b.members >= kObjStmMembers) b.current = nullptr;
}

void objstm_finish(OBJSTMBUILDER& b) {
  if (!b.current) return;
  PDFVALUE& v = b.current->value;
  dict_put(v, N_N, int_value(b.members));
  // /First is the length of the pairs alone, so it is taken before the body is appended: "7 0 "
  // and "9 15 " give 9.
  dict_put(v, N_First, int_value(int64_t(b.header->size())));
  b.header->write(b.body->data(), unsigned(b.body->size()));
  release_stream(b.body);
  // The builder lets go of the buffer before compression, so objstm_builder_release cannot release
  // it again if that call raises.
  PDFOSTREAM* h = b.header;
  b.header = nullptr;
  flate_compress_stream(v, h, 0);
  b.current = nullptr;
  b.members = 0;
}

void objstm_write_member(PDFDOC& doc, OBJSTMBUILDER& b, XREFENTRY& e) {
  int32_t n = e.sequence - kSequenceInObjStm;
  XREFENTRY* s = find_slot_of_number(doc, n);
  if (!s) throw_undefinedresult();
  if (s != b.current) {
    objstm_finish(b);
    b.header = new PDFOSTREAM;
    b.body = new PDFOSTREAM;
    b.current = s;
    b.number = n;
    b.members = 0;
    doc.writer.separator = 0;
  }
  int32_t number = output_object_number(doc, e);
  if (number < 1 || output_object_number(doc, *s) < 1) throw_undefinedresult();
  write_integer(number, *b.header);
  b.header->write(" ", 1);
  write_integer(static_cast<long long>(b.body->size()), *b.header);
  b.header->write(" ", 1);
  write_value(doc, e.value, *b.body, kWriteStreamData);
  // The index stays below 100, so it fits under the factor 256: index 3 in stream 12 gives -3072 +
  // 3 = -3069.
  e.offset = -(int64_t(n) * 256) + b.members;
  if (++b.members >= kObjStmMembers) objstm_finish(b);
}

void build_object_streams(PDFDOC& doc, bool linearised) {
  WRITERSTATE& w = doc.writer;
  w.separator = 0;
  clear_encryption_numbers(doc);
  OBJSTMBUILDER b;
  b.linearised = linearised;
  try {
    const int32_t count = w.slot_count;
    for (int32_t p = 0; p < count; ++p) {
      XREFENTRY& e = *w.slots.ptr[p];
      if (!eligible(e)) continue;
      if (linearised) {
        // Page objects stand alone, also one without its /Type: the hint tables point at them.
        if (e.kind == kKindPageObject) continue;
        // Assignment comes before the member is moved, because the stream copies the member's
        // original section and kind to take its place.
        objstm_assign(doc, b, e);
        if (e.section == kSectionFirst)
          e.kind = kKindPackedFirstPage;
        else
          e.section = kSectionPackedMain;
        continue;
      }
      if (e.section < kSectionInObjStm) e.section += kSectionInObjStm;
      objstm_assign(doc, b, e);
    }
    // Without this reset, the first member of the stream assigned last could match current and be
    // written through null buffers.
    b.current = nullptr;
    renumber_objects(doc, linearised);
    for (int32_t p = 0; p < w.slot_count; ++p) {
      XREFENTRY& e = *w.slots.ptr[p];
      if (e.sequence >= kSequenceInObjStm) objstm_write_member(doc, b, e);
    }
    objstm_finish(b);
  } catch (...) {
    objstm_builder_release(b);
    throw;
  }
}

} // namespace varnel

/*
 * Builds small PDF documents in memory and turns them into bytes that the writer tests can compare
 * or read back. A test makes values with the builders, stores them in numbered slots with set, and
 * reaches the root entries through trailer. Objects added after construction need
 * place_new_objects before write_file, because write_file covers the numbers below the writer's
 * main_count. write_file puts the objects out first, since the table needs their offsets, and ends
 * with the table and trailer.
 */
#include "writer_test_doc.h"

#include <cstring>

#include "core/memstream.h"
#include "core/stream_open.h"
#include "core/streamrec.h"
#include "core/xref.h"
#include "writer/serialise.h"
#include "writer/trailer_id.h"

using namespace varnel;

namespace wtest {

Value name_of(const char* text) {
  Value v;
  set_name_value(v, intern_name(text));
  return v;
}

Value string_of(const std::string& bytes) {
  Value v;
  new_string_value(v, bytes.data(), int32_t(bytes.size()));
  return v;
}

Value array_of(std::initializer_list<PDFVALUE> items) {
  Value v;
  PDFARRAY* a = new_array_value(v, int32_t(items.size()));
  int32_t i = 0;
  for (const PDFVALUE& item : items)
    assign_value(a->elems[i++], item);
  return v;
}

Value dict_of(std::initializer_list<std::pair<const char*, PDFVALUE>> items) {
  Value v;
  new_dict_value(v, int32_t(items.size()));
  for (const auto& [key, value] : items)
    dict_put(v, intern_name(key), value);
  return v;
}

// The bytes sit in the in-memory source, so data_offset is -1 and not a place in an input file.
// With input_num 0 the record's doc stays null even if the caller passed one.
Value stream_of(std::initializer_list<std::pair<const char*, PDFVALUE>> items,
                const std::string& data, PDFDOC* doc, int32_t input_num) {
  Value v = dict_of(items);
  dict_put(v, intern_name("Length"), int_value(int64_t(data.size())));
  auto* src = new PDFOSTREAM;
  src->write(data.data(), unsigned(data.size()));
  auto* rec = new STREAMREC;
  rec->source = src;
  rec->data_offset = -1;
  rec->objnum = input_num;
  rec->doc = input_num ? doc : nullptr;
  v->u.dict->stream = rec;
  return v;
}

Value flate_stream_of(const std::string& data) {
  Value v = dict_of({});
  auto* src = new PDFOSTREAM;
  src->write(data.data(), unsigned(data.size()));
  flate_compress_stream(v, src, 1);
  return v;
}

TestDoc::TestDoc(int32_t count) : doc_(document_create()), count_(count) {
  XREFSECTION* s = xref_section_new(0, count);
  for (int32_t i = 0; i < count; ++i) {
    XREFENTRY& e = s->entries[i];
    release_value(e.value);
    e.generation = i == 0 ? kFreeGeneration : 0;
    e.write_position = i;
  }
  xref_chain_append(doc_->xref, s);
  doc_->next_object_number = count;
  doc_->writer.main_count = count;
  doc_->writer.first_page_count = 0;
}

TestDoc::~TestDoc() = default;

XREFENTRY& TestDoc::entry(int32_t num) {
  for (XREFSECTION* s = doc_->xref; s; s = s->next)
    if (num >= s->first && num < s->first + s->count) return s->entries[num - s->first];
  throw std::runtime_error("no such object");
}

void TestDoc::set(int32_t num, const PDFVALUE& v) { assign_value(entry(num).value, v); }

PDFVALUE& TestDoc::trailer() { return doc_->xref->trailer; }

// After TestDoc(4) and one added object, that object is number 4, gets position 4, and main_count
// becomes 5, which write_file then uses as /Size.
void TestDoc::place_new_objects() {
  for (int32_t n = count_; n < doc_->next_object_number; ++n)
    entry(n).write_position = n;
  doc_->writer.main_count = doc_->next_object_number;
}

std::string TestDoc::write_file() {
  PDFDOC& d = *doc_;
  PDFOSTREAM out;
  int32_t v = d.version_index;
  // Index 4 gives 1.4 and index 10 gives 2.0. The four bytes above 127 on the second line mark the
  // file as binary.
  out.printf("%%PDF-%d.%d\n%%\xC2\x98\xDF\x96\n", v / 10 + 1, v % 10);
  int32_t size = d.writer.main_count;
  for (int32_t n = 1; n < size; ++n)
    write_indirect_object(d, entry(n), out, kWriteStreamData);
  int64_t xref_at = out.tell();
  out.printf("xref\n0 %d\n0000000000 65535 f\r\n", size);
  // Rows must be exactly 20 bytes long, line end included, because readers of a classic table find
  // an entry by multiplying.
  for (int32_t n = 1; n < size; ++n) {
    XREFENTRY& e = entry(n);
    if (e.generation >= kFreeGeneration)
      out.printf("0000000000 65535 f\r\n");
    else
      out.printf("%010lld 00000 n\r\n", static_cast<long long>(e.offset));
  }
  // The trailer is never encrypted.
  clear_encryption_numbers(d);
  Value trailer = dict_of({});
  dict_put(trailer, intern_name("Size"), int_value(size));
  Value root = dict_get(d.xref->trailer, intern_name("Root"));
  dict_put(trailer, intern_name("Root"), root);
  Value enc = dict_get(d.xref->trailer, intern_name("Encrypt"));
  if (enc.type() != PDF_NULL) dict_put(trailer, intern_name("Encrypt"), enc);
  make_trailer_id(d);
  Value id;
  // The ID is on top of the operand stack; the entry beneath it is not needed and is dropped so
  // that nothing stays behind.
  opstack_pop_into(id);
  opstack_pop(1);
  dict_put(trailer, intern_name("ID"), id);
  out.printf("trailer\n");
  d.writer.separator = 0;
  write_value(d, trailer, out, 0);
  out.printf("\nstartxref\n%lld\n%%%%EOF\n", static_cast<long long>(xref_at));
  return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

std::string serialise(PDFDOC& doc, const PDFVALUE& v, uint32_t flags) {
  PDFOSTREAM out;
  // The separator state lives in the document, so without this reset the bytes could depend on
  // what was written before.
  doc.writer.separator = 0;
  write_value(doc, v, out, flags);
  return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

} // namespace wtest
